// The files a post carries to a platform, in publishing order, each shown as it will be posted.
import { useLingui } from '@lingui/react/macro';

import { MediaPreview } from '../../media/MediaPreview';

export function MediaPreviews({ media }: { media: readonly { mediaId: string; altText?: string }[] }) {
  const { t } = useLingui();
  return (
    <ul className="grid grid-cols-3 gap-2" data-slot="media-previews">
      {media.map((m, i) => {
        const number = i + 1;
        return (
          <li key={`${i}:${m.mediaId}`} aria-label={t`Preview of media ${number}`}>
            <MediaPreview mediaId={m.mediaId} {...(m.altText !== undefined && m.altText !== '' ? { altText: m.altText } : {})} />
          </li>
        );
      })}
    </ul>
  );
}

// The warning shown when a copy's media don't fit the post's type.
import { t } from '@lingui/core/macro';

import type { ContentType } from './draft';
import type { Counts, Mismatch } from './typeRules';

export interface MismatchWarning {
  title: string;
  text: string;
  action: string;
  /** The type the action switches to; none when it opens the type change. */
  target?: ContentType;
}

export function mismatchWarning(mismatch: Mismatch, type: ContentType, counts: Counts): MismatchWarning {
  switch (mismatch) {
    case 'post_has_video':
      return {
        title: t`A post doesn’t take a video`,
        text: t`Remove the video, or change the type to Short video or Video. Nothing is cropped or converted.`,
        action: t`Change type`,
      };
    case 'photos_in_video': {
      const target = t`Post`;
      return {
        title: type === 'short_video' ? t`A short video takes one video, not photos` : t`A video takes one video, not photos`,
        text: counts.videos > 0 ? t`Remove the photos to keep this type.` : t`Remove the photos, or switch the post to Post.`,
        action: t`Switch to ${target}`,
        target: 'post',
      };
    }
    case 'several_videos':
      return {
        title: t`This post holds one video`,
        text: t`Keep one video and remove the others. Each video can be its own post.`,
        action: '',
      };
    case 'short_is_landscape': {
      const target = t`Video`;
      return {
        title: t`This file is a video, not a short video`,
        text: t`It is landscape. A short video is vertical or square. Switch the post to Video, or choose another file. Nothing is cropped or converted.`,
        action: t`Switch to ${target}`,
        target: 'video',
      };
    }
  }
}

// A post's small picture in the Content list: its first media file's thumbnail, or an icon while
// there is none (a text-only post, a file still loading, or one that can't be drawn).
import { FileText, ImageIcon, ImageOff } from 'lucide-react';
import { createContext, useContext } from 'react';

import { cn } from '../../lib/cn';
import type { Thumbnail } from '../../media/thumbnails';

const NONE: ReadonlyMap<string, Thumbnail> = new Map();

/** The thumbnails of the loaded page, by media id. */
export const PostThumbnails = createContext<ReadonlyMap<string, Thumbnail>>(NONE);

export function PostThumb({ mediaId, className }: { mediaId: string | null; className?: string }) {
  const thumbs = useContext(PostThumbnails);
  const thumb = mediaId === null ? undefined : thumbs.get(mediaId);
  const icon = 'size-4 text-faint';
  return (
    <span
      data-post-thumb={mediaId ?? ''}
      aria-hidden
      className={cn('flex size-9 shrink-0 items-center justify-center overflow-hidden rounded bg-sunk', className)}
    >
      {thumb?.url !== undefined ? (
        <img src={thumb.url} alt="" className="h-full w-full object-cover" />
      ) : mediaId === null ? (
        <FileText className={icon} />
      ) : thumb?.error !== undefined ? (
        <ImageOff className={icon} />
      ) : (
        <ImageIcon className={icon} />
      )}
    </span>
  );
}

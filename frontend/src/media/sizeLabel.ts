// The words for a file's type and size ("PNG image · 340 KB"). The media screens and the content
// model (which re-exports them) both word files this way.
import { t } from '@lingui/core/macro';

const SHORT_NAMES: Record<string, string> = {
  'image/jpeg': 'JPEG',
  'image/png': 'PNG',
  'image/webp': 'WebP',
  'video/mp4': 'MP4',
  'video/webm': 'WebM',
};

/** "JPEG", "MP4"…; any other type shows its subtype in capitals. */
export function shortTypeName(mimeType: string): string {
  if (Object.hasOwn(SHORT_NAMES, mimeType)) return SHORT_NAMES[mimeType]!;
  const slash = mimeType.indexOf('/');
  return (slash >= 0 ? mimeType.slice(slash + 1) : mimeType).toUpperCase();
}

const MB = 1_048_576;

export function isVideoType(mimeType: string): boolean {
  return mimeType.startsWith('video/');
}

/** "PNG image · 340 KB", "MP4 video · 12 MB". */
export function sizeLabel(mimeType: string, bytes: number): string {
  const size = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let amount: string;
  if (size < MB) amount = `${Math.max(1, Math.round(size / 1024))} KB`;
  else if (size < 10 * MB) amount = `${(size / MB).toFixed(1)} MB`;
  else amount = `${Math.round(size / MB)} MB`;
  const type = shortTypeName(mimeType);
  return isVideoType(mimeType) ? t`${type} video · ${amount}` : t`${type} image · ${amount}`;
}

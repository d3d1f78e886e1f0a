// A file's type and size in words ("PNG image · 340 KB"), for the media screens. The content
// model words them the same way; media sits below it, so it keeps its own copy of the rule.
import { t } from '@lingui/core/macro';

const MB = 1_048_576;

const SHORT_NAMES: Record<string, string> = {
  'image/jpeg': 'JPEG',
  'image/png': 'PNG',
  'image/webp': 'WebP',
  'video/mp4': 'MP4',
  'video/webm': 'WebM',
};

export function sizeLabel(mimeType: string, bytes: number): string {
  const size = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  const amount = size < MB ? `${Math.max(1, Math.round(size / 1024))} KB` : size < 10 * MB ? `${(size / MB).toFixed(1)} MB` : `${Math.round(size / MB)} MB`;
  const slash = mimeType.indexOf('/');
  const type = Object.hasOwn(SHORT_NAMES, mimeType) ? SHORT_NAMES[mimeType]! : (slash >= 0 ? mimeType.slice(slash + 1) : mimeType).toUpperCase();
  return mimeType.startsWith('video/') ? t`${type} video · ${amount}` : t`${type} image · ${amount}`;
}

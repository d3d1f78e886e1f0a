// Small facts about media files shown beside them: the state badge, the retry time.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

import type { BadgeTone } from '../components/ui/Badge';
import type { MediaState } from './mediaRecord';

export const MEDIA_STATE_TEXTS: Record<MediaState, { label: MessageDescriptor; tone: BadgeTone }> = {
  local_only: { label: msg`Not uploaded yet`, tone: 'neutral' },
  transferring: { label: msg`Uploading…`, tone: 'info' },
  failed: { label: msg`Upload failed`, tone: 'bad' },
  accessible: { label: msg`Uploaded`, tone: 'ok' },
};

/** A video's length as minutes and two-digit seconds. */
export function durationLabel(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** A retry time in the person's own clock, or the text as sent when it isn't a time. */
export function retryAtLabel(retryAfter: string): string {
  const at = new Date(retryAfter);
  return Number.isNaN(at.getTime()) ? retryAfter : at.toLocaleString();
}

// The names of the copy variants.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

export const VARIANT_LABELS: Record<string, MessageDescriptor> = {
  shared: msg`All channels`,
  tiktok: msg`TikTok`,
  facebook_page: msg`Facebook Page`,
  threads: msg`Threads`,
  x: msg`X`,
};

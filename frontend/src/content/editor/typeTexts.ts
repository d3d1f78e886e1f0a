// The names and descriptions of the post types.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

import type { ContentType } from './draft';

export const TYPE_NAMES: Record<ContentType, MessageDescriptor> = {
  post: msg`Post`,
  short_video: msg`Short video`,
  video: msg`Video`,
};

export const TYPE_DESCRIPTIONS: Record<ContentType, MessageDescriptor> = {
  post: msg`Words, with or without photos.`,
  short_video: msg`One vertical or square video.`,
  video: msg`One video of any shape or length, with a title and description.`,
};

export const VARIANT_LABELS: Record<string, MessageDescriptor> = {
  shared: msg`All channels`,
  tiktok: msg`TikTok`,
  facebook_page: msg`Facebook Page`,
  threads: msg`Threads`,
  x: msg`X`,
};

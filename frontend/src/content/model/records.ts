// The records the content screens share: posts, their copies, stored files and assets.
export type {
  AssetRecord,
  ConnectionRecord,
  ContentMediaRef,
  ContentRecord,
  ContentReview,
  ContentRevision,
  ContentType,
  ContentTypeSource,
  ContentVariant,
  ContentVariants,
  DestinationPair,
  DestinationRecord,
  MediaRecord,
  MediaState,
  VariantKey,
} from '../../workspace/records';

export const CONTENT_TYPES = ['post', 'short_video', 'video'] as const;
export const VARIANT_KEYS = ['shared', 'tiktok', 'facebook_page', 'threads'] as const;

// Publishing one post: the Publish sheet with its lanes, and the checks they share.
export { PublishSheetHost, useOpenPublish, useOpenReview, publishKey, PUBLISH_WIDTH } from './openPublish';
export { ReviewSheet, reviewVariantKey, type ReviewSheetProps } from './ReviewSheet';
export * from './review';
export { PublishSheet, type PublishSheetProps } from './PublishSheet';
export { AuthorizeBanner, type AuthorizeBannerProps } from './AuthorizeBanner';
export { usePublishLane, type LaneHandle, type LaneProps, type PublishLane } from './usePublishLane';
export * from './lanes';
export * from './preflight';

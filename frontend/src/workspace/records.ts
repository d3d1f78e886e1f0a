// The shapes of the records the content, asset and channel screens load from the backend
// service. The workspace contexts cache them; the content screens import them through
// content/model/records.ts.

export type ContentType = 'post' | 'short_video' | 'video';
export type ContentTypeSource = 'chosen' | 'inferred';
export type VariantKey = 'shared' | 'tiktok' | 'facebook_page' | 'threads';

export interface ContentMediaRef {
  mediaId: string;
  altText: string;
}

/** One copy of a post: the shared one, or the one a platform gets instead. */
export interface ContentVariant {
  body: string;
  media: ContentMediaRef[];
  publicTitle?: string;
  linkUrl?: string;
}

export type ContentVariants = Partial<Record<VariantKey, ContentVariant>>;

export interface ContentRevision {
  id: string;
  number: number;
  internalTitle: string;
  contentType: ContentType | null;
  contentTypeSource: ContentTypeSource;
  variants: ContentVariants;
  createdAt: string;
}

export interface ContentReview {
  id: string;
  revisionId: string;
  variantKey: VariantKey;
  reviewedAt: string;
}

export interface ContentRecord {
  id: string;
  projectId: string;
  version: number;
  contentType: ContentType | null;
  contentTypeSource: ContentTypeSource;
  labels: string[];
  currentRevisionId: string;
  currentRevision: ContentRevision;
  internalTitle: string;
  thumbMediaId: string | null;
  reviews: ContentReview[];
  reviewRecorded: boolean;
  archivedAt: string | null;
  sessionId: string | null;
  createdAt: string;
  updatedAt: string;
}

/** The state of a stored file as the service tells it. */
export type MediaState = 'local_only' | 'transferring' | 'failed' | 'accessible';

export interface MediaRecord {
  id: string;
  projectId: string;
  originalName: string;
  mimeType: string;
  size: number;
  sha256: string;
  state: MediaState;
  version: number;
  inLibrary: boolean;
  archived: boolean;
  retryAfter: string | null;
  failure: string | null;
  createdAt: string;
  updatedAt: string;
}

/** A file kept in the project's Assets: `version` is the asset's, `mediaVersion` its file's. */
export interface AssetRecord {
  id: string;
  projectId: string;
  name: string;
  originalName: string;
  mimeType: string;
  size: number;
  sha256: string;
  state: MediaState;
  mediaVersion: number;
  version: number;
  archived: boolean;
  retryAfter: string | null;
  failure: string | null;
  sessionId: string | null;
  createdAt: string;
  updatedAt: string;
}

export type ConnectionState = 'connected' | 'reconnect_required' | 'disconnected' | string;

/** A sign-in to a platform (a channel connection). */
export interface ConnectionRecord {
  id: string;
  provider: string;
  name: string;
  subject: string;
  state: ConnectionState;
  failure: string | null;
  broker: boolean;
  revocation: string;
  removedAt: string | null;
  version: number;
  scopes: string[];
  checkedAt: string | null;
  authorizedAt: string | null;
  createdAt: string;
}

/** A Page or account posts go to, under a connection. */
export interface DestinationRecord {
  id: string;
  connectionId: string;
  provider: string;
  name: string;
  kind: string;
  remoteId: string;
  permission: string;
  agentPublishing: { at: string } | null;
  agentPublishingAvailable: boolean;
  consentPresetAvailable: boolean;
  version: number;
  createdAt: string;
}

/** An item of the destinations list: the destination with its connection. */
export interface DestinationPair {
  destination: DestinationRecord;
  connection: ConnectionRecord | null;
}

// The ways between screens that must not import each other: a content screen opens the Publish
// sheet, and a publishing sheet opens a channel's authorize sheet. The side that owns a sheet
// registers its opener here while it is mounted; the other side calls it.
import { ExternalStore, useExternalStore } from '../lib/externalStore';
import type { ConnectionRecord, DestinationRecord } from './records';

export interface PublishTarget {
  contentId: string;
  projectId: string;
  /** The sheet the Publish sheet opens above. */
  parentPanel?: string | undefined;
  /** Opened from a post's detail: the remembered place marks the post as being published. */
  fromPost?: boolean | undefined;
}

export type PublishOpenerFn = (target: PublishTarget) => void;
export type AuthorizeOpenerFn = (connection: ConnectionRecord, destination: DestinationRecord | null, parentPanel?: string) => void;

/** Starts connecting an account of a platform for a project, or reconnecting one. */
export interface ConnectTarget {
  /** The project a new account is added to; none for a reconnection from elsewhere. */
  projectId?: string | undefined;
  provider?: string | undefined;
  reconnect?: ConnectionRecord | undefined;
  /** With `reconnect`: signs this computer in to the account again rather than reconnecting it. */
  authorize?: 'here' | 'again' | undefined;
  parentPanel?: string | undefined;
}
export type ConnectOpenerFn = (target: ConnectTarget) => void;

const publishOpener = new ExternalStore<PublishOpenerFn | null>(null);
const authorizeOpener = new ExternalStore<AuthorizeOpenerFn | null>(null);
const connectOpener = new ExternalStore<ConnectOpenerFn | null>(null);

function register<T>(store: ExternalStore<T | null>, open: T): () => void {
  store.set(open);
  return () => {
    if (store.get() === open) store.set(null);
  };
}

/** Sets the Publish sheet's opener; the returned function takes it back if it is still the one set. */
export function registerPublishOpener(open: PublishOpenerFn): () => void {
  return register(publishOpener, open);
}

/** The Publish sheet's opener, or null while none is registered. */
export function usePublishOpener(): PublishOpenerFn | null {
  return useExternalStore(publishOpener);
}

/** Sets the authorize sheet's opener (the channel screens own that sheet). */
export function registerAuthorizeOpener(open: AuthorizeOpenerFn): () => void {
  return register(authorizeOpener, open);
}

export function useAuthorizeOpener(): AuthorizeOpenerFn | null {
  return useExternalStore(authorizeOpener);
}

/** Sets the connect sheet's opener (the channel screens own that sheet). */
export function registerConnectOpener(open: ConnectOpenerFn): () => void {
  return register(connectOpener, open);
}

export function useConnectOpener(): ConnectOpenerFn | null {
  return useExternalStore(connectOpener);
}

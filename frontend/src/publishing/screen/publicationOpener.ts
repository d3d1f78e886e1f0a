// The way from a list, a calendar or a request to one publication's sheet. The sheet's owner
// registers its opener here while it can open; the others call it.
import { ExternalStore, useExternalStore } from '../../lib/externalStore';

export type PublicationOpenerFn = (jobId: string, parentPanel?: string) => void;

const publicationOpener = new ExternalStore<PublicationOpenerFn | null>(null);

/** Sets the publication sheet's opener; the returned function takes it back if it is still the one set. */
export function registerPublicationOpener(open: PublicationOpenerFn): () => void {
  publicationOpener.set(open);
  return () => {
    if (publicationOpener.get() === open) publicationOpener.set(null);
  };
}

/** The publication sheet's opener, or null while none is registered. */
export function usePublicationOpener(): PublicationOpenerFn | null {
  return useExternalStore(publicationOpener);
}

// The way from an agent's request into the platform's review sheet. The review sheets register
// their opener here while they can open; the request sheet calls it.
import type { Platform } from '../../content/model/mediaTypes';
import { ExternalStore, useExternalStore } from '../../lib/externalStore';
import type { RequestContext } from './requestsModel';

export interface ReviewTarget {
  platform: Platform;
  projectId: string;
  contentId: string;
  /** The content's current revision. */
  revisionId: string;
  /** The copy the review reads. */
  variant: string;
  request: RequestContext;
  /** The sheet the review opens above. */
  parentPanel?: string | undefined;
}

export type ReviewOpenerFn = (target: ReviewTarget) => void;

const reviewOpener = new ExternalStore<ReviewOpenerFn | null>(null);

/** Sets the review sheets' opener; the returned function takes it back if it is still the one set. */
export function registerReviewOpener(open: ReviewOpenerFn): () => void {
  reviewOpener.set(open);
  return () => {
    if (reviewOpener.get() === open) reviewOpener.set(null);
  };
}

/** The review sheets' opener, or null while none is registered. */
export function useReviewOpener(): ReviewOpenerFn | null {
  return useExternalStore(reviewOpener);
}

// What a sent review says once its sheet has closed: a toast under the shell, whichever screen
// the review was opened from (the Visibility page or a session's panel).
import { useLingui } from '@lingui/react/macro';
import { useEffect } from 'react';

import { Button } from '../../components/ui/Button';
import { Toast } from '../../components/ui/Toast';
import { ExternalStore, useExternalStore } from '../../lib/externalStore';

const TOAST_MS = 8000;
const ACTION = 'text-bg hover:bg-transparent hover:text-bg hover:underline';

export interface ReviewToastValue {
  text: string;
  /** The branch "Copy branch name" copies, for a commit. */
  branch: string | null;
  copied: boolean;
  seq: number;
}

export const reviewToast = new ExternalStore<ReviewToastValue | null>(null);
let seq = 0;

export function showReviewToast(text: string, branch: string | null): void {
  seq += 1;
  reviewToast.set({ text, branch, copied: false, seq });
}

/** Shows the latest toast for 8 seconds; mounted once in the shell. */
export function ReviewToastHost() {
  const { t } = useLingui();
  const toast = useExternalStore(reviewToast);
  const shownSeq = toast?.seq;
  useEffect(() => {
    if (shownSeq === undefined) return;
    const timer = setTimeout(() => {
      if (reviewToast.get()?.seq === shownSeq) reviewToast.set(null);
    }, TOAST_MS);
    return () => clearTimeout(timer);
  }, [shownSeq]);
  if (toast === null) return null;
  const branch = toast.branch;
  const copy = () => {
    if (branch === null) return;
    // When the copy fails the toast keeps showing the branch, so it can still be read off.
    void navigator.clipboard?.writeText(branch).then(
      () => {
        if (reviewToast.get()?.seq === toast.seq) reviewToast.set({ ...toast, copied: true });
      },
      () => undefined,
    );
  };
  return (
    <Toast>
      <span data-review-toast="" className="min-w-0 flex-1 break-words">
        {toast.copied ? t`Branch name copied` : toast.text}
      </span>
      {branch !== null && !toast.copied && (
        <Button type="text" size="small" className={ACTION} onClick={copy}>
          {t`Copy branch name`}
        </Button>
      )}
    </Toast>
  );
}

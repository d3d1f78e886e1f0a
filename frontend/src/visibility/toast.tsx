// The Visibility section's one toast: what the page's buttons, the settings sheets, the finding
// sheet and a sent review did. It shows 8 seconds with at most one button, a newer toast in place
// of the one shown, and is mounted once in the shell, so a review sent from a session's panel
// tells too.
import { useLingui } from '@lingui/react/macro';
import { useEffect } from 'react';

import { Button } from '../components/ui/Button';
import { Toast } from '../components/ui/Toast';
import { ExternalStore, useExternalStore } from '../lib/externalStore';

export const TOAST_MS = 8000;

export interface ToastButton {
  label: string;
  run: () => void;
}

export interface VisibilityToast {
  text: string;
  button?: ToastButton;
  /** Counts every toast, the same text again included (its timer starts anew). */
  seq: number;
}

export const visibilityToasts = new ExternalStore<VisibilityToast | null>(null);
let toastSeq = 0;

/** Shows the page's toast in place of the one shown. */
export function showVisibilityToast(text: string, button?: ToastButton): void {
  toastSeq += 1;
  visibilityToasts.set(button === undefined ? { text, seq: toastSeq } : { text, button, seq: toastSeq });
}

/** Takes the toast away, unless another has replaced it since. */
export function clearVisibilityToast(seq: number): void {
  if (visibilityToasts.get()?.seq === seq) visibilityToasts.set(null);
}

/** The page's toast, with its one button (or Dismiss): it goes 8 seconds after it was last shown. */
export function VisibilityToastHost() {
  const { t } = useLingui();
  const toast = useExternalStore(visibilityToasts);
  const seq = toast?.seq;
  useEffect(() => {
    if (seq === undefined) return;
    const timer = setTimeout(() => clearVisibilityToast(seq), TOAST_MS);
    return () => clearTimeout(timer);
  }, [seq]);
  if (toast === null) return null;
  const action = 'text-bg hover:bg-transparent hover:text-bg hover:underline';
  return (
    <Toast>
      <span data-visibility-toast="" className="min-w-0 flex-1 break-words">
        {toast.text}
      </span>
      {toast.button !== undefined ? (
        <Button
          type="text"
          size="small"
          className={action}
          onClick={() => {
            clearVisibilityToast(toast.seq);
            toast.button!.run();
          }}
        >
          {toast.button.label}
        </Button>
      ) : (
        <Button type="text" size="small" className={action} onClick={() => clearVisibilityToast(toast.seq)}>
          {t`Dismiss`}
        </Button>
      )}
    </Toast>
  );
}

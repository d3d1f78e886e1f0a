// What the updater says to the person when something stops an update.
import { t } from '@lingui/core/macro';

export type UpdatePhase = 'check' | 'install';

// A failure's own text: an error object's message, or the failure itself when it is a text.
function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const { message } = failure as { message: unknown };
    if (typeof message === 'string') return message;
  }
  return '';
}

const offline = () => typeof navigator !== 'undefined' && navigator.onLine === false;

/** The sentence for a failed check or install. */
export function updateErrorText(failure: unknown, phase: UpdatePhase): string {
  if (/signature/i.test(failureText(failure))) {
    return t({ id: 'updates.error.signature', message: 'The downloaded update failed its signature check, so it was not installed.' });
  }
  if (offline()) return t({ id: 'updates.error.offline', message: 'You are offline. Reconnect and try again.' });
  if (phase === 'check') return t({ id: 'updates.error.check_failed', message: 'Could not check for updates. Try again later.' });
  return t({ id: 'updates.error.install_failed', message: 'The update could not be installed. orvanta is unchanged; try again.' });
}

export function unsavedAfterDownloadText(): string {
  return t({
    id: 'updates.error.unsaved_after_download',
    message: 'The update is downloaded. Finish saving, or save or discard your changes, then install.',
  });
}

export function installedText(version: string): string {
  return t({ id: 'updates.installed.reopen', message: `orvanta ${version} is installed. Quit and reopen orvanta to start it.` });
}

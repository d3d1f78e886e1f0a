// What a failed command or request says to the person: its sentence when it has one.
import { t } from '@lingui/core/macro';

/** The `message` of an error object, a plain text error itself, else the general sentence. */
export function errorText(e: unknown): string {
  if (typeof e === 'string' && e !== '') return e;
  if (typeof e === 'object' && e !== null && 'message' in e) {
    const { message } = e as { message: unknown };
    if (typeof message === 'string' && message !== '') return message;
  }
  return t`Something went wrong on this computer. Try again.`;
}

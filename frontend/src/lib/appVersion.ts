// orvanta's version, asked once and kept.
import { invoke, isDesktop } from './ipc';
import { useRequest } from './useRequest';

let versionAsked: Promise<string> | null = null;
let versionKnown: string | undefined;

/** orvanta's version, or undefined until known and outside the desktop application. */
export function useAppVersion(): string | undefined {
  const asked = useRequest(versionKnown !== undefined || !isDesktop() ? null : 'app-version', async () => {
    versionAsked ??= invoke<string>('plugin:app|version');
    try {
      const value = await versionAsked;
      if (typeof value === 'string') versionKnown = value;
    } catch (e) {
      // The next screen that wants it asks again.
      versionAsked = null;
      throw e;
    }
    return versionKnown;
  });
  return asked.data ?? versionKnown;
}

/** For tests: forget the kept version. */
export function forgetAppVersion(): void {
  versionAsked = null;
  versionKnown = undefined;
}

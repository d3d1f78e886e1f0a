// Small pieces the account settings' tabs share: times, rows, orvanta's version.
import type { ReactNode } from 'react';

import { formatFull, relativeTime } from '../i18n/time';
import { invoke, isDesktop } from '../lib/ipc';
import { useRequest } from '../lib/useRequest';

export function RelTime({ value }: { value: string }) {
  const date = new Date(value);
  const valid = !Number.isNaN(date.getTime());
  return (
    <time dateTime={valid ? date.toISOString() : undefined} title={valid ? formatFull(date) : undefined}>
      {valid ? relativeTime(date) : ''}
    </time>
  );
}

export function Row({ label, children }: { label: ReactNode; children?: ReactNode }) {
  return (
    <div className="grid grid-cols-[minmax(0,10rem)_minmax(0,1fr)] gap-3 px-5 py-3 text-sm">
      <dt className="text-muted">{label}</dt>
      <dd className="min-w-0 break-words">{children}</dd>
    </div>
  );
}

// ---- app version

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

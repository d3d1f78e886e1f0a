// A screen that wants a given tab of the account settings records it here, then dispatches the
// window event "open-account"; whoever reads the request first takes it.
export type AccountTab = 'account' | 'devices' | 'appearance' | 'providers' | 'agents';

let pending: AccountTab | null = null;

export function requestAccountTab(tab: AccountTab): void {
  pending = tab;
  window.dispatchEvent(new Event('open-account'));
}

export function takeAccountTabRequest(): AccountTab | null {
  const tab = pending;
  pending = null;
  return tab;
}

/** The shell drops a request it cannot follow. */
export function dropAccountTabRequest(): void {
  pending = null;
}

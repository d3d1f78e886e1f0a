import { afterEach, describe, expect, it, vi } from 'vitest';

import { pageReady, STYLESHEET_WAIT_MS } from './pageReady';

function stylesheet(): HTMLLinkElement {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = '/assets/page.css';
  document.head.append(link);
  return link;
}

// Whether the promise has settled once pending work has run.
async function settled(promise: Promise<unknown>): Promise<boolean> {
  let done = false;
  void promise.then(() => (done = true));
  await vi.advanceTimersByTimeAsync(0);
  return done;
}

describe('pageReady', () => {
  afterEach(() => {
    document.head.querySelectorAll('link').forEach((link) => link.remove());
    vi.useRealTimers();
  });

  it.each(['load', 'error'])('waits for a stylesheet on its way until its %s', async (end) => {
    vi.useFakeTimers();
    const link = stylesheet();
    const ready = pageReady();
    expect(await settled(ready)).toBe(false);
    link.dispatchEvent(new Event(end));
    expect(await settled(ready)).toBe(true);
  });

  it('goes ahead without a stylesheet whose end it never sees, after its wait', async () => {
    vi.useFakeTimers();
    stylesheet();
    const ready = pageReady();
    await vi.advanceTimersByTimeAsync(STYLESHEET_WAIT_MS - 1);
    expect(await settled(ready)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await settled(ready)).toBe(true);
  });

  it('waits for the document to be read before looking for stylesheets', async () => {
    vi.useFakeTimers();
    const state = vi.spyOn(document, 'readyState', 'get').mockReturnValue('loading');
    const ready = pageReady();
    const link = stylesheet();
    state.mockReturnValue('interactive');
    document.dispatchEvent(new Event('DOMContentLoaded'));
    expect(await settled(ready)).toBe(false);
    link.dispatchEvent(new Event('load'));
    expect(await settled(ready)).toBe(true);
  });

  it('is ready at once when the stylesheets are in', async () => {
    vi.useFakeTimers();
    const link = stylesheet();
    vi.spyOn(link, 'sheet', 'get').mockReturnValue({} as CSSStyleSheet);
    expect(await settled(pageReady())).toBe(true);
  });
});

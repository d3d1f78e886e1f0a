import { afterEach, describe, expect, it, vi } from 'vitest';

import { loadPageStylesheet, pageReady, pageStylesheetReady, resetPageStylesheetForTests, STYLESHEET_WAIT_MS } from './pageReady';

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

describe('the whole page\'s stylesheet', () => {
  afterEach(() => {
    document.head.querySelectorAll('link').forEach((link) => link.remove());
    resetPageStylesheetForTests();
    vi.useRealTimers();
  });

  it('is ready at once when the boot never asked for it', async () => {
    vi.useFakeTimers();
    expect(await settled(pageStylesheetReady())).toBe(true);
  });

  it.each(['load', 'error'])('is added once, and the screens after the first wait for its %s', async (end) => {
    vi.useFakeTimers();
    const loading = loadPageStylesheet('/assets/page.css');
    expect(loadPageStylesheet('/assets/page.css')).toBe(loading);
    const links = document.head.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]');
    expect([...links].map((link) => link.getAttribute('href'))).toEqual(['/assets/page.css']);
    const ready = pageStylesheetReady();
    expect(await settled(ready)).toBe(false);
    links[0]?.dispatchEvent(new Event(end));
    expect(await settled(ready)).toBe(true);
    expect(await settled(loading)).toBe(true);
  });

  it('lets the screens go ahead after the wait when its end goes unseen', async () => {
    vi.useFakeTimers();
    void loadPageStylesheet('/assets/page.css');
    const ready = pageStylesheetReady();
    await vi.advanceTimersByTimeAsync(STYLESHEET_WAIT_MS - 1);
    expect(await settled(ready)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await settled(ready)).toBe(true);
  });
});

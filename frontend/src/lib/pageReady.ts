// The boot's entry script is async: it runs as soon as it has arrived, so its calls go out while
// the rest of the document and its stylesheet are still on their way. The first render waits
// for both here: laid out before its stylesheet is in, the first screen would be laid out twice.

// Past this, the render goes ahead: the browser itself doesn't draw before the stylesheet is in,
// so a stylesheet whose end went unseen costs this wait at most, never the page.
export const STYLESHEET_WAIT_MS = 3000;

function ended(link: HTMLLinkElement): boolean {
  // A sheet once loaded; a timing entry once the load has ended either way.
  return link.sheet !== null || performance.getEntriesByName(link.href).length > 0;
}

// Resolves once each of `links` has loaded or failed, or after STYLESHEET_WAIT_MS.
async function stylesheetsSettled(links: readonly HTMLLinkElement[]): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const waits = links.map(
    (link) =>
      new Promise((done) => {
        link.addEventListener('load', done, { once: true });
        link.addEventListener('error', done, { once: true });
      }),
  );
  await Promise.race([Promise.all(waits), new Promise((done) => (timer = setTimeout(done, STYLESHEET_WAIT_MS)))]);
  clearTimeout(timer);
}

/** Resolves once the document has been read and its stylesheets have loaded or failed. */
export async function pageReady(): Promise<void> {
  if (document.readyState === 'loading') {
    await new Promise((done) => document.addEventListener('DOMContentLoaded', done, { once: true }));
  }
  const pending = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter((link) => !ended(link));
  if (pending.length > 0) await stylesheetsSettled(pending);
}

let pageStylesheet: Promise<void> | undefined;

/**
 * Adds the whole page's stylesheet, which the first screen's own sheet stands in for until then;
 * calling it again does nothing. Resolves once it has loaded or failed, or after the same wait
 * as above: the screens past the first wait for it (`pageStylesheetReady`).
 */
export function loadPageStylesheet(href: string): Promise<void> {
  if (pageStylesheet === undefined) {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    pageStylesheet = stylesheetsSettled([link]);
    document.head.append(link);
  }
  return pageStylesheet;
}

/** Resolves once the whole page's stylesheet is in; at once when the boot never asked for it. */
export function pageStylesheetReady(): Promise<void> {
  return pageStylesheet ?? Promise.resolve();
}

/** Back to a page that hasn't asked for its stylesheet (tests). */
export function resetPageStylesheetForTests(): void {
  pageStylesheet = undefined;
}

/** Runs `run` once the page is next idle (a second at most): work the first screen doesn't need. */
export function afterFirstScreen(run: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => run(), { timeout: 1000 });
  else setTimeout(run, 0);
}

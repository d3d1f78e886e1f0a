// xterm.js writes each terminal's own rules (cell sizes, theme colours, the scroll bar) into
// <style> elements, which the page's policy (styles only from the page's files) refuses to
// apply. The same rules are kept in constructed style sheets, which the policy allows, and follow
// every change xterm.js makes to its elements.

function supported(doc: Document): boolean {
  return typeof CSSStyleSheet === 'function' && typeof CSSStyleSheet.prototype.replaceSync === 'function' && doc.defaultView !== null;
}

export interface StyleMirror {
  /** Picks up style elements added since (xterm.js adds them when it opens). */
  rescan: () => void;
  dispose: () => void;
}

export function mirrorStyleElements(root: HTMLElement): StyleMirror {
  const doc = root.ownerDocument;
  if (!supported(doc)) return { rescan: () => undefined, dispose: () => undefined };
  const sheets = new Map<HTMLStyleElement, { sheet: CSSStyleSheet; text: string }>();
  const observer = new MutationObserver(() => sync());

  function sync(): void {
    for (const [element, entry] of sheets) {
      const text = element.textContent ?? '';
      if (text === entry.text) continue;
      entry.text = text;
      try {
        entry.sheet.replaceSync(text);
      } catch (e) {
        console.error('orvanta: could not apply a terminal style:', e);
      }
    }
  }

  function rescan(): void {
    const added: CSSStyleSheet[] = [];
    for (const element of root.querySelectorAll('style')) {
      if (sheets.has(element)) continue;
      const sheet = new CSSStyleSheet();
      sheets.set(element, { sheet, text: '\u0000' });
      added.push(sheet);
      // Only the style elements are watched, not the rows that change with every frame of output.
      observer.observe(element, { childList: true, characterData: true, subtree: true });
    }
    if (added.length > 0) doc.adoptedStyleSheets = [...(doc.adoptedStyleSheets ?? []), ...added];
    sync();
  }

  rescan();
  return {
    rescan,
    dispose: () => {
      observer.disconnect();
      const mine = new Set([...sheets.values()].map((entry) => entry.sheet));
      doc.adoptedStyleSheets = (doc.adoptedStyleSheets ?? []).filter((sheet) => !mine.has(sheet));
      sheets.clear();
    },
  };
}

// xterm.js writes each terminal's own rules (cell sizes, theme colours, the scroll bar) into
// <style> elements, and some cells' colours into style attributes, which the page's policy
// (styles only from the page's files) refuses, and reports as a breach. While a terminal opens, the elements it asks for are made inert holders
// (templates), so nothing is refused; their text is applied through constructed style sheets,
// which the policy allows, and follows every change xterm.js makes to it.
import type { Terminal } from '@xterm/xterm';

const HOLDER = 'template[data-xterm-style], style';

function supported(): boolean {
  return typeof CSSStyleSheet === 'function' && typeof CSSStyleSheet.prototype.replaceSync === 'function';
}

export interface StyleMirror {
  /** Picks up holders added since (a new renderer brings its own). */
  rescan: () => void;
  dispose: () => void;
}

/** Calls `open` with every <style> element it makes turned into an inert holder. */
export function withStyleHolders<T>(doc: Document, open: () => T): T {
  if (!supported()) return open();
  const create = Document.prototype.createElement;
  const made = function (this: Document, tag: string, options?: ElementCreationOptions) {
    if (String(tag).toLowerCase() !== 'style') return create.call(this, tag, options);
    const holder = create.call(this, 'template');
    holder.dataset.xtermStyle = '';
    return holder;
  };
  Object.defineProperty(doc, 'createElement', { value: made, configurable: true, writable: true });
  try {
    return open();
  } finally {
    delete (doc as { createElement?: unknown }).createElement;
  }
}

/** Keeps the rules of the style holders under `root` in adopted style sheets. */
export function mirrorStyleElements(root: HTMLElement): StyleMirror {
  const doc = root.ownerDocument;
  if (!supported()) return { rescan: () => undefined, dispose: () => undefined };
  const sheets = new Map<Element, { sheet: CSSStyleSheet; text: string }>();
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
    for (const element of root.querySelectorAll(HOLDER)) {
      if (sheets.has(element)) continue;
      const sheet = new CSSStyleSheet();
      sheets.set(element, { sheet, text: '\u0000' });
      added.push(sheet);
      // Only the holders are watched, not the rows that change with every frame of output.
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

interface RowFactory {
  _addStyle?: (element: HTMLElement, style: string) => void;
}

/**
 * xterm.js's DOM renderer gives some cells their colour (true colour, dimmed text) through the
 * style attribute, which the policy refuses (and reports, for every such cell); the same
 * declarations go through the element's style object instead. The renderer isn't public, so
 * this reaches it by its own names; false when they aren't there.
 */
export function styleCellsThroughCssom(term: Terminal): boolean {
  const core = (term as unknown as { _core?: { _renderService?: { _renderer?: { value?: { _rowFactory?: RowFactory } } } } })._core;
  const factory = core?._renderService?._renderer?.value?._rowFactory;
  if (factory === undefined || typeof factory._addStyle !== 'function') return false;
  factory._addStyle = (element, style) => {
    element.style.cssText += `${style};`;
  };
  return true;
}

/** Opens the terminal in `element` with its styles applied the way the policy allows. */
export function openTerminal(term: Terminal, element: HTMLElement): StyleMirror {
  withStyleHolders(element.ownerDocument, () => term.open(element));
  if (!styleCellsThroughCssom(term)) console.error('orvanta: the terminal colours some cells through style attributes');
  return mirrorStyleElements(element);
}

// @vitest-environment node
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

interface Entry {
  id: string;
  text: string;
}

// Reads the message pairs of a .po catalog (single-line strings, as the extractor writes them).
function read(locale: string): Map<string, string> {
  const text = readFileSync(join(import.meta.dirname, locale, 'messages.po'), 'utf8');
  const entries: Entry[] = [];
  const pattern = /^msgid "((?:[^"\\]|\\.)*)"\nmsgstr "((?:[^"\\]|\\.)*)"$/gm;
  for (const match of text.matchAll(pattern)) {
    const unquote = (s: string) => JSON.parse(`"${s}"`) as string;
    const id = unquote(match[1] ?? '');
    if (id !== '') entries.push({ id, text: unquote(match[2] ?? '') });
  }
  return new Map(entries.map((e) => [e.id, e.text]));
}

// The names of the values a message takes ({name}, {name, plural, …}) and its numbered tags.
function placeholders(message: string): string[] {
  const names = [...message.matchAll(/\{(\w+)[,}]/g)].map((m) => m[1] ?? '');
  const tags = [...message.matchAll(/<\/?(\d+)\/?>/g)].map((m) => `<${m[1]}>`);
  return [...new Set([...names, ...tags])].sort();
}

describe('the message catalogs', () => {
  const english = read('en');
  const vietnamese = read('vi');

  it('have the same messages', () => {
    expect([...vietnamese.keys()].sort()).toEqual([...english.keys()].sort());
    expect(english.size).toBeGreaterThan(100);
  });

  it('translate every message into Vietnamese with the same placeholders', () => {
    const problems: string[] = [];
    for (const [id, source] of english) {
      const translated = vietnamese.get(id) ?? '';
      if (translated.trim() === '') problems.push(`untranslated: ${id}`);
      else if (JSON.stringify(placeholders(translated)) !== JSON.stringify(placeholders(source))) {
        problems.push(`placeholders differ: ${id}`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('write apostrophes and quotes typographically', () => {
    for (const text of [...english.values(), ...vietnamese.values()]) {
      expect(text, text).not.toMatch(/[A-Za-z]'[A-Za-z]|"/);
    }
  });
});

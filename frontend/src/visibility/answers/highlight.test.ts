import { describe, expect, it } from 'vitest';

import { graphemeClusters, highlightAnswer, type HighlightTerms } from './highlight';

const marked = (text: string, terms: HighlightTerms) =>
  highlightAnswer(text, terms)
    .filter((p) => p.kind !== null)
    .map((p) => `${p.kind}:${p.text}`);

describe('highlightAnswer', () => {
  it.each<[string, string, string[], string[]]>([
    ['two words match joined, hyphenated or spaced, in any case', 'Try FieldNotes, field-notes, field notes or Field  Notes.', ['Field Notes'], ['FieldNotes', 'field-notes', 'field notes', 'Field  Notes']],
    ['a non-breaking hyphen joins the words too', 'Use Field\u2011Notes.', ['Field Notes'], ['Field\u2011Notes']],
    ['an ordinary word matches only as written', 'A linear list, from Linear.', ['Linear'], ['Linear']],
    ['a name with a digit matches in any case', 'ACME2 beats acme2x.', ['Acme2'], ['ACME2']],
    ['a CamelCase name matches whole in any case, or split as written', 'fieldnotes or Field Notes, not field notes', ['FieldNotes'], ['fieldnotes', 'Field Notes']],
    ['no match inside a longer word', 'FieldNotesPro and preFieldNotes', ['Field Notes'], []],
    ['a match inside a Japanese sentence', '私はFieldNotesを毎日使います。', ['Field Notes'], ['FieldNotes']],
    ['a Japanese name between Japanese words', '私はメモ帳が好き', ['メモ帳'], ['メモ帳']],
    ['full-width letters and a no-break space are read as plain ones', 'Ｆｉｅｌｄ\u00a0Ｎｏｔｅｓ is good', ['Field Notes'], ['Ｆｉｅｌｄ\u00a0Ｎｏｔｅｓ']],
    ['a blank name marks nothing', 'Field Notes', ['  '], []],
  ])('%s', (_what, text, names, expected) => {
    expect(marked(text, { names })).toEqual(expected.map((e) => `self:${e}`));
  });

  it('marks the host, other products and citations, and keeps the written text whole', () => {
    const text = 'See FieldNotes.app [1], Notion [12] or Obsidian; [1234] is no citation.';
    const parts = highlightAnswer(text, { names: ['FieldNotes'], host: 'fieldnotes.app', others: ['Notion', 'obsidian'] });
    expect(parts.map((p) => p.text).join('')).toBe(text);
    expect(parts.filter((p) => p.kind !== null).map((p) => `${p.kind}:${p.text}`)).toEqual(['self:FieldNotes.app', 'cite:[1]', 'other:Notion', 'cite:[12]']);
  });

  it('gives an overlap to the earlier start, then the longer match, then the product', () => {
    // "Notes" as another product starts inside the product's name: the product wins.
    expect(marked('Field Notes wins', { names: ['Field Notes'], others: ['Notes'] })).toEqual(['self:Field Notes']);
    // The same text as product and as another name: the product.
    expect(marked('Acme is here', { names: ['Acme'], others: ['Acme'] })).toEqual(['self:Acme']);
    // A longer other name that starts first wins over the product inside it.
    expect(marked('Big Acme Co', { names: ['Acme'], others: ['Big Acme'] })).toEqual(['other:Big Acme']);
  });

  it('keeps a grapheme cluster whole: a name never ends inside an emoji sequence or before a mark', () => {
    const text = 'Acme\u0301 and Acme👍🏽 and Acme';
    const parts = highlightAnswer(text, { names: ['Acme'] });
    expect(parts.map((p) => p.text).join('')).toBe(text);
    expect(parts.filter((p) => p.kind === 'self').map((p) => p.text)).toEqual(['Acme', 'Acme']);
  });

  it.each<[string, string, HighlightTerms, string[]]>([
    ['an emoji name whose first match fails', '😀d and 😀', { names: ['😀'] }, ['self:😀']],
    ['an emoji name before a skin tone', '😀🏽 then 😀.', { others: ['😀'] }, ['other:😀']],
    ['an astral letter name after a letter', 'x𝐀𝐁 or 𝐀𝐁', { names: ['𝐀𝐁'] }, ['self:𝐀𝐁']],
    ['an emoji before a lone low surrogate and a prepended sign', 'x 😀\ude00\u0600\u0661 y', { names: ['😀'] }, ['self:😀']],
  ])('keeps surrogate pairs whole and moves past a failed match that starts one: %s', (_what, text, terms, expected) => {
    const parts = highlightAnswer(text, terms);
    expect(parts.map((p) => p.text).join('')).toBe(text);
    expect(parts.filter((p) => p.kind !== null).map((p) => `${p.kind}:${p.text}`)).toEqual(expected);
  });

  it('maps matches back through long stretches that NFKC changes here and there', () => {
    const filler = 'plain words and more plain words '.repeat(40);
    const text = `${filler}Ｆｉｅｌｄ\u00a0Ｎｏｔｅｓ ${filler}ﬁ Linear… ${filler}Field Notes`;
    const parts = highlightAnswer(text, { names: ['Field Notes'], others: ['Linear'] });
    expect(parts.map((p) => p.text).join('')).toBe(text);
    expect(parts.filter((p) => p.kind !== null).map((p) => `${p.kind}:${p.text}`)).toEqual(['self:Ｆｉｅｌｄ\u00a0Ｎｏｔｅｓ', 'other:Linear', 'self:Field Notes']);
  });

  it('is empty for an empty answer and plain for one without names', () => {
    expect(highlightAnswer('', { names: ['Acme'] })).toEqual([]);
    expect(highlightAnswer('nothing here', { names: ['Acme'] })).toEqual([{ text: 'nothing here', kind: null }]);
  });
});

describe('graphemeClusters', () => {
  it.each([
    ['plain', 'Field Notes, 2026.'],
    ['combining marks', 'Cafe\u0301 nai\u0308ve a\u0300\u0301\u0302b'],
    ['emoji sequences', '👨‍👩‍👧 ok 👍🏽 ✅\ufe0f 🏳️‍🌈 #\ufe0f\u20e3'],
    ['flags, odd and even runs', '🇯🇵🇻🇳🇩🇪x🇫🇷🇮'],
    ['line ends', 'a\r\nb\n\rc\r'],
    ['Hangul jamo and syllables', '\u1100\u1161\u11a8 한국어 \uac00\u11a8'],
    ['Indic and Thai', 'नमस्ते दुनिया ภาษาไทย'],
    ['a prepended sign', '\u0600\u0661 x'],
    ['a lone mark at the start', '\u0301abc'],
    ['astral letters', '𝐀𝐁 𠀋'],
    ['all of them run together', 'e\u0301👨‍👩‍👧👍🏽🇯🇵🇻🇳\r\n\u1100\u1161नमस्ते\u0600\u0661ｶﾞ✅\ufe0f'],
  ])('cuts %s as the segmenter does', (_what, text) => {
    const expected = [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map((s) => s.segment);
    expect(graphemeClusters(text)).toEqual(expected);
  });
});

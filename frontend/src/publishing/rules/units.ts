// The ways the platforms measure a text. Each platform counts in its own unit, and a limit is
// only right when the text is measured the way that platform measures it.

/** Length in UTF-16 code units: most emoji count 2 (Facebook, TikTok). */
export function utf16Length(text: string): number {
  return text.length;
}

/** Length in Unicode code points (YouTube titles, and names and captions elsewhere). */
export function codePointLength(text: string): number {
  let n = 0;
  for (const _ of text) n += 1;
  return n;
}

const encoder = new TextEncoder();

/** Length in UTF-8 bytes (YouTube descriptions); a lone surrogate takes the 3 bytes of U+FFFD. */
export function utf8Bytes(text: string): number {
  return encoder.encode(text).length;
}

function utf8Width(codePoint: number): number {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

const EMOJI_CLASS = /^[\p{Extended_Pictographic}\p{Emoji_Modifier}\p{Regional_Indicator}]$/u;
// The zero-width joiner, the emoji variation selector and the combining keycap.
const EMOJI_GLUE = new Set([0x200d, 0xfe0f, 0x20e3]);
const isEmojiPart = (ch: string) => EMOJI_GLUE.has(ch.codePointAt(0)!) || EMOJI_CLASS.test(ch);

/**
 * Threads' units: one per code point, except the parts emoji are made of (pictographs, skin-tone
 * modifiers, flag letters, the joiner, the emoji variation selector and the keycap mark), which
 * count their UTF-8 byte length, so a flag counts 8 and most single emoji 4.
 */
export function threadsUnits(text: string): number {
  let n = 0;
  for (const ch of text) n += isEmojiPart(ch) ? utf8Width(ch.codePointAt(0)!) : 1;
  return n;
}

const WEB_LINK = /https?:\/\/[^\s<>"]+/giu;

/** How many different web addresses (http or https, any letter case) a text holds. */
export function distinctWebLinks(text: string): number {
  return new Set(text.match(WEB_LINK) ?? []).size;
}

// The small markup of the agent's replies: paragraphs, fenced code, headings as bold lines,
// bulleted and numbered lists, and inside text `code`, **bold** and [links](https://…) that open
// in the system browser. Nothing of the text becomes HTML.
import type { ReactNode } from 'react';

import { openUrl } from '../../lib/opener';

export type Block =
  | { kind: 'p'; lines: string[] }
  | { kind: 'code'; text: string }
  | { kind: 'heading'; text: string }
  | { kind: 'ul' | 'ol'; items: string[] };

const BULLET = /^\s*[-*•]\s+(.*)$/;
const NUMBER = /^\s*\d+[.)]\s+(.*)$/;
const HEADING = /^#{1,6} (.*)$/;

export function markupBlocks(source: string): Block[] {
  const blocks: Block[] = [];
  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  let i = 0;
  while (i < lines.length) {
    const line = lines[i]!;
    if (line.startsWith('```')) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !lines[i]!.startsWith('```')) body.push(lines[i++]!);
      i++;
      blocks.push({ kind: 'code', text: body.join('\n') });
      continue;
    }
    if (line.trim() === '') {
      i++;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading !== null) {
      blocks.push({ kind: 'heading', text: heading[1]! });
      i++;
      continue;
    }
    const listKind = BULLET.test(line) ? 'ul' : NUMBER.test(line) ? 'ol' : null;
    if (listKind !== null) {
      const pattern = listKind === 'ul' ? BULLET : NUMBER;
      const items: string[] = [];
      while (i < lines.length && pattern.test(lines[i]!)) items.push(pattern.exec(lines[i++]!)![1]!);
      blocks.push({ kind: listKind, items });
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && lines[i]!.trim() !== '' && !lines[i]!.startsWith('```') && !HEADING.test(lines[i]!) && !BULLET.test(lines[i]!) && !NUMBER.test(lines[i]!)) {
      para.push(lines[i++]!);
    }
    blocks.push({ kind: 'p', lines: para });
  }
  return blocks;
}

const INLINE = /`([^`]+)`|\*\*([^*]+)\*\*|\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/g;

function inline(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  for (const m of text.matchAll(INLINE)) {
    if (m.index > last) out.push(text.slice(last, m.index));
    const key = `${m.index}`;
    if (m[1] !== undefined) out.push(<code key={key} className="rounded bg-sunk px-1 font-mono text-[0.92em]">{m[1]}</code>);
    else if (m[2] !== undefined) out.push(<strong key={key}>{m[2]}</strong>);
    else {
      const url = m[4]!;
      out.push(
        <a
          key={key}
          href={url}
          className="text-accent underline"
          onClick={(e) => {
            e.preventDefault();
            void openUrl(url).catch(() => undefined);
          }}
        >
          {m[3]}
        </a>,
      );
    }
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

export function Markup({ text }: { text: string }) {
  return (
    <div className="flex flex-col gap-2 break-words text-[14px] leading-relaxed">
      {markupBlocks(text).map((block, i) => {
        switch (block.kind) {
          case 'code':
            return (
              <pre key={i} className="overflow-x-auto rounded-md bg-sunk px-3 py-2 font-mono text-[12.5px]">
                {block.text}
              </pre>
            );
          case 'heading':
            return (
              <p key={i} className="font-semibold">
                {inline(block.text)}
              </p>
            );
          case 'ul':
          case 'ol': {
            const List = block.kind;
            return (
              <List key={i} className={block.kind === 'ul' ? 'list-disc pl-5' : 'list-decimal pl-5'}>
                {block.items.map((item, j) => (
                  <li key={j}>{inline(item)}</li>
                ))}
              </List>
            );
          }
          default:
            return (
              <p key={i}>
                {block.lines.map((line, j) => (
                  <span key={j}>
                    {j > 0 && <br />}
                    {inline(line)}
                  </span>
                ))}
              </p>
            );
        }
      })}
    </div>
  );
}

// The texts of an import: each item's row, the counts beside "What’s in it", and the main
// sheet's notice after an import.
import { t } from '@lingui/core/macro';

import type { Scope } from './api';
import { numberText, sizeText } from './texts';
import type { ImportItem, Imported } from './transferApi';

export interface ImportCounts {
  toImport: number;
  skipped: number;
  /** The reason the shared files can't be imported (possibly empty), or null when they can. */
  sharedRefusal: string | null;
}

export function importCounts(items: readonly ImportItem[]): ImportCounts {
  const toImport = items.filter((i) => i.change !== 'same' && i.change !== 'ignored' && i.change !== 'refused').length;
  const skipped = items.filter((i) => i.change === 'same' || i.change === 'ignored').length;
  const refused = items.find((i) => i.change === 'refused');
  return { toImport, skipped, sharedRefusal: refused !== undefined && refused.kind === 'shared' ? refused.why : null };
}

export interface ItemRowText {
  label: string;
  detail: string;
  mark: string;
  tone: 'neutral' | 'ok' | 'warn' | 'info' | 'bad';
}

const filesAndSize = (count: number, bytes: number) => {
  const n = numberText(count);
  const size = sizeText(bytes);
  return count === 1 ? t`1 file · ${size}` : t`${n} files · ${size}`;
};

function sameRow(label: string): ItemRowText {
  return { label, detail: t`Same as yours · skipped`, mark: t`Same`, tone: 'neutral' };
}

function instructionsRow(item: ImportItem, scope: Scope): ItemRowText {
  const label = scope === 'project' ? t`Instructions for this project` : t`Instructions for all projects`;
  const oldChars = numberText(item.oldChars);
  const chars = numberText(item.chars);
  if (item.change === 'replaces') return { label, detail: t`Replaces yours · ${oldChars} → ${chars} characters`, mark: t`Replaces`, tone: 'warn' };
  if (item.change === 'new') return { label, detail: t`${chars} characters`, mark: t`New`, tone: 'ok' };
  return sameRow(label);
}

function skillRow(item: ImportItem): ItemRowText {
  const differ = numberText(item.differ);
  if (item.change === 'changed') return { label: item.name, detail: item.differ === 1 ? t`1 file differs from yours` : t`${differ} files differ from yours`, mark: t`Changed`, tone: 'warn' };
  if (item.change === 'new') return { label: item.name, detail: filesAndSize(item.files.length, item.bytes), mark: t`New`, tone: 'ok' };
  return sameRow(item.name);
}

function sharedRow(item: ImportItem): ItemRowText {
  const label = t`Shared files`;
  const replaced = numberText(item.replaces.length);
  const added = numberText(item.adds);
  const same = numberText(item.same);
  switch (item.change) {
    case 'replaces':
      return { label, detail: item.adds > 0 ? t`${replaced} files replace yours · ${added} new` : t`${replaced} files replace yours`, mark: t`Replaces ${replaced}`, tone: 'warn' };
    case 'adds':
      return { label, detail: item.same > 0 ? t`${added} new · ${same} same as yours` : t`${added} new`, mark: t`Adds ${added}`, tone: 'ok' };
    case 'new':
      return { label, detail: filesAndSize(item.fileCount, item.bytes), mark: t`New`, tone: 'ok' };
    case 'ignored':
      return { label, detail: t`Only a project has shared files; importing into all projects leaves them out`, mark: t`Left out`, tone: 'neutral' };
    case 'refused':
      return { label, detail: item.why, mark: t`Refused`, tone: 'bad' };
    default:
      return sameRow(label);
  }
}

function offRow(item: ImportItem): ItemRowText {
  const label = t`The off list`;
  const names = item.addNames.join(', ');
  const count = numberText(item.addNames.length);
  if (item.change === 'adds') return { label, detail: t`Turns off ${names} for this project`, mark: t`Adds ${count}`, tone: 'warn' };
  if (item.change === 'ignored') return { label, detail: t`Only a project has an off list; importing into all projects leaves it out`, mark: t`Left out`, tone: 'neutral' };
  return sameRow(label);
}

export function itemRow(item: ImportItem, scope: Scope): ItemRowText {
  if (item.kind === 'instructions') return instructionsRow(item, scope);
  if (item.kind === 'skill') return skillRow(item);
  if (item.kind === 'shared') return sharedRow(item);
  return offRow(item);
}

/** The notice's body after an import, or null when nothing was written. */
export function importedBody(done: Imported, scope: Scope): string | null {
  const parts: string[] = [];
  const skills = numberText(done.skills.length);
  if (done.skills.length > 0) parts.push(done.skills.length === 1 ? t`1 skill` : t`${skills} skills`);
  if (done.instructions) parts.push(t`the instructions`);
  const off = numberText(done.off.length);
  if (done.off.length > 0) parts.push(t`${off} off`);
  const sharedCount = done.shared === null ? 0 : done.shared.added + done.shared.replaced;
  const shared = numberText(sharedCount);
  const replaced = numberText(done.shared?.replaced ?? 0);
  if (done.shared !== null && done.shared.replaced > 0) parts.push(t`${shared} shared files (${replaced} replaced yours)`);
  else if (sharedCount > 0) parts.push(t`${shared} shared files`);
  if (parts.length === 0) return null;
  const what = parts.join(', ');
  if (scope === 'personal') return t`Into all your projects: ${what}. Sessions see them when they next open.`;
  if (sharedCount > 0 && parts.length === 1) return t`Into this project: ${what}. Open sessions see the shared files now.`;
  if (sharedCount > 0) return t`Into this project: ${what}. Open sessions see the shared files now; the rest reaches agents when a session next opens.`;
  return t`Into this project: ${what}. Sessions see them when they next open.`;
}

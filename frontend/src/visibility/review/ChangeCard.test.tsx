import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { DiffRows } from './ChangeCard';
import type { DiffRow } from './diff';

const lines = (n: number, tag: string) => Array.from({ length: n }, (_, i) => `${tag} ${i}`);

function shown(rows: DiffRow[]) {
  render(
    <I18nProvider i18n={i18n}>
      <DiffRows rows={rows} />
    </I18nProvider>,
  );
  return [...document.querySelectorAll<HTMLElement>('[data-diff-view] [data-diff]')];
}

describe('DiffRows', () => {
  it('draws a long block in pieces that keep every line in order, a short one whole', () => {
    const elements = shown([
      { kind: 'lines', type: 'del', lines: lines(450, 'old') },
      { kind: 'lines', type: 'add', lines: lines(3, 'new') },
      { kind: 'fold', count: 12 },
    ]);
    expect(elements.map((e) => e.getAttribute('data-diff'))).toEqual(['del', 'del', 'del', 'add', 'fold']);
    const removed = elements.filter((e) => e.dataset.diff === 'del');
    expect(removed.map((e) => e.querySelector('span.min-w-0')!.textContent).join('\n')).toBe(lines(450, 'old').join('\n'));
    // Pieces out of view keep their room without being laid out; a block drawn whole needs no room kept.
    expect(removed.every((e) => e.style.getPropertyValue('content-visibility') === 'auto')).toBe(true);
    expect(elements[3]!.getAttribute('style')).toBeNull();
  });
});

import { render } from '@testing-library/react';
import * as lucide from 'lucide-react';
import type { ComponentType } from 'react';
import { describe, expect, it } from 'vitest';

import * as own from './icons';

// The first screen's icons stand in for lucide-react's: anything drawn or announced differently
// would show once the workspace's own lucide icons sit beside them.
const theirs = lucide as unknown as Record<string, ComponentType<Record<string, unknown>> | undefined>;
const PAIRS = Object.entries(own).map(([name, icon]) => [name, icon, theirs[name] ?? (() => null)] as const);

const PROPS: Record<string, unknown>[] = [
  {},
  { 'aria-hidden': true, className: 'size-4' },
  { 'aria-hidden': true, strokeWidth: 1.75, className: 'mt-0.5 size-4 shrink-0 text-bad' },
  { role: 'status', 'aria-label': 'Loading', className: 'size-4 shrink-0 animate-spin lucide' },
  { size: 18, color: 'red', title: 'Shown', className: ' spaced  out ' },
];

describe('the first screen’s icons', () => {
  it('are each one of lucide-react’s', () => {
    expect(PAIRS.length).toBeGreaterThan(0);
    for (const [name] of PAIRS) expect(theirs[name], name).toBeDefined();
  });

  it.each(PAIRS)('%s draws the same <svg> as lucide-react’s for the props the page passes', (_, Mine, Theirs) => {
    for (const props of PROPS) {
      const mine = render(<Mine {...props} />).container.innerHTML;
      const theirs = render(<Theirs {...props} />).container.innerHTML;
      expect(mine).toBe(theirs);
    }
  });
});

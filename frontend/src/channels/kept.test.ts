import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { useKept } from './kept';

describe('useKept', () => {
  it('keeps the last record while it is read again, but never across keys', () => {
    const first = { id: 'a' };
    const { result, rerender } = renderHook(({ value, key }: { value: { id: string } | undefined; key: string }) => useKept(value, key), {
      initialProps: { value: first as { id: string } | undefined, key: 'k1' },
    });
    expect(result.current).toBe(first);
    rerender({ value: undefined, key: 'k1' });
    expect(result.current).toBe(first);
    const second = { id: 'b' };
    rerender({ value: second, key: 'k1' });
    expect(result.current).toBe(second);
    rerender({ value: undefined, key: 'k2' });
    expect(result.current).toBeNull();
  });
});

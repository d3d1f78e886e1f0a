import { afterEach, describe, expect, it, vi } from 'vitest';

import { installScrollCues } from './scrollCues';

describe('scroll cues', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  it('looks again after page changes, but not after a terminal redraws its rows', async () => {
    document.body.innerHTML = '<div class="xterm"><div class="xterm-rows"><div>row</div></div></div><div id="list"></div>';
    const frames = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 1);
    installScrollCues();
    const rows = document.querySelector('.xterm-rows')!;
    rows.firstElementChild!.textContent = 'output';
    rows.append(document.createElement('div'));
    (rows.firstElementChild!.firstChild as Text).data = 'more output';
    await Promise.resolve();
    expect(frames).not.toHaveBeenCalled();

    document.getElementById('list')!.append(document.createElement('div'));
    await Promise.resolve();
    expect(frames).toHaveBeenCalledTimes(1);
  });
});

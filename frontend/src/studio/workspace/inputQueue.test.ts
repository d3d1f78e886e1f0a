import { describe, expect, it } from 'vitest';

import { deferred } from '../../test/fakeService';
import { orderedInput } from './inputQueue';

describe('typing into a terminal', () => {
  function sender() {
    const sent: Array<{ data: string; answer: ReturnType<typeof deferred<null>> }> = [];
    const send = (data: string) => {
      const answer = deferred<null>();
      sent.push({ data, answer });
      return answer.promise;
    };
    return { sent, send };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('sends one write at a time and joins what is typed meanwhile, in order', async () => {
    const { sent, send } = sender();
    const type = orderedInput(send);
    type('c');
    type('a');
    type('t');
    type('');
    expect(sent.map((s) => s.data)).toEqual(['c']);
    sent[0]!.answer.resolve(null);
    await settle();
    expect(sent.map((s) => s.data)).toEqual(['c', 'at']);
    type(' /tmp');
    sent[1]!.answer.resolve(null);
    await settle();
    expect(sent.map((s) => s.data)).toEqual(['c', 'at', ' /tmp']);
    sent[2]!.answer.resolve(null);
    await settle();
    // Nothing waits: the next key goes out at once.
    type('\r');
    expect(sent.map((s) => s.data)).toEqual(['c', 'at', ' /tmp', '\r']);
  });

  it('goes on after a refused write', async () => {
    const { sent, send } = sender();
    const type = orderedInput(send);
    type('a');
    type('b');
    sent[0]!.answer.reject(new Error('not running'));
    await settle();
    expect(sent.map((s) => s.data)).toEqual(['a', 'b']);
  });

  it('goes on after a write that throws', () => {
    const { sent, send } = sender();
    let calls = 0;
    const type = orderedInput((data) => {
      calls += 1;
      if (calls === 1) throw new Error('no bridge');
      return send(data);
    });
    type('a');
    return settle().then(() => {
      type('c');
      expect(sent.map((s) => s.data)).toEqual(['c']);
    });
  });
});

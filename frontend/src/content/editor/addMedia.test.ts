import { describe, expect, it } from 'vitest';

import { addFiles, registerFiles, type AddContext } from './addMedia';
import { attach } from './PostMedia';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const png = (name: string) => new File([PNG], name);

interface Call {
  id: string;
  originalName: string;
  mimeType: string;
}

/** A registration endpoint that fails the first `failures` calls, like a lost connection. */
function backend(failures = 0) {
  const calls: Call[] = [];
  const stored = new Map<string, Call>();
  let left = failures;
  const context: AddContext = {
    accountId: 'u1',
    projectId: 'p1',
    register: (body) => {
      const call = body as unknown as Call;
      calls.push(call);
      if (left > 0) {
        left -= 1;
        return Promise.reject(new TypeError('Failed to fetch'));
      }
      stored.set(call.id, call);
      return Promise.resolve({ ...call, projectId: 'p1', state: 'local_only', inLibrary: false });
    },
  };
  return { calls, stored, context };
}

describe('adding files to a post', () => {
  it.each([
    [12, 0, 10, 10, 'A post holds at most 10 files, so 2 weren’t added.'],
    [3, 9, 10, 1, 'A post holds at most 10 files, so 2 weren’t added.'],
    [2, 8, 10, 2, undefined],
    [2, 0, 1, 1, 'This post holds one video, so 1 file wasn’t added.'],
  ])('%i files with %i attached (most %i) add %i', async (given, attached, max, added, message) => {
    const { context, stored } = backend();
    const files = Array.from({ length: given }, (_, i) => ({ file: png(`p${i}.png`) }));
    const outcome = await addFiles(context, files, max - attached, max);
    expect(outcome.added).toHaveLength(added);
    expect(stored.size).toBe(added);
    expect(outcome.messages[0]).toBe(message);
  });

  it.each([
    ['a text file named .png', new File(['just words'], 'notes.png'), 'notes.png: Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.'],
    ['an empty file', new File([], 'empty.jpg'), 'empty.jpg: Choose a nonempty file no larger than 64 MiB.'],
  ])('refuses %s with its sentence and registers nothing', async (_, file, message) => {
    const { context, calls } = backend();
    const outcome = await addFiles(context, [{ file }, { file: png('good.png') }], 10, 10);
    expect(outcome.messages).toEqual([message]);
    expect(calls.map((c) => c.originalName)).toEqual(['good.png']);
    expect(outcome.added.map((a) => a.fact.kind)).toEqual(['image']);
  });

  it('a photo named .jpg that is a PNG is typed by its bytes', async () => {
    const { context, calls } = backend();
    await addFiles(context, [{ file: png('photo.jpg') }], 10, 10);
    expect(calls[0]!.mimeType).toBe('image/png');
  });

  it('tries a failed registration again under the same id, so it is never added twice', async () => {
    const { context, calls, stored } = backend(1);
    const first = await addFiles(context, [{ file: png('a.png') }], 10, 10);
    expect(first.added).toEqual([]);
    expect(first.pending).toHaveLength(1);
    expect(first.messages.at(-1)).toBe('Trying again won’t add it twice.');
    const again = await registerFiles(context, first.pending);
    expect(again.pending).toEqual([]);
    expect(calls.map((c) => c.id)).toEqual([first.pending[0]!.id, first.pending[0]!.id]);
    expect(stored.size).toBe(1);
    const media = attach(attach([], [again.added[0]!.mediaId], 10), [again.added[0]!.mediaId], 10);
    expect(media).toHaveLength(1);
  });

  it('warns once when the places of files could not be remembered', async () => {
    const { context } = backend();
    const outcome = await registerFiles({ ...context, remember: () => Promise.reject(new Error('locked')) }, [
      { id: crypto.randomUUID(), file: png('a.png'), mimeType: 'image/png', sha256: 'a'.repeat(64), path: '/x/a.png' },
      { id: crypto.randomUUID(), file: png('b.png'), mimeType: 'image/png', sha256: 'b'.repeat(64), path: '/x/b.png' },
    ]);
    expect(outcome.added).toHaveLength(2);
    expect(outcome.messages).toEqual(['orvanta couldn’t remember where those files are on this computer, so it may ask for them again later.']);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';

const files = new Map<string, Uint8Array>();
let desktop = true;
vi.mock('../lib/ipc', () => ({
  isDesktop: () => desktop,
  invoke: vi.fn(async (cmd: string, args: { path: string }) => {
    const data = files.get(args.path);
    if (cmd === 'plugin:fs|stat') {
      if (data === undefined) throw new Error(`The file ${args.path} doesn’t exist.`);
      return { isFile: true, size: data.length, mtime: 7 };
    }
    if (cmd === 'plugin:fs|read_file') return data!.buffer;
    throw new Error(`unexpected ${cmd}`);
  }),
}));
const remembered = new Map<string, string>();
vi.mock('../db/localDb', () => ({
  mediaFilePath: async (a: string, p: string, m: string) => (desktop ? remembered.get(`${a}/${p}/${m}`) : undefined),
}));

import { findMediaOriginal, identifyMediaFile, pickMediaFile, readLocalMediaFile } from './mediaFiles';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);
const OTHER = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 9, 9, 9, 9]);

beforeEach(() => {
  files.clear();
  remembered.clear();
  desktop = true;
});

describe('finding the original of a media record', () => {
  it('gives the file, or says why not', async () => {
    const { sha256 } = await identifyMediaFile(new File([PNG], 'a.png'));
    const record = { id: 'm', projectId: 'p', size: PNG.length, mimeType: 'image/png', sha256 };
    expect(await findMediaOriginal('u', record)).toEqual({ issue: 'not_saved' });
    remembered.set('u/p/m', '/media/a.png');
    expect(await findMediaOriginal('u', record)).toEqual({ issue: 'unavailable' });
    files.set('/media/a.png', PNG);
    const found = await findMediaOriginal('u', record);
    expect(found.issue).toBeUndefined();
    expect(found.file?.name).toBe('a.png');
    files.set('/media/a.png', OTHER);
    expect(await findMediaOriginal('u', record)).toEqual({ issue: 'changed' });
    files.set('/media/a.png', new Uint8Array([...PNG, 0]));
    expect(await findMediaOriginal('u', record)).toEqual({ issue: 'unavailable' });
  });

  it('reads a file by path with its name and type from the bytes', async () => {
    files.set('C:\\media\\clip.bin', PNG);
    const file = await readLocalMediaFile('C:\\media\\clip.bin');
    expect([file.name, file.type, file.size, file.lastModified]).toEqual(['clip.bin', 'image/png', PNG.length, 7]);
    await expect(readLocalMediaFile('C:\\media\\clip.bin', 99)).rejects.toThrow(
      'The selected file is missing, empty, too large, or has a different size.',
    );
  });

  it('in a plain browser nothing touches the disk', async () => {
    desktop = false;
    expect(await pickMediaFile()).toBeUndefined();
    expect(await findMediaOriginal('u', { id: 'm', projectId: 'p', size: 1, mimeType: 'image/png', sha256: '' })).toEqual({ issue: 'not_saved' });
  });
});

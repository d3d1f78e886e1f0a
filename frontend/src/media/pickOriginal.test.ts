import { beforeEach, describe, expect, it, vi } from 'vitest';

const files = new Map<string, Uint8Array>();
let desktop = true;
// What the host answers to the file dialog: a path, null (cancelled), or a rejection.
let dialog: () => unknown = () => null;
const dialogCalls: unknown[] = [];
vi.mock('../lib/ipc', () => ({
  isDesktop: () => desktop,
  invoke: vi.fn(async (cmd: string, args: { path?: string; options?: unknown }) => {
    if (cmd === 'plugin:dialog|open') {
      dialogCalls.push(args.options);
      return dialog();
    }
    const data = files.get(args.path ?? '');
    if (cmd === 'plugin:fs|stat') {
      if (data === undefined) throw new Error(`The file ${args.path} doesn’t exist.`);
      return { isFile: true, size: data.length, mtime: 7 };
    }
    if (cmd === 'plugin:fs|read_file') return data!.buffer;
    throw new Error(`unexpected ${cmd}`);
  }),
}));
vi.mock('../db/localDb', () => ({
  mediaFilePath: async () => undefined,
  rememberMediaFile: async () => undefined,
  forgetMediaFile: async () => undefined,
}));

import { pickOriginalOrField } from './originals';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);

beforeEach(() => {
  files.clear();
  dialogCalls.length = 0;
  desktop = true;
  dialog = () => null;
});

describe('choosing an original: the dialog, or the page’s file field', () => {
  it.each([
    ['a plain browser has no dialog', false, (): unknown => '/never', 0],
    ['browser mode without zenity or a display refuses with a text', true, (): unknown => Promise.reject('Choosing a file in browser mode needs zenity and a display.'), 1],
    ['a refusal as an error object', true, (): unknown => Promise.reject({ code: 'unsupported', message: 'no display' }), 1],
  ] as const)('%s: the file field opens and nothing is picked', async (_case, isDesktopMode, answer, asked) => {
    desktop = isDesktopMode;
    dialog = answer;
    const openField = vi.fn();
    expect(await pickOriginalOrField(openField)).toBeUndefined();
    expect(openField).toHaveBeenCalledTimes(1);
    expect(dialogCalls).toHaveLength(asked);
  });

  it('gives the dialog’s file and path, starting where the original was', async () => {
    files.set('/media/a.png', PNG);
    dialog = () => '/media/a.png';
    const openField = vi.fn();
    const picked = await pickOriginalOrField(openField, '/media/old.png');
    expect(picked?.path).toBe('/media/a.png');
    expect(picked?.file.type).toBe('image/png');
    expect(new Uint8Array(await picked!.file.arrayBuffer())).toEqual(PNG);
    expect(dialogCalls[0]).toMatchObject({ defaultPath: '/media/old.png', multiple: false });
    expect(openField).not.toHaveBeenCalled();
  });

  it('a cancelled dialog opens nothing else', async () => {
    const openField = vi.fn();
    expect(await pickOriginalOrField(openField)).toBeUndefined();
    expect(openField).not.toHaveBeenCalled();
  });

  it('a chosen file that can’t be read is an error, not a reason for the file field', async () => {
    files.set('/media/empty.png', new Uint8Array());
    dialog = () => '/media/empty.png';
    const openField = vi.fn();
    await expect(pickOriginalOrField(openField)).rejects.toThrow('The selected file is missing, empty, too large, or has a different size.');
    expect(openField).not.toHaveBeenCalled();
  });
});

import { describe, expect, it } from 'vitest';

import { ApiError } from '../account/api';
import type { Asset } from './assetRecord';
import { ImportFlow, type ImportDraft, type Registration, type Requester } from './importFlow';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);
const OTHER_PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 9, 9, 9, 9]);
const png = (bytes = PNG, name = 'photo.png') => new File([bytes], name, { type: 'image/png' });

interface Call {
  method: string;
  path: string;
  body?: unknown;
}

/** The asset routes of the backend as far as an import needs them, with answers that can be lost. */
function backend() {
  const assets = new Map<string, Asset>();
  const calls: Call[] = [];
  let loseNextAnswer = false;
  const request: Requester = async <T,>(path: string, options: { method?: string; body?: BodyInit | null } = {}) => {
    const method = options.method ?? 'GET';
    const body = typeof options.body === 'string' ? (JSON.parse(options.body) as Record<string, unknown>) : options.body;
    calls.push({ method, path, body });
    const registerAt = /^\/projects\/([^/]+)\/assets$/.exec(path);
    if (method === 'POST' && registerAt !== null) {
      const b = body as unknown as Registration;
      const name = String(b.name);
      if (name.trim() === '' || [...name].length > 120) throw new ApiError(422, { error: 'validation_failed' });
      const asset: Asset = {
        id: b.id, projectId: registerAt[1]!, name, originalName: b.originalName, mimeType: b.mimeType, size: b.size,
        sha256: b.sha256, state: 'local_only', mediaVersion: 1, version: 1, archived: false, retryAfter: null,
        failure: null, sessionId: null, createdAt: '', updatedAt: '',
      };
      if (!assets.has(asset.id)) assets.set(asset.id, asset);
      if (loseNextAnswer) {
        loseNextAnswer = false;
        throw new TypeError('Failed to fetch');
      }
      return assets.get(asset.id) as T;
    }
    const getAt = /^\/assets\/([^/]+)$/.exec(path);
    if (method === 'GET' && getAt !== null) {
      const asset = assets.get(getAt[1]!);
      if (asset === undefined) throw new ApiError(404, { error: 'not_found' });
      return asset as T;
    }
    const putAt = /^\/media\/([^/]+)\/file\?version=(\d+)$/.exec(path);
    if (method === 'PUT' && putAt !== null) {
      const asset = assets.get(putAt[1]!)!;
      assets.set(asset.id, { ...asset, state: 'accessible', mediaVersion: asset.mediaVersion + 1 });
      return null as T;
    }
    throw new Error(`unexpected ${method} ${path}`);
  };
  return { assets, calls, request, loseNext: () => (loseNextAnswer = true) };
}

function flowOver(server: ReturnType<typeof backend>) {
  let draft: ImportDraft | null = null;
  const remembered: Asset[] = [];
  const paths: string[] = [];
  const notices: string[] = [];
  let ids = 0;
  const flow = new ImportFlow({
    draft: () => draft,
    setDraft: (update) => {
      draft = typeof update === 'function' ? update(draft) : update;
    },
    remember: (asset) => remembered.push(asset),
    invalidate: () => undefined,
    request: server.request,
    paused: () => false,
    rememberPath: async (_project, mediaId, path) => {
      paths.push(`${mediaId}=${path}`);
    },
    setNotice: (text) => notices.push(text),
    newId: () => `id-${++ids}`,
  });
  return { flow, draft: () => draft!, remembered, paths, notices };
}

const registrations = (server: ReturnType<typeof backend>) => server.calls.filter((c) => c.method === 'POST');

describe('an asset import', () => {
  it('goes from a chosen file through registration to an uploaded asset', async () => {
    const server = backend();
    const { flow, draft, notices, paths } = flowOver(server);
    flow.beginImport('p1');
    await flow.chooseFile(png(), '/home/me/photo.png');
    expect(draft()).toMatchObject({ name: 'photo.png', mimeType: 'image/png', error: '' });
    const asset = await flow.register();
    expect(asset).toMatchObject({ id: 'id-2', projectId: 'p1', name: 'photo.png', size: PNG.length });
    expect(paths).toEqual(['id-2=/home/me/photo.png']);
    await flow.upload();
    expect(server.assets.get('id-2')!.state).toBe('accessible');
    expect(server.calls.find((c) => c.method === 'PUT')!.path).toBe('/media/id-2/file?version=1');
    expect(notices).toEqual(['“photo.png” is backend accessible. Review is still separate from publishing.']);
  });

  it('registers once when the first answer was lost: the retry reads the asset back', async () => {
    const server = backend();
    const { flow, draft, remembered } = flowOver(server);
    flow.beginImport('p1');
    await flow.chooseFile(png());
    server.loseNext();
    expect(await flow.register()).toMatchObject({ id: 'id-2' });
    expect(server.assets.size).toBe(1);
    expect(remembered.map((a) => a.id)).toEqual(['id-2']);
    expect(draft().asset?.id).toBe('id-2');
  });

  it('keeps the body of a try whose answer went missing, and a retry sends that same body', async () => {
    const server = backend();
    const { flow, draft } = flowOver(server);
    flow.beginImport('p1');
    await flow.chooseFile(png());
    // The answer is lost and reading back fails too: nothing shows it was made.
    const failing: Requester = async () => {
      throw new TypeError('Failed to fetch');
    };
    const offline = new ImportFlow({ ...flowDeps(flow), request: failing });
    await offline.register();
    expect(draft().registration).toBeDefined();
    expect(draft().error).toBe('Could not reach orvanta. Your file is kept; try again.');
    flow.setName('A new name');
    expect(draft().name).toBe('photo.png');
    await flow.register();
    expect(registrations(server).map((c) => (c.body as { name: string }).name)).toEqual(['photo.png']);
  });

  it.each([
    ['empty', '   '],
    ['121 code points', '😀'.repeat(121)],
  ])('refuses a name that is %s before any body is built or sent', async (_case, name) => {
    const server = backend();
    const { flow, draft } = flowOver(server);
    flow.beginImport('p1');
    flow.setName(name);
    await flow.chooseFile(png());
    flow.setName(name);
    await flow.register();
    expect(draft().error).toBe('Use an asset name of 1–120 characters.');
    expect(draft().registration).toBeUndefined();
    expect(registrations(server)).toEqual([]);
    // Mended, the name goes out as typed (trimmed), not a stale one.
    flow.setName(` ${'😀'.repeat(120)} `);
    await flow.register();
    expect(registrations(server).map((c) => (c.body as { name: string }).name)).toEqual(['😀'.repeat(120)]);
  });

  it('refuses another file when resuming an asset, and remembers the path of the same one', async () => {
    const server = backend();
    const { flow, draft, paths } = flowOver(server);
    flow.beginImport('p1');
    await flow.chooseFile(png());
    const asset = (await flow.register())!;
    flow.discardImport();
    flow.beginImport('p1', asset);
    await flow.chooseFile(png(OTHER_PNG), '/elsewhere/other.png');
    expect(draft().error).toBe('This is a different file. Select the original to resume, or import it with a new immutable identity.');
    expect(draft().file).toBeUndefined();
    await flow.chooseFile(png(PNG, 'renamed.png'), '/moved/renamed.png');
    expect(draft()).toMatchObject({ error: '', name: 'photo.png' });
    expect(paths).toContain(`${asset.id}=/moved/renamed.png`);
  });

  it.each([
    ['a text file named .png', new File(['hello world, not a picture'], 'fake.png', { type: 'image/png' }), 'Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.'],
    ['an empty file', new File([], 'empty.png'), 'Choose a nonempty file no larger than 64 MiB.'],
  ])('keeps %s out of the draft with its sentence', async (_case, file, text) => {
    const server = backend();
    const { flow, draft } = flowOver(server);
    flow.beginImport('p1');
    await flow.chooseFile(file);
    expect(draft()).toMatchObject({ error: text, busy: false });
    expect(draft().file).toBeUndefined();
  });
});

/** The dependencies a flow was made with (its private field), to make a second flow over them. */
function flowDeps(flow: ImportFlow) {
  return (flow as unknown as { deps: ConstructorParameters<typeof ImportFlow>[0] }).deps;
}

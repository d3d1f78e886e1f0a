import { describe, expect, it } from 'vitest';

import { detectMediaType, identifyMediaFile, MAX_MEDIA_BYTES, MediaFileChangedError, verifyMediaFile } from './mediaFiles';

const bytes = (...parts: Array<number[] | string>) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? Array.from(p, (c) => c.charCodeAt(0)) : p)));

const PNG = bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'rest of a picture');
const ftyp = (major: string, ...compatible: string[]) => bytes([0, 0, 0, 16 + compatible.length * 4], 'ftyp', major, [0, 0, 0, 0], ...compatible, 'moov');
// EBML header: EBMLVersion 1, then DocType.
const ebml = (docType: string) =>
  bytes([0x1a, 0x45, 0xdf, 0xa3, 0x80 | (4 + 3 + docType.length)], [0x42, 0x86, 0x81, 0x01], [0x42, 0x82, 0x80 | docType.length], docType, [0x18, 0x53, 0x80, 0x67]);

describe('media types by their bytes', () => {
  it.each([
    ['JPEG', bytes([0xff, 0xd8, 0xff, 0xe0]), 'image/jpeg'],
    ['PNG', PNG, 'image/png'],
    ['WebP', bytes('RIFF', [1, 2, 3, 4], 'WEBPVP8 '), 'image/webp'],
    ['RIFF without WEBP', bytes('RIFF', [1, 2, 3, 4], 'WAVEfmt '), undefined],
    ['MP4 (isom)', ftyp('isom', 'isom', 'avc1'), 'video/mp4'],
    ['MP4 by a compatible brand', ftyp('XAVC', 'mp42'), 'video/mp4'],
    ['QuickTime', ftyp('qt  ', 'qt  '), undefined],
    ['HEIF', ftyp('heic', 'mif1', 'heic'), undefined],
    ['AVIF', ftyp('avif', 'mif1', 'miaf'), undefined],
    ['an unknown brand', ftyp('abcd', 'efgh'), undefined],
    ['WebM', ebml('webm'), 'video/webm'],
    ['Matroska', ebml('matroska'), undefined],
    ['an EBML header without a doc type', bytes([0x1a, 0x45, 0xdf, 0xa3, 0x84, 0x42, 0x86, 0x81, 0x01]), undefined],
    ['a truncated EBML header', bytes([0x1a, 0x45, 0xdf, 0xa3]), undefined],
    ['text', bytes('hello world!'), undefined],
  ])('%s', (_, data, type) => {
    expect(detectMediaType(data)).toBe(type);
  });
});

function sized(size: number, type = ''): File {
  const file = new File([PNG], 'x.png', { type });
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

describe('identifying and verifying a file', () => {
  it.each([0, MAX_MEDIA_BYTES + 1])('a file of %d bytes is refused before it is read', async (size) => {
    await expect(identifyMediaFile(sized(size))).rejects.toThrow('Choose a nonempty file no larger than 64 MiB.');
  });

  it('the declared type must not contradict the bytes; an empty or generic one is relabelled', async () => {
    await expect(identifyMediaFile(new File([PNG], 'photo.jpg', { type: 'image/jpeg' }))).rejects.toThrow(
      'Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.',
    );
    for (const type of ['', 'application/octet-stream']) {
      const identity = await identifyMediaFile(new File([PNG], 'photo.jpg', { type, lastModified: 42 }));
      expect(identity.mimeType).toBe('image/png');
      expect(identity.file.type).toBe('image/png');
      expect(identity.file.name).toBe('photo.jpg');
      expect(identity.file.lastModified).toBe(42);
      expect(identity.sha256).toMatch(/^[0-9a-f]{64}$/);
    }
  });

  it('verifies against a record: size first, then type and digest', async () => {
    const file = new File([PNG], 'a.png', { type: 'image/png' });
    const { sha256 } = await identifyMediaFile(file);
    await expect(verifyMediaFile(file, { size: PNG.length, mimeType: 'image/png', sha256 })).resolves.toBe(file);
    await expect(verifyMediaFile(file, { size: PNG.length + 1, mimeType: 'image/png', sha256 })).rejects.toBeInstanceOf(MediaFileChangedError);
    await expect(verifyMediaFile(file, { size: PNG.length, mimeType: 'image/png', sha256: '0'.repeat(64) })).rejects.toThrow(
      'This is a different file. The saved media identity was not changed; locate the original file.',
    );
  });
});

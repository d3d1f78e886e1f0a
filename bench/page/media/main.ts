// The page's identification of a chosen media file (identifyMediaFile: its bytes read, its type
// checked by signature, its SHA-256 taken with crypto.subtle), on the file chosen in #file, or on
// the same bytes held in the page.
// hash.mjs chooses a file there and calls `window.bench` in turns with sha256sum on disk.
import { identifyMediaFile } from '../../../frontend/src/media/mediaFiles';

declare global {
  interface Window {
    bench: (inMemory: boolean) => Promise<{ identify: number; sha256: string; read: number; digest: number; size: number }>;
  }
}

const hex = (digest: ArrayBuffer) => Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');

// The chosen file's bytes held in the page, as a File made from them (what the desktop app's
// readLocalMediaFile hands over after reading a path), made once.
let held: File | undefined;

window.bench = async (inMemory) => {
  const chosen = (document.getElementById('file') as HTMLInputElement).files?.[0];
  if (chosen === undefined) throw new Error('no file was chosen');
  if (inMemory && held === undefined) held = new File([await chosen.arrayBuffer()], chosen.name, { type: chosen.type });
  const file = inMemory ? held! : chosen;
  // What choosing the file costs the page.
  let began = performance.now();
  const identity = await identifyMediaFile(file);
  const identify = performance.now() - began;
  // Its two steps apart: the bytes read from the chosen file, and the digest alone.
  began = performance.now();
  const bytes = new Uint8Array(await file.arrayBuffer());
  const read = performance.now() - began;
  began = performance.now();
  const alone = hex(await crypto.subtle.digest('SHA-256', bytes));
  const digest = performance.now() - began;
  if (alone !== identity.sha256) throw new Error('the page and crypto.subtle disagree on the digest');
  return { identify, sha256: identity.sha256, read, digest, size: file.size };
};

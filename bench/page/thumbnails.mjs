// 25 thumbnails in the Assets section in Chromium, against a real `orvanta --browser` and
// `orvanta-backend`. The media are made by Chromium itself (no image or video tool is needed):
// photo-like JPEGs of 2400 × 1600, PNGs and WebPs, and short videos recorded with MediaRecorder
// from an animated canvas (WebM, and MP4 when this Chromium records it), then registered as
// assets and uploaded through the backend's API. Two projects: 25 images, and 21 images with
// 4 videos (the page takes a still frame of each video in the page). In each round a fresh page
// shows the project's overview; a click on "Assets" to the frame after the 25th thumbnail is
// drawn (the section's script loaded, the list read, each file read from the backend by the
// page's three loaders, a video's still taken); then Overview and Assets again (the script
// held, the thumbnails made anew). The reference, in the same page right after: the same 25
// files read from the backend with the same sign-in and shown as plain <img> elements (a video
// as a plain <video> at its first frame) of the cards' size, to the frame after the last is
// drawn, all read at once, and again read three at a time as the page's loaders read them.
// Target: under 2 s.
//
//   ORVANTA_EXE=build/orvanta ORVANTA_BACKEND=build/orvanta-backend node bench/page/thumbnails.mjs [rounds]
//
// PAGE_DIST=folder measures another built page in place of the one orvanta embeds (served beside
// orvanta with its policy, as studio.mjs serves it).
import { createHash, randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { benchScope, inFreshPage, launchChromium, machineLoad, median, ms, openOverview, pageAddress, progress, ROOT } from './common.mjs';

const h = await import(pathToFileURL(join(ROOT, 'tests/e2e/harness.mjs')).href);

const TARGET_MS = 2000;
const rounds = Number(process.argv[2] ?? 5);
const COUNT = 25;
const VIDEOS = 4;
// The page's thumbnail loaders (LOADERS in frontend/src/media/thumbnails.ts).
const LOADERS = 3;

const scope = benchScope('thumbnails');
const { t } = scope;
const kb = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;

// ---- The media, made in Chromium.

/** Photo-like pictures (gradients, soft shapes, grain) and short recorded videos, as base64. */
async function makeMedia({ images, videos }) {
  const picture = async ({ width, height, type, quality, seed }) => {
    let s = seed;
    const rand = () => ((s = (s * 48271) % 2147483647) / 2147483647);
    const canvas = new OffscreenCanvas(width, height);
    const g = canvas.getContext('2d');
    const sky = g.createLinearGradient(0, 0, width * rand(), height);
    sky.addColorStop(0, `hsl(${360 * rand()} 60% 70%)`);
    sky.addColorStop(1, `hsl(${360 * rand()} 50% 30%)`);
    g.fillStyle = sky;
    g.fillRect(0, 0, width, height);
    for (let i = 0; i < 120; i++) {
      const x = width * rand();
      const y = height * rand();
      const r = (width / 6) * rand();
      const blob = g.createRadialGradient(x, y, 0, x, y, r);
      blob.addColorStop(0, `hsl(${360 * rand()} 70% ${30 + 50 * rand()}% / 0.8)`);
      blob.addColorStop(1, 'hsl(0 0% 50% / 0)');
      g.fillStyle = blob;
      g.fillRect(x - r, y - r, 2 * r, 2 * r);
    }
    // Grain, as a camera's sensor leaves it: what makes a photo's file large.
    const pixels = g.getImageData(0, 0, width, height);
    for (let i = 0; i < pixels.data.length; i += 4) {
      const n = (rand() - 0.5) * 24;
      pixels.data[i] += n;
      pixels.data[i + 1] += n;
      pixels.data[i + 2] += n;
    }
    g.putImageData(pixels, 0, 0);
    return canvas.convertToBlob({ type, quality });
  };
  const video = async ({ width, height, mimeType, seconds, seed }) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext('2d');
    const stream = canvas.captureStream(30);
    const recorder = new MediaRecorder(stream, { mimeType, videoBitsPerSecond: 2_000_000 });
    const parts = [];
    recorder.ondataavailable = (e) => parts.push(e.data);
    const stopped = new Promise((resolve) => (recorder.onstop = resolve));
    recorder.start(250);
    const began = performance.now();
    await new Promise((done) => {
      const draw = () => {
        const at = (performance.now() - began) / 1000;
        g.fillStyle = `hsl(${(seed * 40 + at * 90) % 360} 60% 45%)`;
        g.fillRect(0, 0, width, height);
        g.fillStyle = 'white';
        g.beginPath();
        g.arc(width * (0.2 + 0.6 * (at / seconds)), height / 2, height / 5, 0, 2 * Math.PI);
        g.fill();
        g.font = `${height / 8}px sans-serif`;
        g.fillText(`clip ${seed} · ${at.toFixed(1)} s`, 40, height - 60);
        if (at < seconds) requestAnimationFrame(draw);
        else done();
      };
      draw();
    });
    recorder.stop();
    await stopped;
    return new Blob(parts, { type: mimeType.split(';')[0] });
  };
  const base64 = async (blob) => {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const made = [];
  for (const spec of images) made.push({ ...spec, data: await base64(await picture(spec)) });
  // MP4 when this Chromium records it; WebM always. One at a time, each checked to play: a
  // recording made while the machine is busy can come out empty, and is made again.
  const mp4 = ['video/mp4;codecs=avc1.42E01F', 'video/mp4;codecs=avc1', 'video/mp4'].find((type) => MediaRecorder.isTypeSupported(type));
  const webm = ['video/webm;codecs=vp8', 'video/webm;codecs=vp9'].find((type) => MediaRecorder.isTypeSupported(type));
  const plays = (blob) =>
    new Promise((resolve) => {
      const element = document.createElement('video');
      element.muted = true;
      element.onloadeddata = () => resolve(element.videoWidth > 0);
      element.onerror = () => resolve(false);
      setTimeout(() => resolve(false), 10_000);
      element.src = URL.createObjectURL(blob);
    });
  const clips = [];
  for (let i = 0; i < videos; i++) {
    const mimeType = i % 2 === 1 && mp4 !== undefined ? mp4 : webm;
    const spec = { width: 1280, height: 720, mimeType, seconds: 2, seed: i + 1 };
    for (let attempt = 1; ; attempt++) {
      const blob = await video(spec);
      if (await plays(blob)) {
        clips.push({ ...spec, type: mimeType.split(';')[0], data: await base64(blob) });
        break;
      }
      if (attempt === 3) throw new Error(`three recordings of ${mimeType} did not play`);
    }
  }
  return [...made, ...clips];
}

const EXT = { 'image/jpeg': 'jpg', 'image/png': 'png', 'image/webp': 'webp', 'video/mp4': 'mp4', 'video/webm': 'webm' };

function imageSpecs(count, seed) {
  return Array.from({ length: count }, (_, i) => {
    if (i % 8 === 3) return { width: 1200, height: 900, type: 'image/png', seed: seed + i };
    if (i % 8 === 6) return { width: 1600, height: 1200, type: 'image/webp', quality: 0.85, seed: seed + i };
    return { width: 2400, height: 1600, type: 'image/jpeg', quality: 0.85, seed: seed + i };
  });
}

async function accountCall(session, method, path, body, { raw, type } = {}) {
  const response = await fetch(`${h.API}${path}`, {
    method,
    headers: { 'Content-Type': type ?? 'application/json', Authorization: `Bearer ${session.accessToken}` },
    body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
  });
  const text = await response.text();
  if (response.status >= 300) throw new Error(`${method} ${path} answered ${response.status}: ${text}`);
  return text === '' ? null : JSON.parse(text);
}

/** Registers each file as an asset of the project and uploads it; the ids in the list's order. */
async function upload(session, projectId, media) {
  const ids = [];
  for (const [i, m] of media.entries()) {
    const bytes = Buffer.from(m.data, 'base64');
    const name = `${m.type.startsWith('video/') ? 'clip' : 'photo'}-${String(i + 1).padStart(2, '0')}.${EXT[m.type]}`;
    const asset = await accountCall(session, 'POST', `/projects/${projectId}/assets`, {
      id: randomUUID(),
      originalName: name,
      name,
      mimeType: m.type,
      size: bytes.length,
      sha256: createHash('sha256').update(bytes).digest('hex'),
    });
    const stored = await accountCall(session, 'PUT', `/media/${asset.id}/file?version=${asset.mediaVersion ?? asset.version}`, undefined, { raw: bytes, type: m.type });
    if (stored.state !== 'accessible') throw new Error(`the upload of ${name} left it ${stored.state}`);
    ids.push(asset.id);
  }
  return ids;
}

// ---- In the page.

// Resolves once `count` asset cards each show their thumbnail, decoded: the times of the click,
// of the cards' first showing, of the last thumbnail's load and of the frame after it.
function armThumbnails(count) {
  window.__thumbs = new Promise((resolve) => {
    let clicked = null;
    let cards = null;
    let firstThumb = null;
    let settling = false;
    addEventListener('click', () => (clicked = performance.now()), { capture: true, once: true });
    const check = () => {
      if (clicked === null || settling) return;
      const list = document.querySelectorAll('[data-asset-card]');
      if (cards === null && list.length >= count) cards = performance.now();
      const images = [...document.querySelectorAll('[data-asset-card] img')];
      if (firstThumb === null && images.some((img) => img.complete && img.naturalWidth > 0)) firstThumb = performance.now();
      if (images.length < count || !images.every((img) => img.complete && img.naturalWidth > 0)) return;
      settling = true;
      const last = performance.now();
      Promise.all(images.map((img) => img.decode())).then(() =>
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            observer.disconnect();
            resolve({ clicked, cards, firstThumb, last, painted: performance.now(), videos: document.querySelectorAll('[data-asset-card] img + span').length });
          };
          channel.port2.postMessage(0);
        }),
      );
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    document.addEventListener('load', check, { capture: true });
    setTimeout(() => {
      observer.disconnect();
      const without = [...document.querySelectorAll('[data-asset-card]')].filter((card) => card.querySelector('img') === null);
      resolve({ missing: `${count - without.length} of ${count} thumbnails (none for ${without.map((card) => card.getAttribute('aria-label')).join(', ')})` });
    }, 60_000);
  });
}

// The same files read from the backend with the page's sign-in and shown as plain elements of
// the cards' size over the page: an image as <img>, a video as <video> at its first frame.
async function plainElements([api, token, files, atOnce]) {
  const began = performance.now();
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;inset:0;z-index:9999;background:white;display:grid;grid-template-columns:repeat(5,200px);gap:12px;padding:12px;overflow:auto';
  document.body.append(box);
  const urls = [];
  try {
    let next = 0;
    const show = async ({ id, video }) => {
      const answer = await fetch(`${api}/media/${id}/file`, { headers: { Authorization: `Bearer ${token}` } });
      if (!answer.ok) throw new Error(`reading ${id} answered ${answer.status}`);
      const url = URL.createObjectURL(await answer.blob());
      urls.push(url);
      const element = document.createElement(video ? 'video' : 'img');
      element.style.cssText = 'width:200px;aspect-ratio:4/3;object-fit:cover';
      box.append(element);
      if (video) {
        element.muted = true;
        element.preload = 'auto';
        const loaded = new Promise((resolve, reject) => {
          element.onloadeddata = resolve;
          element.onerror = () => reject(new Error(`the video ${id} did not load`));
        });
        element.src = url;
        await loaded;
      } else {
        element.src = url;
        await element.decode();
      }
    };
    await Promise.all(
      Array.from({ length: atOnce }, async () => {
        while (next < files.length) await show(files[next++]);
      }),
    );
    const last = performance.now();
    await new Promise((resolve) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(0);
      }),
    );
    return { last: last - began, painted: performance.now() - began };
  } finally {
    box.remove();
    for (const url of urls) URL.revokeObjectURL(url);
  }
}


async function main() {
  const loadBefore = machineLoad();
  const browser = await launchChromium();
  t.after(() => browser.close());

  progress('making the media in Chromium');
  const maker = await browser.newPage();
  const sets = [
    { name: `${COUNT} images`, project: 'Juniper Photos', media: await maker.evaluate(makeMedia, { images: imageSpecs(COUNT, 101), videos: 0 }) },
  ];
  const mixed = await maker.evaluate(makeMedia, { images: imageSpecs(COUNT - VIDEOS, 201), videos: VIDEOS });
  const videoTypes = mixed.filter((m) => m.type.startsWith('video/')).map((m) => m.type);
  sets.push({ name: `${COUNT - VIDEOS} images and ${VIDEOS} videos (${videoTypes.join(', ')})`, project: 'Juniper Clips', media: mixed });
  await maker.close();

  await h.startBackend(t);
  const session = await h.accountSession('bench@example.com', 'correct horse battery');
  for (const set of sets) {
    progress(`uploading ${set.name}`);
    set.projectId = (await accountCall(session, 'POST', '/projects', { name: set.project })).id;
    set.ids = await upload(session, set.projectId, set.media);
    set.bytes = set.media.reduce((sum, m) => sum + Buffer.from(m.data, 'base64').length, 0);
    set.results = { first: [], again: [], cards: [], firstThumb: [], reference: [], referenceLoaders: [] };
  }
  const orvanta = await h.startOrvanta(t, { files: { 'session.json': { session } } });
  const address = await pageAddress(t, orvanta, h.API, 'thumbnails');

  for (let round = 0; round < rounds; round++) {
    progress(`round ${round + 1} of ${rounds}`);
    for (const set of round % 2 === 0 ? sets : [...sets].reverse()) {
      await inFreshPage(browser, { name: 'thumbnails' }, async (page) => {
        page.on('console', (m) => {
          if (m.type() === 'error') console.error(`page console: ${m.text()}`);
        });
        const section = await openOverview(page, address, set.project);
        const open = async () => {
          await page.evaluate(armThumbnails, COUNT);
          await section('Assets').click();
          const got = await page.evaluate(() => window.__thumbs);
          if (got.missing !== undefined) throw new Error(`${set.name}: not drawn within 60 s: ${got.missing}`);
          return got;
        };
        const first = await open();
        set.results.first.push(first.painted - first.clicked);
        set.results.cards.push(first.cards - first.clicked);
        set.results.firstThumb.push(first.firstThumb - first.clicked);
        set.videos = first.videos;
        await section('Overview').click();
        await page.getByRole('heading', { name: 'Overview', exact: true }).first().waitFor();
        const again = await open();
        set.results.again.push(again.painted - again.clicked);
        const files = set.ids.map((id, i) => ({ id, video: set.media[i].type.startsWith('video/') }));
        // All at once, and three at a time as the page's loaders read them, in turns.
        const order = round % 2 === 0 ? [COUNT, LOADERS] : [LOADERS, COUNT];
        for (const atOnce of order) {
          const plain = await page.evaluate(plainElements, [h.API, session.accessToken, files, atOnce]);
          set.results[atOnce === COUNT ? 'reference' : 'referenceLoaders'].push(plain.painted);
        }
      });
    }
  }

  console.log(`${COUNT} thumbnails in Assets, ${rounds} rounds, a fresh page each (load ${loadBefore} at the start, ${machineLoad()} at the end)`);
  const line = (label, values) => `    ${label.padEnd(52)} median ${ms(median(values)).padStart(9)}  worst ${ms(Math.max(...values)).padStart(9)}  (${values.map((v) => v.toFixed(0)).join(', ')})`;
  let worst = 0;
  for (const set of sets) {
    const r = set.results;
    console.log(`  ${set.name}, ${kb(set.bytes)} in all (${set.videos} shown with a length)`);
    console.log(line('click on Assets to the last thumbnail drawn', r.first));
    console.log(line('  of which to the 25 cards shown', r.cards));
    console.log(line('  of which to the first thumbnail drawn', r.firstThumb));
    console.log(line('again (Overview, then Assets)', r.again));
    console.log(line('reference: the same files as plain elements', r.reference));
    console.log(line(`  the same, ${LOADERS} files read at a time`, r.referenceLoaders));
    const ratio = (of, to) => (median(of) / median(to)).toFixed(2);
    console.log(`    ratio ${ratio(r.first, r.reference)}× (again ${ratio(r.again, r.reference)}×); to the plain elements read ${LOADERS} at a time ${ratio(r.first, r.referenceLoaders)}×`);
    worst = Math.max(worst, median(r.first), median(r.again));
  }
  console.log(`slowest median ${ms(worst)}; target under ${TARGET_MS} ms: ${worst < TARGET_MS ? 'within' : 'OVER'}`);
}

await scope.run(main);

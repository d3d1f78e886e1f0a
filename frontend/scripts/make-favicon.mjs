// Packs the application icon into favicon.ico at the sizes browsers ask for. Plain Node (zlib
// only), so it runs wherever the page builds:
//   node scripts/make-favicon.mjs <icon.png> <favicon.ico>
// The output is committed under public/; run this again only when the icon changes.
import { readFileSync, writeFileSync } from 'node:fs';
import { deflateSync, inflateSync } from 'node:zlib';

// Up to 64 pixels: what tabs, bookmarks and address bars show, at twice the density at most. A
// browser decodes every size the file holds as the page loads, on the page's own thread, and a
// 256-pixel one cost that thread more than all the others together.
const SIZES = [16, 24, 32, 48, 64];
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Reads an 8-bit RGBA, non-interlaced PNG (what the icon is) into its pixels.
function decodePng(file) {
  if (!file.subarray(0, 8).equals(PNG_SIGNATURE)) throw new Error('not a PNG file');
  let offset = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (offset < file.length) {
    const length = file.readUInt32BE(offset);
    const type = file.toString('latin1', offset + 4, offset + 8);
    const data = file.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const [depth, colour, , , interlace] = data.subarray(8, 13);
      if (depth !== 8 || colour !== 6 || interlace !== 0) {
        throw new Error('only 8-bit RGBA non-interlaced PNGs are read');
      }
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      break;
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const pixels = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? out[i - 4] : 0;
      const b = up[i];
      const c = i >= 4 ? up[i - 4] : 0;
      let predictor;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) >> 1; break;
        case 4: {
          const p = a + b - c;
          const pa = Math.abs(p - a);
          const pb = Math.abs(p - b);
          const pc = Math.abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`unknown PNG filter ${filter}`);
      }
      out[i] = (line[i] + predictor) & 0xff;
    }
  }
  return { width, height, pixels };
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng({ width, height, pixels }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const stride = width * 4;
  const raw = Buffer.alloc(height * (stride + 1));
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0;
    raw.set(pixels.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
  }
  return Buffer.concat([
    PNG_SIGNATURE,
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Weights of a tent filter from `source` samples onto `target` samples; widened when shrinking
// so every source pixel counts (area-like), plain linear interpolation when growing.
function weights(source, target) {
  const scale = source / target;
  const support = Math.max(scale, 1);
  const result = [];
  for (let o = 0; o < target; o++) {
    const centre = (o + 0.5) * scale - 0.5;
    const taps = [];
    let total = 0;
    for (let i = Math.floor(centre - support); i <= Math.ceil(centre + support); i++) {
      const w = 1 - Math.abs(i - centre) / support;
      if (w <= 0) continue;
      taps.push([Math.min(source - 1, Math.max(0, i)), w]);
      total += w;
    }
    result.push(taps.map(([i, w]) => [i, w / total]));
  }
  return result;
}

// Resizes in premultiplied alpha, so transparent pixels don't bleed their colour into edges.
function resize({ width, height, pixels }, size) {
  const pre = new Float64Array(width * height * 4);
  for (let p = 0; p < width * height; p++) {
    const alpha = pixels[p * 4 + 3] / 255;
    for (let k = 0; k < 3; k++) pre[p * 4 + k] = pixels[p * 4 + k] * alpha;
    pre[p * 4 + 3] = pixels[p * 4 + 3];
  }
  const across = weights(width, size);
  const down = weights(height, size);
  const rows = new Float64Array(size * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < size; x++) {
      for (const [sx, w] of across[x]) {
        for (let k = 0; k < 4; k++) rows[(y * size + x) * 4 + k] += pre[(y * width + sx) * 4 + k] * w;
      }
    }
  }
  const out = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const acc = [0, 0, 0, 0];
      for (const [sy, w] of down[y]) {
        for (let k = 0; k < 4; k++) acc[k] += rows[(sy * size + x) * 4 + k] * w;
      }
      const alpha = acc[3];
      const at = (y * size + x) * 4;
      for (let k = 0; k < 3; k++) {
        out[at + k] = alpha > 0 ? Math.max(0, Math.min(255, Math.round((acc[k] * 255) / alpha))) : 0;
      }
      out[at + 3] = Math.max(0, Math.min(255, Math.round(alpha)));
    }
  }
  return { width: size, height: size, pixels: out };
}

function packIco(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, png }, n) => {
    const entry = 6 + 16 * n;
    header.writeUInt8(size >= 256 ? 0 : size, entry); // 0 stands for 256
    header.writeUInt8(size >= 256 ? 0 : size, entry + 1);
    header.writeUInt8(0, entry + 2); // no palette
    header.writeUInt8(0, entry + 3);
    header.writeUInt16LE(1, entry + 4); // planes
    header.writeUInt16LE(32, entry + 6); // bits per pixel
    header.writeUInt32LE(png.length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map(({ png }) => png)]);
}

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error('usage: node scripts/make-favicon.mjs <icon.png> <favicon.ico>');
  process.exit(2);
}
const icon = decodePng(readFileSync(input));
const ico = packIco(SIZES.map((size) => ({ size, png: encodePng(resize(icon, size)) })));
writeFileSync(output, ico);
console.log(`${output}: ${SIZES.join(', ')} pixels, ${ico.length} bytes`);

'use strict';
// The screenshot reader the page suites use to assert what a shot shows: images written here
// with every PNG row filter, in both colour types the browser writes, read back pixel for pixel.
const test = require('node:test');
const assert = require('node:assert');
const zlib = require('node:zlib');
const { decodePng, countNear } = require('./support/png.js');
const { table } = require('./support/table.js');

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  // The reader does not check the CRC, so it is left zero.
  return Buffer.concat([len, Buffer.from(type, 'ascii'), data, Buffer.alloc(4)]);
}

// The encoder's side of each filter, from the unfiltered bytes of this row and the row above.
function filterRow(f, row, above, bpp) {
  const out = Buffer.alloc(row.length);
  for (let i = 0; i < row.length; i++) {
    const a = i >= bpp ? row[i - bpp] : 0;
    const b = above ? above[i] : 0;
    const c = above && i >= bpp ? above[i - bpp] : 0;
    let p = 0;
    if (f === 1) p = a;
    else if (f === 2) p = b;
    else if (f === 3) p = Math.floor((a + b) / 2);
    else if (f === 4) {
      const q = a + b - c, pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c);
      p = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    }
    out[i] = (row[i] - p) & 0xff;
  }
  return out;
}

// pixels: rows of [r, g, b, a]; filters: one filter per row.
function encode(pixels, colour, filters, depth) {
  const bpp = colour === 6 ? 4 : 3;
  const rows = pixels.map((r) => Buffer.from(r.flatMap((p) => p.slice(0, bpp))));
  const raw = Buffer.concat(rows.map((r, y) => Buffer.concat([Buffer.from([filters[y]]), filterRow(filters[y], r, rows[y - 1], bpp)])));
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(pixels[0].length, 0);
  ihdr.writeUInt32BE(pixels.length, 4);
  ihdr[8] = depth || 8;
  ihdr[9] = colour;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// 7 x 5 pixels whose neighbours differ in every channel, with wrap-arounds past 255, so that a
// filter predicting from the wrong neighbour gives a wrong byte.
const W = 7, H = 5;
const PIXELS = Array.from({ length: H }, (_, y) => Array.from({ length: W }, (_, x) =>
  [(x * 53 + y * 97 + 11) & 0xff, (x * 191 + y * 29 + 200) & 0xff, (x * 7 + y * 151 + 90) & 0xff, (x * 37 + y * 61 + 128) & 0xff]));

test('every row filter decodes to the pixels it encoded, with and without alpha', () => {
  const cases = [];
  for (const colour of [2, 6]) {
    for (const f of [0, 1, 2, 3, 4]) cases.push({ name: 'colour ' + colour + ', filter ' + f, input: { colour, filters: Array(H).fill(f) } });
    cases.push({ name: 'colour ' + colour + ', a different filter per row', input: { colour, filters: [4, 3, 2, 1, 0] } });
  }
  for (const k of cases) k.want = PIXELS.map((r) => r.map((p) => (k.input.colour === 6 ? p : p.slice(0, 3).concat(255))));
  table(cases, ({ colour, filters }) => {
    const img = decodePng(encode(PIXELS, colour, filters));
    assert.deepStrictEqual([img.width, img.height], [W, H]);
    return Array.from({ length: H }, (_, y) => Array.from({ length: W }, (_, x) => img.pixel(x + 0.5, y + 0.25)));
  });
});

test('what the reader cannot read fails by name', () => {
  table([
    { name: 'not a PNG', input: () => decodePng(Buffer.from('GIF89a and more')), want: 'threw not a PNG file' },
    { name: '16-bit depth', input: () => decodePng(encode(PIXELS, 6, Array(H).fill(0), 16)), want: 'threw unsupported PNG: depth 16, colour type 6, interlace 0' },
    { name: 'a pixel outside the image', input: () => decodePng(encode(PIXELS, 2, Array(H).fill(0))).pixel(W, 0), want: 'threw pixel 7,0 is outside the 7 x 5 image' }
  ], (run) => run());
});

test('countNear counts the pixels of a box within the distance of a colour, edges as the box rounds them', () => {
  // 4 x 3: red everywhere but a blue column at x = 2 and one near-red pixel at 0,0.
  const RED = [200, 10, 10, 255], BLUE = [10, 10, 200, 255];
  const px = Array.from({ length: 3 }, (_, y) => Array.from({ length: 4 }, (_, x) => (x === 2 ? BLUE : (x === 0 && y === 0 ? [190, 20, 10, 255] : RED))));
  const img = decodePng(encode(px, 6, [0, 1, 2]));
  table([
    { name: 'the whole image, exact', input: [{ left: 0, top: 0, right: 4, bottom: 3 }, RED, 0], want: 8 },
    { name: 'the whole image, within 10', input: [{ left: 0, top: 0, right: 4, bottom: 3 }, RED, 10], want: 9 },
    { name: 'the blue column', input: [{ left: 0, top: 0, right: 4, bottom: 3 }, BLUE, 0], want: 3 },
    { name: 'fractional edges keep only whole pixels inside', input: [{ left: 1.5, top: 0.5, right: 3.9, bottom: 3 }, BLUE, 0], want: 2 },
    { name: 'an empty box', input: [{ left: 1, top: 1, right: 1, bottom: 3 }, RED, 255], want: 0 },
    { name: 'a box past the image', input: [{ left: 3, top: 0, right: 6, bottom: 1 }, RED, 0], want: 'threw pixel 4,0 is outside the 4 x 3 image' }
  ], ([box, rgb, dist]) => countNear(img, box, rgb, dist));
});

'use strict';
// Reads back the pixels of a screenshot the browser wrote, so a test can assert what a shot
// shows. Handles what Chromium writes: 8-bit truecolour, with or without alpha, not interlaced.
//
//   const img = readPng(file);         // or decodePng(buffer)
//   img.pixel(x, y) -> [r, g, b, a]
//   countNear(img, box, rgb, dist) -> how many pixels of box show the colour rgb
const fs = require('node:fs');
const zlib = require('node:zlib');

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

function decodePng(buf) {
  if (buf.length < 8 || !buf.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG file');
  let header = null;
  const idat = [];
  for (let off = 8; off + 8 <= buf.length;) {
    const len = buf.readUInt32BE(off);
    const type = buf.toString('ascii', off + 4, off + 8);
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') {
      header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colour: data[9], interlace: data[12] };
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      break;
    }
    off += 12 + len;
  }
  if (!header) throw new Error('PNG without a header');
  const channels = { 2: 3, 6: 4 }[header.colour];
  if (header.depth !== 8 || !channels || header.interlace !== 0) {
    throw new Error('unsupported PNG: depth ' + header.depth + ', colour type ' + header.colour + ', interlace ' + header.interlace);
  }
  const { width, height } = header;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  // Each row starts with its filter byte; every filter predicts from the decoded row above and
  // the decoded pixel to the left.
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    const row = y * stride;
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[row + i - channels] : 0;
      const b = y > 0 ? out[row - stride + i] : 0;
      const c = (y > 0 && i >= channels) ? out[row - stride + i - channels] : 0;
      let predict;
      switch (filter) {
        case 0: predict = 0; break;
        case 1: predict = a; break;
        case 2: predict = b; break;
        case 3: predict = (a + b) >> 1; break;
        case 4: predict = paeth(a, b, c); break;
        default: throw new Error('bad PNG row filter ' + filter + ' in row ' + y);
      }
      out[row + i] = (raw[src + i] + predict) & 0xff;
    }
  }
  return {
    width,
    height,
    pixel(x, y) {
      const px = Math.floor(x), py = Math.floor(y);
      if (px < 0 || py < 0 || px >= width || py >= height) throw new Error('pixel ' + px + ',' + py + ' is outside the ' + width + ' x ' + height + ' image');
      const at = py * stride + px * channels;
      return [out[at], out[at + 1], out[at + 2], channels === 4 ? out[at + 3] : 255];
    }
  };
}

function readPng(file) {
  return decodePng(fs.readFileSync(file));
}

// Pixels inside box ({ left, top, right, bottom }, CSS pixels at scale 1) within dist of the
// colour rgb in every channel. A box reaching past the image fails as pixel() does.
function countNear(img, box, rgb, dist) {
  let n = 0;
  for (let y = Math.ceil(box.top); y < Math.floor(box.bottom); y++) {
    for (let x = Math.ceil(box.left); x < Math.floor(box.right); x++) {
      const p = img.pixel(x, y);
      if (Math.abs(p[0] - rgb[0]) <= dist && Math.abs(p[1] - rgb[1]) <= dist && Math.abs(p[2] - rgb[2]) <= dist) n++;
    }
  }
  return n;
}

module.exports = { decodePng, readPng, countNear };

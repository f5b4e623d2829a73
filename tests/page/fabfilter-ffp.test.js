'use strict';
// The band-list operations that the correction builder calls, and the ".ffp" preset writer and
// reader: exact float32 values at exact offsets, the read-back, and input the reader must refuse.
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { plainDeep: plain, table } = require('./support/table.js');

const ctx = loadScripts(['ui/js/fabfilter-ffp.js']);
const FFP = ctx.OstrelFFP;

const PRESET_BYTES = 1348;
const EMPTY_SLOT = [0, 1, Math.fround(Math.log2(1000)), 0, 0, 1, 1, 0.5, 0, 1, 2, 1, 0];
const GLOBALS = [0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, -1, 1, 2, 2, 3, 0, 1, 1, 2, 0, 0];

function floatsAt(bytes, offset, count) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = [];
  for (let i = 0; i < count; i++) out.push(view.getFloat32(offset + i * 4, true));
  return out;
}

const slotOf = (bytes, i) => floatsAt(bytes, 12 + 52 * i, 13);
const globalsOf = (bytes) => floatsAt(bytes, 1260, 22);

function bell(freqHz, gainDb, q, stereo) {
  return { freqHz, gainDb, q, type: 'bell', stereo: stereo || 'stereo' };
}

test('OstrelFFP publishes its members in order', () => {
  assert.deepStrictEqual(Object.keys(FFP), [
    'buildProQ3', 'decodeProQ3', 'correctionBands', 'tonalBands', 'capBands', 'preferCuts',
    'qEncode', 'qDecode', 'TYPE', 'PLACE', 'NBANDS'
  ]);
  assert.strictEqual(FFP.NBANDS, 24);
  assert.deepStrictEqual(plain(FFP.TYPE), {
    bell: 0, lowshelf: 1, lowcut: 2, highshelf: 3, highcut: 4, notch: 5, bandpass: 6, tiltshelf: 7, flattilt: 8
  });
  assert.deepStrictEqual(plain(FFP.PLACE), { left: 0, right: 1, stereo: 2 });
});

test('correctionBands turns booms into cuts: split, stereo, clamps and minimum move', () => {
  table([
    { name: 'equal sides give one stereo cut', input: [[{ freqHz: 45, boostDbL: 8.5, boostDbR: 8.5 }]],
      want: [bell(45, -8.5, 4)] },
    { name: 'a split above tolerance gives a left and a right cut', input: [[{ freqHz: 96, boostDbL: 5.5, boostDbR: 3.0 }]],
      want: [bell(96, -5.5, 4, 'left'), bell(96, -3, 4, 'right')] },
    { name: 'exactly the split tolerance gives one stereo cut at the mean', input: [[{ freqHz: 60, boostDbL: 3.5, boostDbR: 3.0 }]],
      want: [bell(60, -3.25, 4)] },
    { name: 'boostDb serves a side without its own value', input: [[{ freqHz: 60, boostDb: 6, boostDbR: 2 }]],
      want: [bell(60, -6, 4, 'left'), bell(60, -2, 4, 'right')] },
    { name: 'a null side reads boostDb', input: [[{ freqHz: 60, boostDbL: null, boostDb: 4 }]],
      want: [bell(60, -4, 4)] },
    { name: 'a +40 dB boom is cut to -30', input: [[{ freqHz: 50, boostDb: 40 }]],
      want: [bell(50, -30, 4)] },
    { name: 'a dip in the boom list makes nothing without boosts', input: [[{ freqHz: 50, boostDb: -6 }], { maxBoostDb: 0 }],
      want: [] },
    { name: 'a dip in the boom list boosts up to maxBoostDb', input: [[{ freqHz: 50, boostDb: -9 }], { maxBoostDb: 6 }],
      want: [bell(50, 6, 4)] },
    { name: 'below the minimum move nothing is made', input: [[{ freqHz: 50, boostDb: 0.49 }]], want: [] },
    { name: 'the minimum move is judged before rounding', input: [[{ freqHz: 50, boostDb: 0.499 }], { minMoveDb: 0.4995 }],
      want: [] },
    { name: 'a split side under the minimum is dropped', input: [[{ freqHz: 210, boostDbL: 2.5, boostDbR: 0 }], { maxBoostDb: 0, splitTolDb: 0.25 }],
      want: [bell(210, -2.5, 4, 'left')] },
    { name: 'within a 0.25 split tolerance +0.2/0 is a 0.1 stereo move, under the minimum', input: [[{ freqHz: 210, boostDbL: 0.2, boostDbR: 0 }], { splitTolDb: 0.25 }],
      want: [] },
    { name: 'qFn replaces q and is rounded to two decimals', input: [[{ freqHz: 50, boostDb: 6, q: 2.125 }], { q: 9, qFn: (e) => e.q }],
      want: [bell(50, -6, 2.13)] },
    { name: 'the q option serves when there is no qFn; null options take defaults', input: [[{ freqHz: 50, boostDb: 6 }], { q: 2.5, maxCutDb: null, minMoveDb: null }],
      want: [bell(50, -6, 2.5)] },
    { name: 'gains round the exact stored value, a half away from zero', input: [[{ freqHz: 50, boostDb: 2.125 }, { freqHz: 60, boostDb: 0.155 }], { minMoveDb: 0.1 }],
      want: [bell(50, -2.13, 4), bell(60, -0.15, 4)] },
    { name: 'the result is capped and ordered by frequency', input: [[{ freqHz: 200, boostDb: 3 }, { freqHz: 40, boostDb: 5 }]],
      want: [bell(40, -5, 4), bell(200, -3, 4)] }
  ], ([list, opts]) => FFP.correctionBands(list, opts));
});

test('correctionBands and tonalBands skip entries that hold no measurement', () => {
  const hostile = [null, 5, 'x', [], { boostDb: 6 }, { freqHz: '45', boostDb: 6 }, { freqHz: -45, boostDb: 6 },
    { freqHz: NaN, boostDb: 6 }, { freqHz: 0, boostDb: 6 }, { freqHz: 70, boostDbL: 'loud', boostDbR: 'loud', boostDb: 6 }];
  table([
    { name: 'booms', input: ['correctionBands', hostile], want: [] },
    { name: 'a good boom among them survives', input: ['correctionBands', hostile.concat([{ freqHz: 45, boostDb: 6 }])],
      want: [bell(45, -6, 4)] },
    { name: 'tonal ranges', input: ['tonalBands', [null, { offsetDb: 3 }, { freqHz: 'x', offsetDb: 3 }, { freqHz: 1000, offsetDb: '3' }]],
      want: [] },
    { name: 'a missing list', input: ['correctionBands', undefined], want: [] }
  ], ([fn, list]) => FFP[fn](list));
});

test('tonalBands makes Q 1 bells from ranges at or above the minimum frequency', () => {
  table([
    { name: 'below 315 Hz is skipped, 315 Hz is kept', input: [[{ freqHz: 314.9, offsetDb: 3 }, { freqHz: 315, offsetDb: 3 }]],
      want: [bell(315, -3, 1)] },
    { name: 'cuts stop at -12 dB', input: [[{ freqHz: 1000, offsetDb: 20 }]], want: [bell(1000, -12, 1)] },
    { name: 'a quiet range is boosted up to 6 dB by default', input: [[{ freqHz: 1000, offsetDb: -9 }]], want: [bell(1000, 6, 1)] },
    { name: 'no boost when maxBoostDb is 0', input: [[{ freqHz: 1000, offsetDb: -3 }], { maxBoostDb: 0 }], want: [] },
    { name: 'under 1 dB nothing; exactly 1 dB a band', input: [[{ freqHz: 1000, offsetDb: 0.9 }, { freqHz: 2000, offsetDb: 1.0 }]],
      want: [bell(2000, -1, 1)] },
    { name: 'list order is kept, not sorted', input: [[{ freqHz: 8000, offsetDb: 2 }, { freqHz: 600, offsetDb: 2 }], { minFreqHz: 500, q: 0.7 }],
      want: [bell(8000, -2, 0.7), bell(600, -2, 0.7)] }
  ], ([list, opts]) => FFP.tonalBands(list, opts));
});

test('capBands keeps the 24 largest moves, earlier bands winning ties, ordered by frequency', () => {
  // Thirty bands: gains -1 .. -30 at descending frequencies, so the largest are the lowest.
  const thirty = [];
  for (let i = 1; i <= 30; i++) thirty.push(bell(1000 - i * 10, -i, 1));
  const capped = plain(FFP.capBands(thirty));
  assert.deepStrictEqual(capped.map((b) => b.gainDb), [-30, -29, -28, -27, -26, -25, -24, -23, -22, -21, -20, -19,
    -18, -17, -16, -15, -14, -13, -12, -11, -10, -9, -8, -7]);

  // 23 large bands, then two tied at the 24th place: the earlier one stays.
  const tie = [];
  for (let i = 0; i < 23; i++) tie.push(bell(100 + i, -10, 1));
  tie.push(bell(5000, 2, 1, 'left'), bell(4000, -2, 1, 'right'));
  const kept = plain(FFP.capBands(tie));
  assert.strictEqual(kept.length, 24);
  assert.deepStrictEqual(kept[23], bell(5000, 2, 1, 'left'));

  table([
    { name: 'one frequency: decreasing |gain|, list order where equal',
      input: [bell(96, -2, 1, 'right'), bell(96, -4, 1, 'left'), bell(50, 3, 1), bell(96, 4, 1)],
      want: [bell(50, 3, 1), bell(96, -4, 1, 'left'), bell(96, 4, 1), bell(96, -2, 1, 'right')] },
    { name: 'an empty list', input: [], want: [] },
    { name: 'not a list', input: null, want: [] }
  ], (list) => FFP.capBands(list));
});

test('qEncode and qDecode map Q logarithmically onto 0..1 and back', () => {
  table([
    { name: 'Q 1', input: 1, want: 0.5 },
    { name: 'Q 10', input: 10, want: 0.812098175 },
    { name: 'Q 0.1', input: 0.1, want: 0.5 - 0.312098175 }
  ], (q) => FFP.qEncode(q));
  assert.ok(Math.abs(FFP.qEncode(40) - 1) < 1e-9, 'Q 40 encodes to 1: ' + FFP.qEncode(40));
  assert.ok(Math.abs(FFP.qEncode(1 / 40)) < 1e-9, 'Q 1/40 encodes to 0: ' + FFP.qEncode(1 / 40));
  assert.strictEqual(FFP.qDecode(0.5), 1);
  for (const q of [0.025, 0.1, 0.707, 1, 3.5, 4.2, 24, 40]) {
    const back = FFP.qDecode(FFP.qEncode(q));
    assert.ok(Math.abs(back - q) <= q * 1e-12, 'q ' + q + ' came back as ' + back);
  }
});

test('an empty band list writes the header, 24 empty slots and the fixed globals', () => {
  const bytes = FFP.buildProQ3({ bands: [] });
  assert.strictEqual(bytes.length, PRESET_BYTES);
  assert.deepStrictEqual(Array.from(bytes.subarray(0, 12)), [0x46, 0x51, 0x33, 0x70, 4, 0, 0, 0, 0x4e, 0x01, 0, 0]);
  for (let i = 0; i < 24; i++) assert.deepStrictEqual(slotOf(bytes, i), EMPTY_SLOT, 'slot ' + i);
  assert.deepStrictEqual(globalsOf(bytes), GLOBALS);
  assert.deepStrictEqual(Array.from(FFP.buildProQ3()), Array.from(bytes), 'missing options read as no bands');

  const auto = globalsOf(FFP.buildProQ3({ bands: [], autoGain: true }));
  const withAuto = GLOBALS.slice();
  withAuto[8] = 1;
  assert.deepStrictEqual(auto, withAuto);
});

test('a band writes its thirteen values at its slot', () => {
  // log2(1000) and qEncode(4) as the nearest float32 values.
  const slot = slotOf(FFP.buildProQ3({ bands: [{ freqHz: 1000, gainDb: -6, q: 4, type: 'bell', stereo: 'left' }] }), 0);
  assert.deepStrictEqual(slot, [1, 1, 9.965784072875977, -6, 0, 1, 1, 0.6879017949104309, 0, 1, 0, 1, 0]);
  // The same values as the bytes on disk (packed independently as little-endian float32).
  const bytes = FFP.buildProQ3({ bands: [{ freqHz: 1000, gainDb: -6, q: 4, type: 'bell', stereo: 'left' }] });
  assert.deepStrictEqual(Array.from(bytes.subarray(12, 12 + 32)), [
    0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3f, 0xda, 0x73, 0x1f, 0x41, 0x00, 0x00, 0xc0, 0xc0,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3f, 0x55, 0x1a, 0x30, 0x3f
  ]);
});

test('type and placement codes are looked up by lower-case name, own names only', () => {
  const codes = (band) => {
    const s = slotOf(FFP.buildProQ3({ bands: [Object.assign({ freqHz: 100, gainDb: 1, q: 1 }, band)] }), 0);
    return [s[8], s[10]];
  };
  table([
    { name: 'HighShelf', input: { type: 'HighShelf', stereo: 'right' }, want: [3, 1] },
    { name: 'peak is not a name', input: { type: 'peak', stereo: 'both' }, want: [0, 2] },
    { name: 'every listed type', input: { type: 'flattilt', stereo: 'STEREO' }, want: [8, 2] },
    { name: 'lowcut and LEFT', input: { type: 'lowcut', stereo: 'LEFT' }, want: [2, 0] },
    { name: 'missing names', input: {}, want: [0, 2] },
    { name: 'empty names', input: { type: '', stereo: '' }, want: [0, 2] },
    { name: 'inherited names are unknown', input: { type: 'toString', stereo: '__proto__' }, want: [0, 2] },
    { name: 'more inherited names', input: { type: 'constructor', stereo: 'hasOwnProperty' }, want: [0, 2] }
  ], codes);
});

test('the writer takes any band list: gaps, extras and values it cannot encode', () => {
  const bands = [];
  for (let i = 0; i < 30; i++) bands.push({ freqHz: 100 + i, gainDb: -1, q: 2, type: 'bell', stereo: 'stereo' });
  const thirty = FFP.buildProQ3({ bands });
  assert.strictEqual(thirty.length, PRESET_BYTES);
  assert.strictEqual(slotOf(thirty, 23)[2], Math.fround(Math.log2(123)));
  assert.deepStrictEqual(globalsOf(thirty), GLOBALS, 'bands beyond 24 never reach the globals');

  const gap = [bell(100, -1, 2), bell(200, -2, 2), bell(300, -3, 2), undefined, bell(500, -5, 2)];
  const gapped = FFP.buildProQ3({ bands: gap });
  assert.deepStrictEqual(slotOf(gapped, 3), EMPTY_SLOT);
  assert.strictEqual(slotOf(gapped, 4)[2], Math.fround(Math.log2(500)));
  assert.deepStrictEqual(slotOf(FFP.buildProQ3({ bands: [null] }), 0), EMPTY_SLOT);

  const odd = slotOf(FFP.buildProQ3({ bands: [{ gainDb: 'loud', q: 0 }, { freqHz: 100, q: null }, { freqHz: 100, gainDb: NaN }] }), 0);
  assert.ok(Number.isNaN(odd[2]), 'a missing frequency writes not-a-number');
  assert.strictEqual(odd[3], 0, 'a gain that is not a number writes 0');
  assert.strictEqual(odd[7], -Infinity, 'Q 0 writes minus infinity');
  const bytes = FFP.buildProQ3({ bands: [{ gainDb: 'loud', q: 0 }, { freqHz: 100, q: null }, { freqHz: 100, gainDb: NaN }] });
  assert.strictEqual(slotOf(bytes, 1)[7], 0.5, 'a null Q reads 1');
  assert.strictEqual(slotOf(bytes, 2)[3], 0, 'a not-a-number gain writes 0');
});

test('a written preset reads back within single-float precision', () => {
  const bands = [
    { freqHz: 45, gainDb: -5.1, q: 5.2, type: 'bell', stereo: 'stereo' },
    { freqHz: 96, gainDb: -4.25, q: 4.2, type: 'bell', stereo: 'left' },
    { freqHz: 12500, gainDb: 2.5, q: 0.7, type: 'highshelf', stereo: 'right' }
  ];
  const decoded = plain(FFP.decodeProQ3(FFP.buildProQ3({ bands })));
  assert.strictEqual(decoded.fxID, 'FQ3p');
  assert.strictEqual(decoded.version, 4);
  assert.strictEqual(decoded.numParams, 334);
  assert.strictEqual(decoded.ok, true);
  assert.strictEqual(decoded.bands.length, 24);
  bands.forEach((b, i) => {
    assert.deepStrictEqual(decoded.bands[i], {
      enabled: true,
      bypass: false,
      freqHz: Math.pow(2, Math.fround(Math.log2(b.freqHz))),
      gainDb: Math.fround(b.gainDb),
      q: FFP.qDecode(Math.fround(FFP.qEncode(b.q))),
      type: b.type,
      slope: 1,
      stereo: b.stereo
    }, 'band ' + i);
    assert.ok(Math.abs(decoded.bands[i].freqHz - b.freqHz) <= b.freqHz * 1e-6, 'frequency ' + b.freqHz);
    assert.ok(Math.abs(decoded.bands[i].q - b.q) <= b.q * 1e-6, 'q ' + b.q);
  });
  assert.deepStrictEqual(decoded.bands[3], {
    enabled: false, bypass: false, freqHz: Math.pow(2, Math.fround(Math.log2(1000))), gainDb: 0,
    q: 1, type: 'bell', slope: 1, stereo: 'stereo'
  });
});

test('the reader maps raw slot values to names, flags and numbers', () => {
  // One slot written by hand: enabled, active, log2 Hz, gain, -, -, -, encoded Q, type, slope, place.
  const decodeSlot = (values) => {
    const bytes = FFP.buildProQ3({ bands: [] });
    const view = new DataView(bytes.buffer);
    values.forEach((v, k) => view.setFloat32(12 + k * 4, v, true));
    return plain(FFP.decodeProQ3(bytes).bands[0]);
  };
  table([
    { name: 'type 9 and placement 1.4', input: [1, 1, 10, 3, 0, 1, 1, 0.5, 9, 1, 1.4],
      want: { enabled: true, bypass: false, freqHz: 1024, gainDb: 3, q: 1, type: 'bell', slope: 1, stereo: 'right' } },
    { name: 'type -1, placement 7, enabled 0.4', input: [0.4, 0, 0, -2, 0, 1, 1, 0.5, -1, 2, 7],
      want: { enabled: false, bypass: true, freqHz: 1, gainDb: -2, q: 1, type: 'bell', slope: 2, stereo: 'stereo' } },
    { name: 'type 2.5 rounds half up to highshelf; placement 0.49 is left; enabled 0.5', input: [0.5, 2, 1, 0, 0, 1, 1, 0.5, 2.5, 0, 0.49],
      want: { enabled: true, bypass: false, freqHz: 2, gainDb: 0, q: 1, type: 'highshelf', slope: 0, stereo: 'left' } },
    { name: 'an active value that is not a number means bypassed', input: [1, NaN, 1, 0, 0, 1, 1, 0.5, 5, 1, 2],
      want: { enabled: true, bypass: true, freqHz: 2, gainDb: 0, q: 1, type: 'notch', slope: 1, stereo: 'stereo' } }
  ], decodeSlot);
});

test('the reader takes byte arrays, raw buffers and views, reading only the viewed bytes', () => {
  const preset = FFP.buildProQ3({ bands: [bell(250, -3, 2, 'right')] });
  const padded = new Uint8Array(PRESET_BYTES + 7);
  padded.set(preset, 5);
  const inputs = [
    ['byte array', preset],
    ['raw buffer', preset.buffer],
    ['data view', new DataView(preset.buffer)],
    ['byte array onto the middle of a buffer', padded.subarray(5, 5 + PRESET_BYTES)],
    ['data view onto the middle of a buffer', new DataView(padded.buffer, 5, PRESET_BYTES)]
  ];
  const want = plain(FFP.decodeProQ3(preset));
  for (const [name, input] of inputs) {
    assert.deepStrictEqual(plain(FFP.decodeProQ3(input)), want, name);
  }
  assert.strictEqual(want.bands[0].stereo, 'right');
});

test('the reader refuses what cannot hold the 24 bands, and never throws', () => {
  const short = 'That preset file is too short to hold its bands.';
  const notBytes = 'That is not a preset file.';
  table([
    { name: 'empty bytes', input: new Uint8Array(0), want: { ok: false, error: short } },
    { name: 'one byte short of the bands', input: new Uint8Array(1259), want: { ok: false, error: short } },
    { name: 'a short view onto a long buffer', input: new Uint8Array(new ArrayBuffer(2000), 1000, 100), want: { ok: false, error: short } },
    { name: 'null', input: null, want: { ok: false, error: notBytes } },
    { name: 'missing', input: undefined, want: { ok: false, error: notBytes } },
    { name: 'text', input: 'FQ3p', want: { ok: false, error: notBytes } },
    { name: 'a plain list of numbers', input: [0x46, 0x51, 0x33, 0x70], want: { ok: false, error: notBytes } },
    { name: 'an object', input: { length: 1348 }, want: { ok: false, error: notBytes } }
  ], (input) => FFP.decodeProQ3(input));

  // Exactly the bands and no globals is enough: the globals are not read.
  const bands = FFP.buildProQ3({ bands: [bell(100, -1, 1)] }).slice(0, 1260);
  const decoded = plain(FFP.decodeProQ3(bands));
  assert.strictEqual(decoded.ok, true);
  assert.strictEqual(decoded.bands[0].gainDb, -1);
  // The header is reported as found, never checked.
  const junk = plain(FFP.decodeProQ3(new Uint8Array(1260)));
  assert.deepStrictEqual([junk.fxID, junk.version, junk.numParams, junk.bands[0].type], ['\0\0\0\0', 0, 0, 'bell']);
});

test('preferCuts moves every band down by the largest boost', () => {
  table([
    { name: 'gains -3, +2, +4', input: [bell(50, -3, 4), bell(500, 2, 1, 'left'), bell(5000, 4, 1)],
      want: [bell(50, -7, 4), bell(500, -2, 1, 'left'), bell(5000, 0, 1)] },
    { name: 'cuts only stay as they are', input: [bell(50, -3, 4), bell(500, 0, 1)],
      want: [bell(50, -3, 4), bell(500, 0, 1)] },
    { name: 'rounded to two decimals', input: [bell(50, -1.333, 4), bell(500, 1, 1)],
      want: [bell(50, -2.33, 4), bell(500, 0, 1)] },
    { name: 'the exact stored value decides: -0.065 lies just beyond the half, so -0.07',
      input: [bell(50, 0, 4), bell(500, 0.065, 1)], want: [bell(50, -0.07, 4), bell(500, 0, 1)] },
    { name: 'missing entries stay missing', input: [bell(50, -3, 4), null, bell(500, 1, 1)],
      want: [bell(50, -4, 4), null, bell(500, 0, 1)] },
    { name: 'an empty list', input: [], want: [] },
    { name: 'a missing list', input: undefined, want: [] }
  ], (list) => FFP.preferCuts(list));

  const cuts = [bell(50, -3, 4), bell(500, -1, 1)];
  const copy = FFP.preferCuts(cuts);
  assert.notStrictEqual(copy, cuts, 'a new list');
  assert.strictEqual(copy[0], cuts[0], 'holding the same records');
  const boosted = [bell(50, 2, 4)];
  const moved = FFP.preferCuts(boosted);
  assert.notStrictEqual(moved[0], boosted[0], 'new records when moved');
  assert.strictEqual(boosted[0].gainDb, 2, 'the input is not changed');
});

'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { checkRows, close, closeDeep, plain } = require('./support/table.js');

const ctx = loadScripts(['ui/js/biquad.js']);
const B = ctx.OstrelBiquad;
const FS = 48000;
const DB_2 = 40 * Math.log10(2); // A = 2
const DB_4 = 40 * Math.log10(4); // A = 4

test('OstrelBiquad publishes its members in order', () => {
  assert.deepStrictEqual(Object.keys(B), [
    'designPeak', 'designLowShelf', 'designHighShelf', 'designLowpass', 'designHighpass',
    'designBandpass', 'magnitudeDb', 'cascadeMagnitudeDb', 'BiquadFilter'
  ]);
});

// Two operating points where the cookbook terms come out as simple fractions:
// f0 = Fs/4 (cos w0 = 0, sin w0 = 1) with Q 0.5 gives alpha 1;
// f0 = Fs/6 (cos w0 = 1/2, sin w0 = sqrt(3)/2) with Q sqrt(3)/2 gives alpha 1/2.
// The second point catches sign slips in every cos w0 term.
test('designers give the cookbook coefficients normalised by a0', () => {
  const q2 = Math.sqrt(3) / 2;
  const n = (b0, b1, b2, a0, a1, a2) => ({ b0: b0 / a0, b1: b1 / a0, b2: b2 / a0, a1: a1 / a0, a2: a2 / a0 });
  const rows = [
    ['designPeak', [FS / 4, FS, 0.5, DB_2], n(3, 0, -1, 1.5, 0, 0.5)],
    ['designPeak', [FS / 6, FS, q2, DB_2], n(2, -1, 0, 1.25, -1, 0.75)],
    ['designPeak', [FS / 6, FS, q2, -DB_2], n(1.25, -1, 0.75, 2, -1, 0)],
    ['designLowShelf', [FS / 4, FS, 0.5, DB_4], n(36, 24, 4, 9, -6, 1)],
    ['designLowShelf', [FS / 6, FS, q2, DB_4], n(22, 4, 6, 8.5, -11, 4.5)],
    ['designHighShelf', [FS / 4, FS, 0.5, DB_4], n(36, -24, 4, 9, 6, 1)],
    ['designHighShelf', [FS / 6, FS, q2, DB_4], n(34, -44, 18, 5.5, 1, 1.5)],
    ['designLowpass', [FS / 4, FS, 0.5], n(0.5, 1, 0.5, 2, 0, 0)],
    ['designLowpass', [FS / 6, FS, q2], n(0.25, 0.5, 0.25, 1.5, -1, 0.5)],
    ['designHighpass', [FS / 4, FS, 0.5], n(0.5, -1, 0.5, 2, 0, 0)],
    ['designHighpass', [FS / 6, FS, q2], n(0.75, -1.5, 0.75, 1.5, -1, 0.5)],
    ['designBandpass', [FS / 4, FS, 0.5], n(1, 0, -1, 2, 0, 0)],
    ['designBandpass', [FS / 6, FS, q2], n(0.5, 0, -0.5, 1.5, -1, 0.5)]
  ].map(([fn, args, expected]) => ({ name: fn, input: args, expected, actual: plain(B[fn].apply(null, args)) }));
  checkRows(rows, (a, e) => closeDeep(a, e, 1e-12));
});

test('designers return a fresh record each call and clamp nothing', () => {
  const a = B.designPeak(1000, FS, 1, 3);
  const b = B.designPeak(1000, FS, 1, 3);
  assert.notStrictEqual(a, b);
  assert.deepStrictEqual(plain(a), plain(b));
  // A frequency above Nyquist and a negative Q are used as given (w0 and alpha follow them).
  const above = B.designLowpass(30000, FS, 0.5);
  const w0 = 2 * Math.PI * 30000 / FS;
  assert.ok(close(above.b1, (1 - Math.cos(w0)) / (1 + Math.sin(w0)), 1e-12), JSON.stringify(above));
  const negQ = B.designBandpass(FS / 4, FS, -0.5);
  assert.strictEqual(negQ.b0, -Infinity, 'alpha -1 makes a0 zero instead of being clamped away');
});

// Textbook properties of each shape: the bell reaches its gain at f0, the shelves reach the
// full gain at their flat end and half of it (in dB) at f0, the second-order pass filters
// sit at 20·log10(Q) at f0, the band pass peaks at 0 dB.
test('magnitudeDb matches the known magnitudes of each shape', () => {
  const cases = [
    ['bell +6 at f0', B.designPeak(1000, FS, 2, 6), 1000, 6],
    ['bell -9.5 at f0', B.designPeak(250, FS, 0.7, -9.5), 250, -9.5],
    ['low shelf +8 near DC', B.designLowShelf(200, FS, 0.707, 8), 0, 8],
    ['low shelf +8 at f0', B.designLowShelf(200, FS, 0.707, 8), 200, 4],
    ['low shelf +8 at Nyquist', B.designLowShelf(200, FS, 0.707, 8), FS / 2, 0],
    ['high shelf -6 at DC', B.designHighShelf(4000, FS, 0.707, -6), 0, 0],
    ['high shelf -6 at f0', B.designHighShelf(4000, FS, 0.707, -6), 4000, -3],
    ['high shelf -6 at Nyquist', B.designHighShelf(4000, FS, 0.707, -6), FS / 2, -6],
    ['low pass at DC', B.designLowpass(1000, FS, 2), 0, 0],
    ['low pass at f0 (Q 2)', B.designLowpass(1000, FS, 2), 1000, 20 * Math.log10(2)],
    ['low pass at Nyquist', B.designLowpass(1000, FS, 2), FS / 2, -Infinity],
    ['high pass at f0 (Q 0.5)', B.designHighpass(100, FS, 0.5), 100, 20 * Math.log10(0.5)],
    ['high pass at Nyquist', B.designHighpass(100, FS, 0.5), FS / 2, 0],
    ['high pass at DC', B.designHighpass(100, FS, 0.5), 0, -Infinity],
    ['band pass at f0 (Q 4)', B.designBandpass(3000, FS, 4), 3000, 0],
    ['band pass at DC', B.designBandpass(3000, FS, 4), 0, -Infinity]
  ].map(([name, coef, f, expected]) => ({ name, input: f, expected, actual: B.magnitudeDb(coef, f, FS) }));
  checkRows(cases, (a, e) => close(a, e, 1e-9));
});

test('a 0 dB bell is exactly 0 dB at every frequency', () => {
  const rows = [];
  for (const [f0, q] of [[40, 0.3], [1000, 1], [15000, 24]]) {
    const c = B.designPeak(f0, FS, q, 0);
    for (const f of [0, 10, 100, 999.5, 1000, 12345, 23999]) {
      rows.push({ name: 'bell ' + f0 + ' Hz Q ' + q, input: f, expected: 0, actual: B.magnitudeDb(c, f, FS) });
    }
  }
  checkRows(rows, (a, e) => a === e);
});

test('cascadeMagnitudeDb sums the sections and is 0 for an empty list', () => {
  const a = B.designPeak(100, FS, 1, 4);
  const b = B.designHighShelf(5000, FS, 0.7, -3);
  const rows = [
    { name: 'empty', input: [], expected: 0, actual: B.cascadeMagnitudeDb([], 1000, FS) },
    { name: 'one', input: 'peak', expected: B.magnitudeDb(a, 100, FS), actual: B.cascadeMagnitudeDb([a], 100, FS) },
    { name: 'two at 100', input: 'peak+shelf', expected: B.magnitudeDb(a, 100, FS) + B.magnitudeDb(b, 100, FS), actual: B.cascadeMagnitudeDb([a, b], 100, FS) },
    { name: 'two at 20k', input: 'peak+shelf', expected: B.magnitudeDb(a, 20000, FS) + B.magnitudeDb(b, 20000, FS), actual: B.cascadeMagnitudeDb([a, b], 20000, FS) }
  ];
  checkRows(rows, (x, e) => x === e);
});

// y[n] = x[n] + 0.5 x[n-1] + 0.25 x[n-2] + 0.5 y[n-1] - 0.25 y[n-2]: dyadic, so exact.
const DYADIC = { b0: 1, b1: 0.5, b2: 0.25, a1: -0.5, a2: 0.25 };

test('BiquadFilter runs Direct Form I', () => {
  const f = new B.BiquadFilter(DYADIC);
  const rows = [
    ['impulse', [1, 0, 0, 0, 0, 0], [1, 1, 0.5, 0, -0.125, -0.0625]],
    ['step', [1, 1, 1, 1], [1, 2, 2.5, 2.5]]
  ].map(([name, input, expected]) => {
    f.reset();
    return { name, input, expected, actual: input.map((x) => f.processSample(x)) };
  });
  checkRows(rows);
});

test('BiquadFilter set, reset and the shared coefficient record', () => {
  const coef = Object.assign({}, DYADIC);
  const f = new B.BiquadFilter(coef);
  assert.deepStrictEqual([f.x1, f.x2, f.y1, f.y2], [0, 0, 0, 0], 'silent after construction');
  f.processSample(1);
  f.processSample(2);
  assert.deepStrictEqual([f.x1, f.x2, f.y1, f.y2], [2, 1, 3, 1]);
  assert.strictEqual(f.reset(), f, 'reset returns the filter');
  assert.deepStrictEqual([f.x1, f.x2, f.y1, f.y2], [0, 0, 0, 0]);
  assert.strictEqual(f.processSample(1), 1, 'reset keeps the coefficients');
  // Held by reference: changing the record changes the filter.
  coef.b0 = 3;
  f.reset();
  assert.strictEqual(f.processSample(1), 3);
  const other = { b0: 0.5, b1: 0, b2: 0, a1: 0, a2: 0 };
  assert.strictEqual(f.set(other), f, 'set returns the filter');
  assert.strictEqual(f.processSample(2), 1, 'set swaps the record, the state carries on');
});

test('processBuffer filters in place and keeps full precision in its state', () => {
  const f = new B.BiquadFilter({ b0: 0.1, b1: 0, b2: 0, a1: -0.5, a2: 0 });
  const buf = new Float32Array([1, 0, 0]);
  assert.strictEqual(f.processBuffer(buf), buf, 'returns the same list');
  assert.deepStrictEqual(Array.from(buf), [Math.fround(0.1), Math.fround(0.05), Math.fround(0.025)]);
  assert.strictEqual(f.y1, 0.025, 'state holds the double, not the stored float');
  assert.strictEqual(f.y2, 0.05);
  const arr = [1, 0];
  f.reset();
  assert.deepStrictEqual(f.processBuffer(arr), [0.1, 0.05]);
});

'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { checkRows, close } = require('./support/table.js');

const ctx = loadScripts(['ui/js/iso226.js']);
const I = ctx.OstrelIso226;
const to2 = (v) => Math.round(v * 100) / 100;

test('OstrelIso226 publishes its members in order', () => {
  assert.deepStrictEqual(Object.keys(I), [
    'frequencies', 'splForPhon', 'equalLoudnessGainDb', 'warbleGainDb', 'HF_ANCHOR_HZ', 'aWeightDb',
    'aWeightGainDb', 'listeningGainDb', 'listeningWarbleGainDb', 'sweepTiltTable', 'tiltGainAt'
  ]);
  assert.strictEqual(I.HF_ANCHOR_HZ, 4000);
  assert.deepStrictEqual(Array.from(I.frequencies), [20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250,
    315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500]);
});

// Values to two decimals, as the standard's own contours and the IEC weighting table give them.
test('equal-loudness and A-weighting values', () => {
  const rows = [
    ['splForPhon(1000, 80)', I.splForPhon(1000, 80), 80.01],
    ['splForPhon(1000, 40)', I.splForPhon(1000, 40), 40.01],
    ['splForPhon(100, 60)', I.splForPhon(100, 60), 78.65],
    ['equalLoudnessGainDb(1000, 80)', I.equalLoudnessGainDb(1000, 80), 0],
    ['equalLoudnessGainDb(40, 80)', I.equalLoudnessGainDb(40, 80), 25.32],
    ['equalLoudnessGainDb(8000, 80)', I.equalLoudnessGainDb(8000, 80), 11.39],
    ['equalLoudnessGainDb(40, 80, null) reads 1000', I.equalLoudnessGainDb(40, 80, null), 25.32],
    ['equalLoudnessGainDb(40, 80, 40)', I.equalLoudnessGainDb(40, 80, 40), 0],
    ['aWeightDb(1000)', I.aWeightDb(1000), 0],
    ['aWeightDb(100)', I.aWeightDb(100), -19.14],
    ['aWeightDb(31.5)', I.aWeightDb(31.5), -39.53],
    ['aWeightDb(10000)', I.aWeightDb(10000), -2.49],
    ['aWeightGainDb(100)', I.aWeightGainDb(100), 19.15],
    ['aWeightGainDb(100, 100)', I.aWeightGainDb(100, 100), 0]
  ].map(([name, actual, expected]) => ({ name, input: name, expected, actual: to2(actual) }));
  checkRows(rows, (a, e) => a === e || (e === 0 && a === 0));
  assert.strictEqual(I.equalLoudnessGainDb(1000, 80), 0, 'exactly 0 at the reference');
});

test('the table holds its end rows outside 20 to 12500 Hz and interpolates in ln f', () => {
  const rows = [
    ['10 Hz holds the 20 Hz row', I.splForPhon(10, 80), I.splForPhon(20, 80)],
    ['1 Hz holds the 20 Hz row', I.splForPhon(1, 60), I.splForPhon(20, 60)],
    ['16000 Hz holds the 12500 Hz row', I.splForPhon(16000, 80), I.splForPhon(12500, 80)],
    ['20000 Hz holds the 12500 Hz row', I.splForPhon(20000, 40), I.splForPhon(12500, 40)]
  ].map(([name, actual, expected]) => ({ name, input: name, expected, actual }));
  checkRows(rows, (a, e) => a === e);
  // Between two rows the contour moves monotonically from one to the other.
  const a = I.splForPhon(40, 80), b = I.splForPhon(50, 80), mid = I.splForPhon(Math.sqrt(40 * 50), 80);
  assert.ok(mid < a && mid > b, [a, mid, b].join(' '));
});

test('the listening curve follows ISO below 1 kHz and holds its 4 kHz value above', () => {
  const rows = [];
  for (const f of [20, 40, 100, 315, 999]) {
    rows.push({ name: 'equals ISO', input: f, expected: I.equalLoudnessGainDb(f, 80), actual: I.listeningGainDb(f, 80) });
  }
  for (const f of [4000, 8000, 12500, 20000]) {
    rows.push({ name: 'flat above 4 kHz', input: f, expected: -0.96, actual: to2(I.listeningGainDb(f, 80)) });
  }
  rows.push({ name: 'zero at the reference', input: 1000, expected: 0, actual: I.listeningGainDb(1000, 80) });
  rows.push({ name: 'relative to refHz', input: [100, 80, 4000], expected: to2(I.equalLoudnessGainDb(100, 80) + 0.9634563775501934), actual: to2(I.listeningGainDb(100, 80, 4000)) });
  checkRows(rows, (a, e) => a === e);
  const mid = I.listeningGainDb(2000, 80);
  const iso = I.equalLoudnessGainDb(2000, 80), aw = I.aWeightGainDb(2000);
  assert.ok(mid > Math.min(iso, aw) && mid < Math.max(iso, aw), 'blend at 2 kHz lies between ' + iso + ' and ' + aw + ': ' + mid);
});

test('warble averages the gain over a sine sweep of ±depthOct', () => {
  const manual = (fn, fc, depth) => {
    let s = 0;
    for (let i = 0; i < 128; i++) s += fn(fc * Math.pow(2, depth * Math.sin(2 * Math.PI * i / 128)));
    return s / 128;
  };
  const rows = [
    ['depth 0 is the plain gain', I.warbleGainDb(63, 0, 80), I.equalLoudnessGainDb(63, 80)],
    ['depth missing is the plain gain', I.warbleGainDb(63, undefined, 80), I.equalLoudnessGainDb(63, 80)],
    ['listening depth 0', I.listeningWarbleGainDb(2000, 0, 80), I.listeningGainDb(2000, 80)],
    ['1/6 octave at 63 Hz', I.warbleGainDb(63, 1 / 6, 80), manual((f) => I.equalLoudnessGainDb(f, 80), 63, 1 / 6)],
    ['1/3 octave at 2 kHz, listening', I.listeningWarbleGainDb(2000, 1 / 3, 80), manual((f) => I.listeningGainDb(f, 80), 2000, 1 / 3)],
    ['refHz passes through', I.warbleGainDb(63, 1 / 6, 80, 500), manual((f) => I.equalLoudnessGainDb(f, 80, 500), 63, 1 / 6)]
  ].map(([name, actual, expected]) => ({ name, input: name, expected, actual }));
  checkRows(rows, (a, e) => close(a, e, 1e-12));
  assert.notStrictEqual(to2(I.warbleGainDb(63, 1 / 6, 80)), to2(I.equalLoudnessGainDb(63, 80)), 'the warble must change the value');
});

test('sweepTiltTable never boosts and tiltGainAt reads it in ln f', () => {
  const t = I.sweepTiltTable(30, 500, 80);
  assert.strictEqual(t.freqs.length, 128);
  assert.strictEqual(t.gainsDb.length, 128);
  assert.strictEqual(t.phon, 80);
  assert.ok(close(t.freqs[0], 30, 1e-9) && close(t.freqs[127], 500, 1e-9), t.freqs[0] + ' .. ' + t.freqs[127]);
  assert.strictEqual(t.gainsDb[0], 0);
  assert.strictEqual(to2(t.gainsDb[127]), -29.75);
  assert.strictEqual(Math.max.apply(null, t.gainsDb), 0);
  assert.ok(close(t.freqs[1] / t.freqs[0], Math.pow(500 / 30, 1 / 127), 1e-12), 'log spacing');
  assert.strictEqual(I.sweepTiltTable(30, 500, 80, null).freqs.length, 128);
  assert.strictEqual(I.sweepTiltTable(100, 1000, 60, 5).freqs.length, 5);

  const small = { freqs: [100, 400, 1600], gainsDb: [0, -6, -8] };
  const rows = [
    ['below the table', 50, 0],
    ['at the first point', 100, 0],
    ['halfway in ln f', 200, -3],
    ['at a middle point', 400, -6],
    ['halfway in the second segment', 800, -7],
    ['at the last point', 1600, -8],
    ['above the table', 5000, -8]
  ].map(([name, f, expected]) => ({ name, input: f, expected, actual: I.tiltGainAt(small, f) }));
  checkRows(rows, (a, e) => close(a, e, 1e-12));
  assert.strictEqual(I.tiltGainAt(t, 30), 0);
  assert.strictEqual(to2(I.tiltGainAt(t, 1000)), -29.75);
});

'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { scriptsThrough } = require('./support/page-order.js');
const { checkRows, close, plain } = require('./support/table.js');

const PAGE_ORDER = scriptsThrough('protocol.js');
const ctx = loadScripts(PAGE_ORDER);
const P = ctx.OstrelProtocol;
const I = ctx.OstrelIso226;
const to2 = (v) => Math.round(v * 100) / 100;

test('OstrelProtocol publishes the shuffle, the constants and the research designs', () => {
  assert.deepStrictEqual(Object.keys(P), [
    'seededShuffle', 'PHON', 'HEADROOM_CEIL', 'REF_DBFS', 'TONAL', 'SWEEP', 'ARRIVAL',
    'R1_FREQS', 'R1_OFFSETS', 'R1_REPS', 'R1_REF_SEED', 'r1Trials', 'LADDER_FREQS', 'LADDER_STEPS',
    'LADDER_TRIM', 'ladderToneLevelDb', 'R4', 'R6_LADDER', 'R6_METHODS', 'R6_MAPPING', 'R6_LABELS',
    'r6LevelDb', 'kGain', 'R6_PAIRS', 'r3EqMagAt', 'R3_BELLS'
  ]);
});

test('protocol constants', () => {
  const REF = P.REF_DBFS;
  const rows = [
    ['PHON', P.PHON, 80],
    ['HEADROOM_CEIL', P.HEADROOM_CEIL, -3],
    ['REF_DBFS to two decimals', to2(REF), -34.32],
    ['REF_DBFS from the loudest R1 trial', REF, -3 - 6 - I.equalLoudnessGainDb(40, 80, 1000)],
    ['R1_FREQS', plain(P.R1_FREQS), [40, 60, 100, 1000, 3000]],
    ['R1_OFFSETS', plain(P.R1_OFFSETS), [-6, -3, 0, 3, 6]],
    ['TONAL.minCorrectionHz', P.TONAL.minCorrectionHz, 500],
    ['TONAL.refRange', plain(P.TONAL.refRange), { loHz: 500, hiHz: 1500 }],
    ['TONAL.fullRange', plain(P.TONAL.fullRange), { loHz: 20, hiHz: 20000 }],
    ['TONAL.phon', P.TONAL.phon, 80],
    ['TONAL.abMs', P.TONAL.abMs, 3000],
    ['TONAL.trimDb', P.TONAL.trimDb, 6],
    ['TONAL.level', P.TONAL.level, REF - 6],
    ['sweep.centers', plain(P.TONAL.sweep.centers), [63, 125, 250, 500, 1000, 2000, 4000, 8000, 12500]],
    ['sweep.depthOct', P.TONAL.sweep.depthOct, 1 / 6],
    ['sweep.rateHz', P.TONAL.sweep.rateHz, 5],
    ['sweep.abMs', P.TONAL.sweep.abMs, 900],
    ['sweep.refRange', plain(P.TONAL.sweep.refRange), { loHz: 500, hiHz: 2000 }],
    ['sweep.refLevel', P.TONAL.sweep.refLevel, REF - 6],
    ['sweep.levelDb(1000)', P.TONAL.sweep.levelDb(1000), REF - 6 + I.listeningWarbleGainDb(1000, 1 / 6, 80, 1000)],
    ['sweep.levelDb(63)', P.TONAL.sweep.levelDb(63), REF - 6 + I.listeningWarbleGainDb(63, 1 / 6, 80, 1000)],
    ['SWEEP.f0', P.SWEEP.f0, 30],
    ['SWEEP.f1', P.SWEEP.f1, 500],
    ['SWEEP.durSec', P.SWEEP.durSec, 60],
    ['SWEEP.peakDb', P.SWEEP.peakDb, REF + I.equalLoudnessGainDb(30, 80, 1000)],
    ['ARRIVAL', plain(P.ARRIVAL), {
      coarseStepSamples: 10, coarseMaxSamples: 100, noise: { loHz: 20, hiHz: 20000 }, burstSec: 0.8,
      gapSec: 0.15, level: REF, rimshotPeakDbfs: -3, demoOffsetUs: 1000,
      fineTune: { stepSamples: 1, maxSamples: 160 }, speedOfSoundMps: 343
    }]
  ].map(([name, actual, expected]) => ({ name, input: name, expected, actual }));
  checkRows(rows);
});

test('tonal ranges and their centres', () => {
  const expected = [
    ['b20', '20–40 Hz', 20, 40, 28], ['b40', '40–60 Hz', 40, 60, 49], ['b60', '60–80 Hz', 60, 80, 69],
    ['b80', '80–100 Hz', 80, 100, 89], ['b100', '100–120 Hz', 100, 120, 110],
    ['b120', '120–160 Hz', 120, 160, 139], ['b160', '160–200 Hz', 160, 200, 179],
    ['lowmid', 'low-mid', 200, 500, 316], ['highmid', 'high-mid', 1500, 3000, 2121],
    ['high', 'high', 3000, 6000, 4243], ['air8k', '8 kHz', 6000, 10000, 7746],
    ['air12k', '12.5 kHz', 10000, 20000, 14142]
  ];
  const actual = P.TONAL.ranges.map((r) => [r.key, r.label, r.loHz, r.hiHz, P.TONAL.centerHz(r)]);
  checkRows(expected.map((e, i) => ({ name: e[0], input: i, expected: e, actual: actual[i] })));
  assert.strictEqual(actual.length, expected.length);
});

test('sweep labels, formatting and the sweep time map', () => {
  const s = P.TONAL.sweep;
  const rows = [
    ['label 63', s.label(63), 'sub'], ['label 99.9', s.label(99.9), 'sub'], ['label 100', s.label(100), 'low'],
    ['label 314', s.label(314), 'low'], ['label 315', s.label(315), 'mid'], ['label 1199', s.label(1199), 'mid'],
    ['label 1200', s.label(1200), 'presence'], ['label 4999', s.label(4999), 'presence'],
    ['label 5000', s.label(5000), 'air'], ['label 12500', s.label(12500), 'air'],
    ['fmt 63', s.fmt(63), '63 Hz'], ['fmt 999', s.fmt(999), '999 Hz'], ['fmt 1000', s.fmt(1000), '1 kHz'],
    ['fmt 12500', s.fmt(12500), '12.5 kHz'], ['fmt 2000', s.fmt(2000), '2 kHz']
  ].map(([name, actual, expected]) => ({ name, input: name, expected, actual }));
  checkRows(rows);
  const times = [
    ['freqAtTime(0)', P.SWEEP.freqAtTime(0), 30],
    ['freqAtTime(60)', P.SWEEP.freqAtTime(60), 500],
    ['freqAtTime(30)', P.SWEEP.freqAtTime(30), Math.sqrt(30 * 500)],
    ['timeAtFreq(30)', P.SWEEP.timeAtFreq(30), 0],
    ['timeAtFreq(500)', P.SWEEP.timeAtFreq(500), 60],
    ['timeAtFreq(sqrt(15000))', P.SWEEP.timeAtFreq(Math.sqrt(15000)), 30]
  ].map(([name, actual, expected]) => ({ name, input: name, expected, actual }));
  checkRows(times, (a, e) => close(a, e, 1e-9));
});

// Orders worked out separately with 64-bit integer arithmetic from the generator's rule.
test('seededShuffle repeats exactly for a seed', () => {
  const rows = [
    [[1, 2, 3, 4, 5, 6, 7, 8], 42, [4, 5, 2, 8, 7, 1, 3, 6]],
    [[1, 2, 3, 4, 5, 6, 7, 8], -1, [3, 4, 5, 2, 6, 7, 1, 8]],
    [['a', 'b', 'c'], 0, ['a', 'c', 'b']],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 4294967295, [7, 5, 4, 6, 2, 3, 8, 9, 1, 10]],
    [[], 5, []],
    [['only'], 5, ['only']]
  ].map(([arr, seed, expected]) => ({ input: { arr, seed }, expected, actual: plain(P.seededShuffle(arr, seed)) }));
  checkRows(rows);
  const input = [1, 2, 3];
  const out = P.seededShuffle(input, 9);
  assert.notStrictEqual(out, input);
  assert.deepStrictEqual(input, [1, 2, 3], 'the list handed in is not changed');
});

test('research designs are fixed at load', () => {
  const trials = P.r1Trials();
  assert.deepStrictEqual(plain(trials.map((t) => t.freqHz)), [40, 60, 100, 1000, 3000]);
  for (const t of trials) {
    assert.strictEqual(t.trials.length, 15, 'offsets x reps at ' + t.freqHz);
    const counts = {};
    for (const x of t.trials) counts[x.offsetDb] = (counts[x.offsetDb] || 0) + 1;
    assert.deepStrictEqual(plain(counts), { '-6': 3, '-3': 3, '0': 3, '3': 3, '6': 3 });
  }
  assert.deepStrictEqual(plain(P.r1Trials()), plain(trials), 'the same order every time');
  const rows = [
    ['ladder level, defaults', P.ladderToneLevelDb(40, 2), P.REF_DBFS - 3 + I.equalLoudnessGainDb(40, 80, 1000) + 2],
    ['ladder level, extra and trim', P.ladderToneLevelDb(1000, -3, 1.5, 0), P.REF_DBFS + 0 - 3 + 1.5],
    ['ladder level, trim null reads 3', P.ladderToneLevelDb(1000, 0, undefined, null), P.REF_DBFS - 3],
    ['K weighting is 0 dB-ish at 1 kHz', to2(P.kGain(1000)), 0.44],
    ['K weighting shelf near 4 dB at 10 kHz', to2(P.kGain(10000)), 4],
    ['R3 bells sum', P.r3EqMagAt(700), P.R3_BELLS.reduce((s, b) => s + ctx.OstrelBiquad.magnitudeDb(
      ctx.OstrelBiquad.designPeak(b.freqHz, 48000, b.q, b.gainDb), 700, 48000), 0)]
  ].map(([name, actual, expected]) => ({ name, input: name, expected, actual }));
  checkRows(rows, (a, e) => close(a, e, 1e-9));
  assert.deepStrictEqual(plain(Object.keys(P.R6_MAPPING).sort()), ['A', 'B', 'C']);
  assert.deepStrictEqual(plain(Object.values(P.R6_MAPPING).sort()), ['aweight', 'iso226', 'kweight']);
  assert.strictEqual(P.R6_PAIRS.length, 15);
});

test('the protocol script needs the biquad and ISO scripts loaded before it', () => {
  assert.throws(() => loadScripts(['ui/js/protocol.js']), (e) => e.name === 'TypeError');
});

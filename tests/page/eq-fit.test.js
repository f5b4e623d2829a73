'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { checkRows, close, closeDeep, plain } = require('./support/table.js');

const ctx = loadScripts(['ui/js/biquad.js', 'ui/js/eq-fit.js']);
const E = ctx.OstrelEqFit;
const B = ctx.OstrelBiquad;

test('OstrelEqFit publishes its members in order', () => {
  assert.deepStrictEqual(Object.keys(E), ['responseDb', 'responseCurveDb', 'targetLoss', 'fitBandGains', 'targetsFromMeasurements']);
});

test('responseDb sums the bells acting on each channel', () => {
  const bell = (o) => Object.assign({ freqHz: 1000, gainDb: 6, q: 2 }, o);
  const at2k = (q) => B.magnitudeDb(B.designPeak(1000, 48000, q, 6), 2000, 48000);
  const rows = [
    ['missing list', undefined, 1000, 'left', 48000, 0],
    ['empty list', [], 1000, 'right', 48000, 0],
    ['stereo bell, left', [bell()], 1000, 'left', 48000, 6],
    ['stereo bell, right', [bell()], 1000, 'right', 48000, 6],
    ['left bell, left', [bell({ stereo: 'left' })], 1000, 'left', 48000, 6],
    ['left bell, right', [bell({ stereo: 'left' })], 1000, 'right', 48000, 0],
    ['right bell, left', [bell({ stereo: 'right' })], 1000, 'left', 48000, 0],
    ['unknown side "both", left', [bell({ stereo: 'both' })], 1000, 'left', 48000, 0],
    ['unknown side "both", right', [bell({ stereo: 'both' })], 1000, 'right', 48000, 0],
    ['null side reads stereo', [bell({ stereo: null })], 1000, 'right', 48000, 6],
    ['empty side reads stereo', [bell({ stereo: '' })], 1000, 'left', 48000, 6],
    ['low shelf adds nothing', [bell({ type: 'lowshelf' })], 1000, 'left', 48000, 0],
    ['high shelf adds nothing', [bell({ type: 'highshelf' })], 1000, 'left', 48000, 0],
    ['"Bell" is not a bell', [bell({ type: 'Bell' })], 1000, 'left', 48000, 0],
    ['null type reads bell', [bell({ type: null })], 1000, 'left', 48000, 6],
    ['empty type reads bell', [bell({ type: '' })], 1000, 'left', 48000, 6],
    ['0 dB bell', [bell({ gainDb: 0 })], 1000, 'left', 48000, 0],
    ['missing gain', [{ freqHz: 1000, q: 1 }], 1000, 'left', 48000, 0],
    ['two bells add', [bell(), bell({ gainDb: -2.5 })], 1000, 'left', 48000, 3.5],
    ['q 0 reads Q 1', [bell({ q: 0 })], 2000, 'left', 48000, at2k(1)],
    ['missing q reads Q 1', [{ freqHz: 1000, gainDb: 6 }], 2000, 'left', 48000, at2k(1)],
    ['NaN q reads Q 1', [bell({ q: NaN })], 2000, 'left', 48000, at2k(1)],
    ['Q 2 differs from Q 1', [bell()], 2000, 'left', 48000, at2k(2)],
    ['rate 0 reads 48000', [bell()], 2000, 'left', 0, at2k(2)],
    ['missing rate reads 48000', [bell()], 2000, 'left', undefined, at2k(2)]
  ].map(([name, bands, f, ch, fs, expected]) => ({ name, input: [f, ch, fs], expected, actual: E.responseDb(bands, f, ch, fs) }));
  checkRows(rows, (a, e) => close(a, e, 1e-9));
  assert.notStrictEqual(at2k(1), at2k(2), 'the Q cases must be able to tell Q 1 from Q 2');
});

test('a 0 dB bell adds exactly nothing to the response', () => {
  const bands = [{ freqHz: 300, gainDb: 0, q: 7 }, { freqHz: 5000, gainDb: 0, q: 0.4, stereo: 'left' }];
  for (const f of [20, 300, 5000, 19000]) {
    assert.strictEqual(E.responseDb(bands, f, 'left', 48000), 0, 'at ' + f + ' Hz');
  }
});

test('targetLoss weighs the squared error per channel and penalises every gain', () => {
  const bell6 = { freqHz: 1000, gainDb: 6, q: 1 };
  const rows = [
    ['no bands, left target', [], [{ freqHz: 1000, gainDbL: -3 }], {}, 9],
    ['both channels count', [], [{ freqHz: 1000, gainDbL: -3, gainDbR: 4 }], {}, 25],
    ['null channel is not scored', [], [{ freqHz: 1000, gainDbL: null, gainDbR: 2 }], {}, 4],
    ['weight scales', [], [{ freqHz: 1000, gainDbL: -3, weight: 2 }], {}, 18],
    ['weight null reads 1', [], [{ freqHz: 1000, gainDbL: -3, weight: null }], {}, 9],
    ['weight 0 stays 0', [], [{ freqHz: 1000, gainDbL: -3, weight: 0 }], {}, 0],
    ['matched bell leaves the penalty', [bell6], [{ freqHz: 1000, gainDbL: 6, gainDbR: 6 }], {}, 0.002 * 36],
    ['penalty option', [bell6], [{ freqHz: 1000, gainDbL: 6 }], { gainPenalty: 0.01 }, 0.36],
    ['penalty 0 is kept', [bell6], [{ freqHz: 1000, gainDbL: 6 }], { gainPenalty: 0 }, 0],
    ['penalty null reads default', [bell6], [{ freqHz: 1000, gainDbL: 6 }], { gainPenalty: null }, 0.072],
    ['left bell misses the right target', [Object.assign({ stereo: 'left' }, bell6)], [{ freqHz: 1000, gainDbR: 0 }], { gainPenalty: 0 }, 0],
    ['right target sees a right bell', [Object.assign({}, bell6, { stereo: 'right' })], [{ freqHz: 1000, gainDbR: 0 }], { gainPenalty: 0 }, 36],
    ['a shelf is penalised but not heard', [{ freqHz: 100, gainDb: 3, q: 1, type: 'lowshelf' }], [{ freqHz: 100, gainDbL: 0 }], {}, 0.018],
    ['missing options', [], [{ freqHz: 1000, gainDbL: 1 }], undefined, 1]
  ].map(([name, bands, targets, opts, expected]) => ({ name, input: { bands, targets, opts }, expected, actual: E.targetLoss(bands, targets, opts) }));
  checkRows(rows, (a, e) => close(a, e, 1e-9));
});

test('targetLoss honours the sample rate option', () => {
  const bands = [{ freqHz: 10000, gainDb: 6, q: 2 }];
  const t = [{ freqHz: 15000, gainDbL: 0 }];
  const at = (fs) => Math.pow(B.magnitudeDb(B.designPeak(10000, fs, 2, 6), 15000, fs), 2);
  checkRows([
    { name: '44100', input: 44100, expected: at(44100), actual: E.targetLoss(bands, t, { sampleRate: 44100, gainPenalty: 0 }) },
    { name: '0 reads 48000', input: 0, expected: at(48000), actual: E.targetLoss(bands, t, { sampleRate: 0, gainPenalty: 0 }) }
  ], (a, e) => close(a, e, 1e-12));
  assert.ok(Math.abs(at(44100) - at(48000)) > 0.01, 'the rates must give different losses');
});

// What the builder hands over for two overlapping modes: 48 Hz raised 8 dB and 52 Hz raised 6 dB.
const PAIR_MEASUREMENTS = [
  { freqHz: 48, boostDb: 8, lowHz: 44, highHz: 52 },
  { freqHz: 52, boostDb: 6, lowHz: 49, highHz: 56 }
];
const PAIR_BANDS = [{ freqHz: 48, gainDb: -8, q: 5 }, { freqHz: 52, gainDb: -6, q: 5 }];

test('the fit sets overlapping bells jointly', () => {
  const targets = E.targetsFromMeasurements(PAIR_MEASUREMENTS);
  const fitted = E.fitBandGains(PAIR_BANDS, targets);
  // Set one by one the bells would stack up between the modes; together the 52 Hz bell
  // gives most of its cut back because the 48 Hz bell already reaches it.
  assert.deepStrictEqual(plain(fitted), [
    { freqHz: 48, gainDb: -6.5, q: 5, type: 'bell', stereo: 'stereo' },
    { freqHz: 52, gainDb: -2, q: 5, type: 'bell', stereo: 'stereo' }
  ]);
  const before = E.targetLoss(PAIR_BANDS, targets);
  const after = E.targetLoss(fitted, targets);
  assert.ok(after < before / 100, 'loss ' + before + ' -> ' + after);
});

test('fitBandGains keeps cuts as cuts and boosts as boosts within their bounds', () => {
  const t = (g) => [{ freqHz: 100, gainDbL: g, gainDbR: g }];
  const band = (g, extra) => [Object.assign({ freqHz: 100, gainDb: g, q: 2 }, extra)];
  const gains = (list) => plain(list).map((b) => b.gainDb);
  const rows = [
    ['cut asked to boost ends at 0 and is dropped', band(-3), t(6), {}, []],
    ['boost asked to cut ends at 0 and is dropped', band(3), t(-6), { maxBoostDb: 6 }, []],
    ['cut reaches its target', band(-3), t(-9), { gainPenalty: 0 }, [-9]],
    ['cut stops at maxCutDb', band(-3), t(-12), { maxCutDb: 4, gainPenalty: 0 }, [-4]],
    ['boost stops at maxBoostDb', band(2), t(10), { maxBoostDb: 5, gainPenalty: 0 }, [5]],
    ['boost default bound is 6', band(2), t(10), { gainPenalty: 0 }, [6]],
    ['0 dB band stays 0 and is dropped', band(0), t(-9), {}, []],
    // The sign handed in sets the bounds: a cut parked at 0 by a coarse step may cut again.
    ['a cut at 0 can go back to cutting', band(-2), t(-0.6), { steps: [2, 1], gainPenalty: 0 }, [-1]],
    // Out of bounds on arrival: it moves only to the clamped value, and only if that helps.
    ['boost with maxBoost 0, target wants it', band(3), t(3), { maxBoostDb: 0, gainPenalty: 0 }, [3]],
    ['boost with maxBoost 0, target wants 0', band(3), t(0), { maxBoostDb: 0 }, []],
    ['cut beyond maxCut, target wants it', band(-8), t(-8), { maxCutDb: 5, gainPenalty: 0 }, [-8]],
    ['cut beyond maxCut, target just beyond the bound', band(-8), t(-5.5), { maxCutDb: 5, gainPenalty: 0 }, [-5]],
    ['cut beyond maxCut then fits inside its bounds', band(-8), t(-2), { maxCutDb: 5, gainPenalty: 0 }, [-2]]
  ].map(([name, bands, targets, opts, expected]) => ({ name, input: { bands, targets, opts }, expected, actual: gains(E.fitBandGains(bands, targets, opts)) }));
  checkRows(rows);
});

test('fitBandGains copies the bands and never changes what it is given', () => {
  const bands = [{ freqHz: 80, gainDb: 0.3, q: 3.14159, id: 'b0', on: true, extra: 1 },
                 { freqHz: 90, gainDb: -4, q: 2, type: '', stereo: null }];
  const snapshot = JSON.stringify(bands);
  const targets = [{ freqHz: 80, gainDbL: -4 }];
  const tsnap = JSON.stringify(targets);
  const rows = [
    ['no targets: copies unrounded, small gains kept', E.fitBandGains(bands, []), [
      { freqHz: 80, gainDb: 0.3, q: 3.14159, type: 'bell', stereo: 'stereo' },
      { freqHz: 90, gainDb: -4, q: 2, type: 'bell', stereo: 'stereo' }]],
    ['missing targets: the same', E.fitBandGains(bands), [
      { freqHz: 80, gainDb: 0.3, q: 3.14159, type: 'bell', stereo: 'stereo' },
      { freqHz: 90, gainDb: -4, q: 2, type: 'bell', stereo: 'stereo' }]],
    ['no bands', E.fitBandGains([], targets), []],
    ['missing bands', E.fitBandGains(undefined, targets), []]
  ].map(([name, actual, expected]) => ({ name, input: name, expected, actual: plain(actual) }));
  checkRows(rows);
  assert.strictEqual(JSON.stringify(bands), snapshot, 'bands unchanged');
  assert.strictEqual(JSON.stringify(targets), tsnap, 'targets unchanged');
  const out = E.fitBandGains(bands, []);
  assert.notStrictEqual(out[0], bands[0], 'new records');
  assert.ok(!('id' in out[0]) && !('on' in out[0]), 'other keys are not carried');
  assert.strictEqual(bands[0].gainDb, 0.3);
});

// With an empty steps list the passes are skipped, so pruning and rounding show on their own.
test('fitBandGains prunes below minMoveDb and rounds to the nearest stored value', () => {
  const targets = [{ freqHz: 1000, gainDbL: 0 }];
  const one = (gainDb, q, opts) => plain(E.fitBandGains([{ freqHz: 1000, gainDb, q }], targets, Object.assign({ steps: [] }, opts)));
  const rows = [
    ['0.5 stays', [0.5, 1], [{ gainDb: 0.5, q: 1 }]],
    ['0.4999 is dropped', [0.4999, 1], []],
    ['-0.4999 is dropped', [-0.4999, 1], []],
    ['-0.5 stays', [-0.5, 1], [{ gainDb: -0.5, q: 1 }]],
    // 0.125 is stored exactly: an exact half goes away from zero.
    ['exact half up', [-3, 0.125], [{ gainDb: -3, q: 0.13 }]],
    ['exact half away from zero', [-0.625, 2], [{ gainDb: -0.63, q: 2 }]],
    // 2.675, 1.005 and 0.105 are stored just below the half, so they round down
    // (scaling by 100 first would round 2.675 and 0.105 up).
    ['2.675 is 2.67499...', [2.675, 0.105], [{ gainDb: 2.67, q: 0.1 }]],
    ['1.005 is 1.00499...', [1.005, 1], [{ gainDb: 1, q: 1 }]],
    ['-2.675 is -2.67499...', [-2.675, 4.567], [{ gainDb: -2.67, q: 4.57 }]],
    ['2.345 is 2.34500...01', [-3, 2.345], [{ gainDb: -3, q: 2.35 }]],
    ['beyond a half', [-6.3351, 0.7049], [{ gainDb: -6.34, q: 0.7 }]]
  ].map(([name, [g, q], expected]) => ({
    name, input: { gainDb: g, q }, expected,
    actual: one(g, q).map((b) => ({ gainDb: b.gainDb, q: b.q }))
  }));
  checkRows(rows);
  const custom = [
    { name: 'minMoveDb 1 drops 0.9', input: 0.9, expected: [], actual: one(0.9, 1, { minMoveDb: 1 }) },
    { name: 'minMoveDb null reads 0.5', input: 0.6, expected: [0.6], actual: one(0.6, 1, { minMoveDb: null }).map((b) => b.gainDb) }
  ];
  checkRows(custom);
});

test('steps of 0 or null take the default steps; an empty list skips the passes', () => {
  const bands = [{ freqHz: 100, gainDb: -3, q: 2 }];
  const targets = [{ freqHz: 100, gainDbL: -9.4, gainDbR: -9.4 }];
  const g = (opts) => plain(E.fitBandGains(bands, targets, opts)).map((b) => b.gainDb);
  const rows = [
    ['default', undefined, [-9.4]],
    ['steps 0', { steps: 0, gainPenalty: 0 }, [-9.4]],
    ['steps null', { steps: null, gainPenalty: 0 }, [-9.4]],
    ['steps [] leaves the gain', { steps: [] }, [-3]],
    ['one coarse step', { steps: [2], gainPenalty: 0 }, [-9]],
    ['one fine step is capped at 12 passes', { steps: [0.1], gainPenalty: 0 }, [-4.2]]
  ].map(([name, opts, expected]) => ({ name, input: opts, expected, actual: g(opts) }));
  checkRows(rows, (a, e) => closeDeep(a, e, 0));
});

// A negative weight makes a ridge at the starting gain, so both candidates lower the loss;
// the target is nudged by d so that the second candidate (start + step) is better by 8·d.
test('the second candidate wins only by more than 0.000000001', () => {
  const run = (eightD) => {
    const d = eightD / 8;
    const targets = [{ freqHz: 200, gainDbL: -3 - d, weight: -1 }];
    return plain(E.fitBandGains([{ freqHz: 200, gainDb: -3, q: 1 }], targets,
      { steps: [2], maxCutDb: 5, gainPenalty: 0 })).map((b) => b.gainDb);
  };
  const rows = [
    ['no advantage: first candidate', 0, [-5]],
    ['0.5e-9 better: still the first', 0.5e-9, [-5]],
    ['2e-9 better: the second', 2e-9, []],
    ['1e-6 better: the second', 1e-6, []]
  ].map(([name, eightD, expected]) => ({ name, input: eightD, expected, actual: run(eightD) }));
  checkRows(rows);
});

test('targetsFromMeasurements: centres, midpoint guards and half-gain edges', () => {
  const t = (freqHz, gainDbL, gainDbR, weight) => ({ freqHz, gainDbL, gainDbR, weight });
  const rows = [
    ['two modes 0.49 octave apart get a guard',
      [{ freqHz: 140.5, boostDb: 4 }, { freqHz: 100, boostDb: 6 }], {},
      [t(100, -6, -6, 1), t(Math.sqrt(14050), -5, -5, 0.8), t(140.5, -4, -4, 1)]],
    ['0.51 octave apart get none',
      [{ freqHz: 100, boostDb: 6 }, { freqHz: 142.4, boostDb: 4 }], {},
      [t(100, -6, -6, 1), t(142.4, -4, -4, 1)]],
    ['the same frequency gets a guard there, centres first',
      [{ freqHz: 70, boostDbL: 2 }, { freqHz: 70, boostDbL: 4 }], {},
      [t(70, -2, 0, 1), t(70, -4, 0, 1), t(70, -3, 0, 0.8)]],
    ['maxMidpointOct widens the guard rule',
      [{ freqHz: 100, boostDb: 6 }, { freqHz: 200, boostDb: 2 }], { maxMidpointOct: 1 },
      [t(100, -6, -6, 1), t(Math.sqrt(20000), -4, -4, 0.8), t(200, -2, -2, 1)]],
    ['a lone region gets both edges at half gain',
      [{ freqHz: 50, boostDb: 8, lowHz: 45, highHz: 56 }], {},
      [t(45, -4, -4, 0.45), t(50, -8, -8, 1), t(56, -4, -4, 0.45)]],
    ['overlapping regions keep only their outer edges',
      [{ freqHz: 50, boostDb: 8, lowHz: 45, highHz: 66 }, { freqHz: 80, boostDb: 4, lowHz: 65, highHz: 95 }], {},
      [t(45, -4, -4, 0.45), t(50, -8, -8, 1), t(80, -4, -4, 1), t(95, -2, -2, 0.45)]],
    ['touching regions (high equals next low) also lose the inner edges',
      [{ freqHz: 50, boostDb: 8, lowHz: 45, highHz: 65 }, { freqHz: 80, boostDb: 4, lowHz: 65, highHz: 95 }], {},
      [t(45, -4, -4, 0.45), t(50, -8, -8, 1), t(80, -4, -4, 1), t(95, -2, -2, 0.45)]],
    ['separate regions keep all four edges',
      [{ freqHz: 50, boostDb: 8, lowHz: 45, highHz: 55 }, { freqHz: 80, boostDb: 4, lowHz: 65, highHz: 95 }], {},
      [t(45, -4, -4, 0.45), t(50, -8, -8, 1), t(55, -4, -4, 0.45), t(65, -2, -2, 0.45), t(80, -4, -4, 1), t(95, -2, -2, 0.45)]],
    ['no lowHz or highHz, no edges; an edge on the wrong side of the centre, none',
      [{ freqHz: 50, boostDb: 8 }, { freqHz: 300, boostDb: 2, lowHz: 320, highHz: 280 }], {},
      [t(50, -8, -8, 1), t(300, -2, -2, 1)]],
    ['lowHz 0 gives no low edge',
      [{ freqHz: 50, boostDb: 8, lowHz: 0, highHz: 55 }], {},
      [t(50, -8, -8, 1), t(55, -4, -4, 0.45)]]
  ].map(([name, ms, opts, expected]) => ({ name, input: ms, expected, actual: plain(E.targetsFromMeasurements(ms, opts)) }));
  checkRows(rows, (a, e) => closeDeep(a, e, 1e-12));
});

test('targetsFromMeasurements turns boosts into cuts by the options', () => {
  const one = (m, opts) => plain(E.targetsFromMeasurements([Object.assign({ freqHz: 100 }, m)], opts))[0];
  const rows = [
    ['boost becomes a cut', { boostDb: 5 }, {}, [-5, -5]],
    ['a dip gives 0 without allowBoosts', { boostDb: -4 }, {}, [0, 0]],
    ['a dip gives a boost with allowBoosts', { boostDb: -4 }, { allowBoosts: true }, [4, 4]],
    ['boost capped at maxBoostDb 6', { boostDb: -10 }, { allowBoosts: true }, [6, 6]],
    ['boost capped at maxBoostDb option', { boostDb: -10 }, { allowBoosts: true, maxBoostDb: 3 }, [3, 3]],
    ['allowBoosts must be true, not truthy', { boostDb: -4 }, { allowBoosts: 'yes' }, [0, 0]],
    ['cut capped at maxCutDb 30', { boostDb: 45 }, {}, [-30, -30]],
    ['cut capped at maxCutDb option', { boostDb: 45 }, { maxCutDb: 12 }, [-12, -12]],
    ['strength scales', { boostDb: 8 }, { strength: 0.5 }, [-4, -4]],
    ['strength null reads 1', { boostDb: 8 }, { strength: null }, [-8, -8]],
    ['per-side values win', { boostDbL: 6, boostDbR: 2, boostDb: 9 }, {}, [-6, -2]],
    ['null side falls back to boostDb', { boostDbL: 6, boostDbR: null, boostDb: 3 }, {}, [-6, -3]],
    ['side 0 is kept, not a fallback', { boostDbL: 0, boostDb: 3 }, {}, [0, -3]],
    ['boostDb not a number reads 0', { boostDb: 'x' }, {}, [0, 0]],
    ['nothing given', {}, {}, [0, 0]]
  ].map(([name, m, opts, expected]) => {
    const r = one(m, opts);
    return { name, input: { m, opts }, expected, actual: [r.gainDbL, r.gainDbR] };
  });
  checkRows(rows);
  const zero = E.targetsFromMeasurements([{ freqHz: 100, boostDb: -4 }])[0];
  assert.ok(Object.is(zero.gainDbL, 0), 'a clamped dip is +0, not -0');
});

test('targetsFromMeasurements sorts stably and leaves its input alone', () => {
  const ms = [
    { freqHz: 300, boostDb: 1, tag: 'c' }, { freqHz: 40, boostDb: 2, tag: 'a' },
    { freqHz: 300, boostDb: 3, tag: 'd' }, { freqHz: 90, boostDb: 4, tag: 'b' }
  ];
  const snap = JSON.stringify(ms);
  const out = plain(E.targetsFromMeasurements(ms, { maxMidpointOct: 0 }));
  assert.deepStrictEqual(out.map((t) => [t.freqHz, t.gainDbL, t.weight]),
    [[40, -2, 1], [90, -4, 1], [300, -1, 1], [300, -3, 1], [300, -2, 0.8]]);
  assert.strictEqual(JSON.stringify(ms), snap);
  assert.deepStrictEqual(plain(E.targetsFromMeasurements([])), []);
  assert.deepStrictEqual(plain(E.targetsFromMeasurements(undefined)), []);
});

// The fit keeps its own running loss for speed; every decision must still be the one that
// targetLoss of the whole list gives. The reference below visits the bands exactly as the
// fit does but scores each candidate with the public targetLoss.
function referenceFit(input, targets, opts) {
  const o = opts || {};
  const bands = input.map((b) => ({ freqHz: b.freqHz, gainDb: b.gainDb, q: b.q, type: b.type || 'bell', stereo: b.stereo || 'stereo' }));
  const maxCut = o.maxCutDb == null ? 30 : o.maxCutDb;
  const maxBoost = o.maxBoostDb == null ? 6 : o.maxBoostDb;
  for (const step of o.steps || [2, 1, 0.5, 0.25, 0.1]) {
    for (let pass = 0; pass < 12; pass++) {
      let moved = false;
      bands.forEach((b, k) => {
        const sign = Math.sign(input[k].gainDb);
        const lo = sign < 0 ? -maxCut : 0, hi = sign > 0 ? maxBoost : 0;
        const start = b.gainDb;
        let best = start, bestLoss = E.targetLoss(bands, targets, o);
        for (const c of [start - step, start + step]) {
          b.gainDb = Math.min(hi, Math.max(lo, c));
          const loss = E.targetLoss(bands, targets, o);
          if (loss + 1e-9 < bestLoss) { best = b.gainDb; bestLoss = loss; }
        }
        b.gainDb = best;
        if (Math.abs(best - start) > 1e-9) moved = true;
      });
      if (!moved) break;
    }
  }
  return bands.filter((b) => Math.abs(b.gainDb) >= 0.5).map((b) => Object.assign(b, {
    gainDb: Number(b.gainDb.toFixed(2)) || 0, q: Number(b.q.toFixed(2)) || 0
  }));
}

test('every step of the fit agrees with targetLoss of the whole list', () => {
  const modes = [
    { freqHz: 42, boostDbL: 9, boostDbR: 5, lowHz: 39, highHz: 46 },
    { freqHz: 47, boostDb: 7, lowHz: 45, highHz: 51 },
    { freqHz: 63, boostDbL: 4, boostDbR: -3, lowHz: 60, highHz: 66 },
    { freqHz: 88, boostDb: 6 },
    { freqHz: 120, boostDbR: 8, boostDbL: null, boostDb: 2, lowHz: 112, highHz: 129 },
    { freqHz: 165, boostDb: -4, lowHz: 150, highHz: 180 }
  ];
  const bands = [
    { freqHz: 42, gainDb: -9, q: 6.5, stereo: 'left' }, { freqHz: 42, gainDb: -5, q: 6.5, stereo: 'right' },
    { freqHz: 47, gainDb: -7, q: 8 }, { freqHz: 63, gainDb: -4, q: 5, stereo: 'left' },
    { freqHz: 63, gainDb: 3, q: 5, stereo: 'right' }, { freqHz: 80, gainDb: 2, q: 1, type: 'lowshelf' },
    { freqHz: 88, gainDb: -6, q: 4 }, { freqHz: 120, gainDb: -8, q: 3.3, stereo: 'right' },
    { freqHz: 165, gainDb: 3, q: 2.2 }
  ];
  const rows = [
    ['defaults', {}, {}],
    ['boosts allowed, half strength', { allowBoosts: true, strength: 0.5 }, { maxBoostDb: 4, gainPenalty: 0.01 }],
    ['tight bounds, 44.1 kHz', {}, { maxCutDb: 6, maxBoostDb: 2, sampleRate: 44100, steps: [1.5, 0.3] }]
  ].map(([name, tOpts, fOpts]) => {
    const targets = E.targetsFromMeasurements(modes, tOpts);
    return { name, input: { tOpts, fOpts }, expected: referenceFit(bands, targets, fOpts), actual: plain(E.fitBandGains(bands, targets, fOpts)) };
  });
  checkRows(rows);
  assert.ok(rows.every((r) => r.expected.length > 3), 'the fixtures keep several bands');
});

'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { checkRows, plain } = require('./support/table.js');

const ctx = loadScripts(['ui/js/arrival.js']);
const A = ctx.OstrelArrival;

const coarse = (round, probe, hi) => ({
  done: false, round, phase: 'coarse', probeSamples: probe, lo: 0, hi: hi || 100,
  trial: { a: { dL: probe, dR: 0 }, b: { dL: 0, dR: probe } }
});
const pair = (side, n) => (side === 'left' ? { dL: n, dR: 0 } : { dL: 0, dR: n });
const narrow = (round, side, lo, hi, ca, cb) => ({
  done: false, round, phase: 'narrow', side, lo, hi, cand: { a: ca, b: cb },
  trial: { a: pair(side, ca), b: pair(side, cb) }
});
const done = (delayChannel, delaySamples, bypassed) => ({ done: true, delayChannel, delaySamples, bypassed: !!bypassed });
const same = (n) => Array(n).fill('same');

test('OstrelArrival publishes its members in order', () => {
  assert.deepStrictEqual(Object.keys(A), [
    'searchState', 'searchProgress', 'narrowWorstCase', 'applyDelayPair', 'samplesToUs', 'usToSamples',
    'usToMs', 'usToMm', 'mmToUs', 'buildResult', 'samplesAtRates', 'describeResult'
  ]);
});

test('searchState folds the whole answer log', () => {
  const rows = [
    ['empty log', [], undefined, coarse(1, 10)],
    ['missing log', undefined, undefined, coarse(1, 10)],
    ['"same" widens the probe', ['same'], undefined, coarse(2, 20)],
    ['"a" names the left side and brackets', ['same', 'a'], undefined, narrow(3, 'left', 10, 20, 13, 17)],
    ['"b" names the right side', ['b'], undefined, narrow(2, 'right', 0, 10, 3, 7)],
    ['any other answer names the right side', ['x'], undefined, narrow(2, 'right', 0, 10, 3, 7)],
    ['narrow "b" raises lo', ['same', 'a', 'b'], undefined, narrow(4, 'left', 13, 20, 15, 18)],
    ['narrow "a" lowers hi', ['same', 'a', 'b', 'a'], undefined, narrow(5, 'left', 13, 18, 15, 16)],
    ['narrow "same" takes both', ['same', 'a', 'b', 'a', 'same'], undefined, narrow(6, 'left', 15, 16, 15, 16)],
    ['terminal "b" takes hi', ['same', 'a', 'b', 'a', 'same', 'b'], undefined, done('left', 16)],
    ['terminal "a" takes lo', ['same', 'a', 'b', 'a', 'same', 'a'], undefined, done('left', 15)],
    ['terminal "same" on width 1 takes lo', ['same', 'a', 'b', 'a', 'same', 'same'], undefined, done('left', 15)],
    ['right at 5 samples', ['b', 'same', 'same', 'same'], undefined, done('right', 5)],
    ['width 2 shows lo and hi as candidates', ['b', 'same', 'same'], undefined, narrow(4, 'right', 4, 6, 4, 6)],
    ['terminal "a" at width 2', ['b', 'same', 'same', 'a'], undefined, done('right', 4)],
    ['nine "same" leave the probe at 100', same(9), undefined, coarse(10, 100)],
    ['the tenth finishes bypassed', same(10), undefined, done(null, 0, true)],
    ['answers after the end change nothing', same(10).concat(['a', 'b', 'a']), undefined, done(null, 0, true)],
    ['answers after a result change nothing', ['b', 'same', 'same', 'same', 'a', 'a'], undefined, done('right', 5)],
    ['coarse options', ['same', 'same'], { coarseStep: 5, coarseMax: 20 }, coarse(3, 15, 20)],
    ['coarse options bracket by the step', ['same', 'a'], { coarseStep: 5, coarseMax: 20 }, narrow(3, 'left', 5, 10, 7, 8)],
    ['coarse max reached with a custom step', same(4), { coarseStep: 5, coarseMax: 20 }, done(null, 0, true)],
    ['options of 0 take the defaults', ['same'], { coarseStep: 0, coarseMax: 0 }, coarse(2, 20)]
  ].map(([name, answers, opts, expected]) => ({ name, input: { answers, opts }, expected, actual: plain(A.searchState(answers, opts)) }));
  checkRows(rows);
});

test('searchProgress keeps a fixed denominator per phase', () => {
  const p = (phase, label, step, total, qualifier) => ({ done: false, phase, label, step, total, qualifier });
  const rows = [
    ['empty log', [], p('coarse', 'Which speaker is early', 1, 10, 'up to')],
    ['after three "same"', same(3), p('coarse', 'Which speaker is early', 4, 10, 'up to')],
    ['narrow after "same", "a"', ['same', 'a'], p('narrow', 'Pinning the amount · left', 1, 5, 'about')],
    ['narrow after "b", "same"', ['b', 'same'], p('narrow', 'Pinning the amount · right', 2, 5, 'about')],
    ['narrow after four', ['same', 'a', 'b', 'a'], p('narrow', 'Pinning the amount · left', 3, 5, 'about')],
    ['finished', ['b', 'same', 'same', 'same'], { done: true, phase: 'done', label: '', step: 0, total: 0, qualifier: '' }],
    ['bypassed', same(10), { done: true, phase: 'done', label: '', step: 0, total: 0, qualifier: '' }]
  ].map(([name, answers, expected]) => ({ name, input: answers, expected, actual: plain(A.searchProgress(answers)) }));
  checkRows(rows);
  // The narrow total comes from the coarse step, not from the bracket now in play.
  const wide = A.searchProgress(['b', 'x', 'x', 'x', 'x'], { coarseStep: 100, coarseMax: 100 });
  assert.deepStrictEqual(plain(wide), p('narrow', 'Pinning the amount · right', 5, 11, 'about'));
  assert.deepStrictEqual(plain(A.searchProgress([], { coarseStep: 5, coarseMax: 20 })),
    p('coarse', 'Which speaker is early', 1, 4, 'up to'));
});

test('the readers take odd input without throwing', () => {
  const start = coarse(1, 10);
  const rows = [
    ['searchState(null)', plain(A.searchState(null)), start],
    ['searchState of text', plain(A.searchState('same')), start],
    ['searchState of an object', plain(A.searchState({ length: 3 })), start],
    ['searchProgress of an object', plain(A.searchProgress({})), plain(A.searchProgress([]))],
    ['unknown answers name the right side', plain(A.searchState([null])), narrow(2, 'right', 0, 10, 3, 7)],
    ['describeResult of an empty record', A.describeResult({}), 'no offset — speakers already aligned'],
    ['describeResult of a number', A.describeResult(5), 'no offset — speakers already aligned'],
    ['buildResult of null', plain(A.buildResult(null)).delayUs, 0]
  ].map(([name, actual, expected]) => ({ name, input: name, expected, actual }));
  checkRows(rows);
});

test('narrowWorstCase counts the comparisons of the worst path', () => {
  const rows = [[0, 1], [1, 1], [2, 1], [3, 2], [4, 3], [5, 3], [10, 5], [100, 11]]
    .map(([w, expected]) => ({ input: w, expected, actual: A.narrowWorstCase(w) }));
  checkRows(rows);
});

test('conversions between samples, microseconds, milliseconds and millimetres', () => {
  const rows = [
    ['samplesToUs(48, 48000)', A.samplesToUs(48, 48000), 1000],
    ['samplesToUs(1, 44100)', A.samplesToUs(1, 44100), 1 / 44100 * 1000000],
    ['usToSamples(1000, 48000)', A.usToSamples(1000, 48000), 48],
    ['usToSamples(354.17, 48000)', A.usToSamples(354.17, 48000), 17],
    ['usToSamples half up: 31.25 us at 48000 is 1.5', A.usToSamples(31.25, 48000), 2],
    ['usToSamples half up: -31.25 us is -1.5', A.usToSamples(-31.25, 48000), -1],
    ['usToMs(354)', A.usToMs(354), 0.354],
    ['usToMm(1000)', A.usToMm(1000), 343],
    ['usToMm(1000, null) reads 343', A.usToMm(1000, null), 343],
    ['usToMm(1000, 340)', A.usToMm(1000, 340), 340],
    ['mmToUs(343)', A.mmToUs(343), 1000],
    ['mmToUs(340, 340)', A.mmToUs(340, 340), 1000]
  ].map(([name, actual, expected]) => ({ name, input: name, expected, actual }));
  checkRows(rows, (a, e) => Math.abs(a - e) <= 1e-9);
});

test('applyDelayPair delays each side into zero-filled float lists', () => {
  const rows = [
    ['left by 2', [[1, 2, 3, 4], 2, 0], { left: [0, 0, 1, 2, 3, 4], right: [1, 2, 3, 4, 0, 0] }],
    ['right by 1', [[0.5, -0.5], 0, 1], { left: [0.5, -0.5, 0], right: [0, 0.5, -0.5] }],
    ['missing delays', [[1, 2]], { left: [1, 2], right: [1, 2] }],
    ['both delayed', [[1], 3, 1], { left: [0, 0, 0, 1], right: [0, 1, 0, 0] }]
  ].map(([name, args, expected]) => {
    const r = A.applyDelayPair.apply(null, args);
    return { name, input: args, expected: Object.assign({ type: 'Float32Array' }, expected),
      actual: { type: r.left.constructor.name, left: Array.from(r.left), right: Array.from(r.right) } };
  });
  checkRows(rows);
});

test('buildResult rounds from the unrounded microseconds', () => {
  const r = (delayChannel, delaySamples, sampleRate, delayUs, delayMs, equivalentDistanceMm, extra) => Object.assign({
    method: 'ear', delayChannel, delaySamples, sampleRate, delayUs, delayMs, equivalentDistanceMm,
    verified: null, applied: false, fineTuned: false, at: null
  }, extra);
  const rows = [
    ['17 samples right at 48000', { samples: 17, channel: 'right' }, r('right', 17, 48000, 354.17, 0.354, 121.5)],
    ['0 samples drops the channel', { samples: 0, channel: 'left' }, r(null, 0, 48000, 0, 0, 0)],
    ['no channel named', { samples: 5 }, r(null, 5, 48000, 104.17, 0.104, 35.7)],
    ['rate 0 reads 48000', { samples: 48, channel: 'left', sampleRate: 0 }, r('left', 48, 48000, 1000, 1, 343)],
    ['44100 Hz', { samples: 3, channel: 'left', sampleRate: 44100 }, r('left', 3, 44100, 68.03, 0.068, 23.3)],
    ['speed option', { samples: 48, channel: 'left', speedMps: 340 }, r('left', 48, 48000, 1000, 1, 340)],
    // 1 sample at 32000 Hz is 31.25 us: an exact half at one decimal goes away from zero.
    ['exact half away from zero', { samples: 1, channel: 'left', sampleRate: 32000, speedMps: 1000 }, r('left', 1, 32000, 31.25, 0.031, 31.3)],
    ['verified, applied, fineTuned, at', { samples: 1, channel: 'right', verified: true, applied: 1, fineTuned: 'yes', at: '2026-01-02T03:04:05Z' },
      r('right', 1, 48000, 20.83, 0.021, 7.1, { verified: true, applied: true, fineTuned: true, at: '2026-01-02T03:04:05Z' })],
    ['verified false is kept', { samples: 2, channel: 'left', verified: false }, r('left', 2, 48000, 41.67, 0.042, 14.3, { verified: false })],
    ['nothing given', undefined, r(null, 0, 48000, 0, 0, 0)]
  ].map(([name, o, expected]) => ({ name, input: o, expected, actual: plain(A.buildResult(o)) }));
  checkRows(rows);
  assert.deepStrictEqual(Object.keys(A.buildResult({ samples: 1 })), ['method', 'delayChannel', 'delaySamples',
    'sampleRate', 'delayUs', 'delayMs', 'equivalentDistanceMm', 'verified', 'applied', 'fineTuned', 'at']);
});

test('samplesAtRates and describeResult', () => {
  const r17 = A.buildResult({ samples: 17, channel: 'right' });
  const rates = [
    ['default rates', [r17], { 44100: 16, 48000: 17, 96000: 34 }],
    ['given rates', [r17, [32000, 192000]], { 32000: 11, 192000: 68 }],
    ['missing result counts 0', [undefined], { 44100: 0, 48000: 0, 96000: 0 }]
  ].map(([name, args, expected]) => ({ name, input: args, expected, actual: plain(A.samplesAtRates.apply(null, args)) }));
  checkRows(rates);
  const text = [
    ['17 samples right', r17, 'delay RIGHT by 0.35 ms (17 smp @ 48k · ≈ 122 mm)'],
    ['left at 44.1 kHz rounds the rate', A.buildResult({ samples: 44, channel: 'left', sampleRate: 44100 }), 'delay LEFT by 1.00 ms (44 smp @ 44k · ≈ 342 mm)'],
    ['missing', undefined, 'not tested'],
    ['verified false', A.buildResult({ samples: 17, channel: 'right', verified: false }), 'inconclusive — no correction applied'],
    ['no offset', A.buildResult({ samples: 0, channel: 'right' }), 'no offset — speakers already aligned'],
    ['no channel', A.buildResult({ samples: 4 }), 'no offset — speakers already aligned']
  ].map(([name, r, expected]) => ({ name, input: r, expected, actual: A.describeResult(r) }));
  checkRows(text);
});

'use strict';
// The page state and its guard: every field's rule, the JSON text the native side receives, the
// state made for a loaded room, reset and edit detection, and the values derived from a state.
const test = require('node:test');
const assert = require('node:assert');
const vm = require('node:vm');
const { loadScripts } = require('./support/load.js');
const { scriptsThrough } = require('./support/page-order.js');
const { plainDeep: plain, show, table } = require('./support/table.js');

const ctx = loadScripts(scriptsThrough('profile.js'));
const P = ctx.OstrelProfile;

const DEFAULT_JSON = '{"version":1,"profileName":"","profileAt":null,"bypass":false,"correctionPct":65,' +
  '"delayLeftMs":0,"delayRightMs":0,"outputDb":0,"phaseMode":"minimum","firQuality":"medium",' +
  '"safeHeadroom":true,"bands":[],"baseline":{"bands":[],"correctionPct":65,"delayLeftMs":0,"delayRightMs":0}}';
const STATE_KEYS = ['version', 'profileName', 'profileAt', 'bypass', 'correctionPct', 'delayLeftMs', 'delayRightMs',
  'outputDb', 'phaseMode', 'firQuality', 'safeHeadroom', 'bands', 'baseline'];
const BAND_KEYS = ['id', 'freqHz', 'gainDb', 'q', 'type', 'stereo', 'on'];

function band(i, fields) {
  return Object.assign({ id: 'b' + i, freqHz: 1000, gainDb: 0, q: 3.5, type: 'bell', stereo: 'stereo', on: true }, fields);
}

// A profile record as the reader returns it, small enough to read at a glance.
const PROFILE = {
  name: 'Studio A',
  createdAt: '2026-01-02T10:00:00.000Z',
  measuredAt: '2026-01-01T09:00:00.000Z',
  suggestedPct: 70,
  bands: [
    { freqHz: 45, gainDb: -5.1, q: 5.2, type: 'bell', stereo: 'stereo' },
    { freqHz: 96, gainDb: -4.25, q: 4.2, type: 'bell', stereo: 'left' },
    { freqHz: 8000, gainDb: -2.1, q: 1, type: 'bell', stereo: 'stereo' }
  ],
  delay: { leftMs: 0, rightMs: 0.354, channel: 'right', ms: 0.354, applied: true, source: 'measured' }
};

test('OstrelProfile publishes its members in order', () => {
  assert.deepStrictEqual(Object.keys(P), [
    'STATE_VERSION', 'MAX_BANDS', 'LIMITS', 'MIN_CORRECTION_HZ', 'DIP_MAX_BOOST_DB', 'PHASE_MODES', 'FIR_QUALITIES',
    'firTapsFor', 'latencySamples', 'narrowestBandHz', 'buildCorrection', 'readProfile', 'delayOf',
    'defaultState', 'stateForProfile', 'sanitizeState', 'resetToProfile', 'isEdited', 'activeBands',
    'delayUs', 'latencyMs', 'responseDb', 'curve', 'peakMoveDb', 'headroomDb', 'roundAway', 'toJson', 'fromJson'
  ]);
  assert.deepStrictEqual(plain({
    STATE_VERSION: P.STATE_VERSION, MAX_BANDS: P.MAX_BANDS, MIN_CORRECTION_HZ: P.MIN_CORRECTION_HZ,
    DIP_MAX_BOOST_DB: P.DIP_MAX_BOOST_DB, PHASE_MODES: P.PHASE_MODES, FIR_QUALITIES: P.FIR_QUALITIES, LIMITS: P.LIMITS
  }), {
    STATE_VERSION: 1, MAX_BANDS: 24, MIN_CORRECTION_HZ: 500, DIP_MAX_BOOST_DB: 3,
    PHASE_MODES: ['minimum', 'linear'], FIR_QUALITIES: ['low', 'medium', 'high'],
    LIMITS: {
      correctionPct: { min: 0, max: 100, step: 1, def: 65 },
      delayMs: { min: 0, max: 20, step: 0.001, def: 0 },
      outputDb: { min: -24, max: 12, step: 0.1, def: 0 },
      gainDb: { min: -30, max: 12 },
      q: { min: 0.1, max: 24 },
      freqHz: { min: 10, max: 24000 }
    }
  });
});

test('the default state is this exact JSON text, a new object each time', () => {
  assert.strictEqual(P.toJson(P.defaultState()), DEFAULT_JSON);
  assert.deepStrictEqual(Object.keys(P.defaultState()), STATE_KEYS);
  const a = P.defaultState();
  a.bands.push(1);
  a.baseline.bands.push(1);
  assert.strictEqual(P.toJson(P.defaultState()), DEFAULT_JSON, 'changing one default state leaves the next alone');
});

test('anything that is not an object guards to the default state', () => {
  table([undefined, null, 42, 'text', true, [], [1, 2], () => 1, {}, { unknown: 1, version: 9 }]
    .map((input) => ({ input, want: DEFAULT_JSON })), (input) => P.toJson(input));
});

test('each state field follows its guard rule', () => {
  const field = (key, value, want, name) => ({ name: name || key + ' ' + show(value), input: [key, value], want });
  const long = 'x'.repeat(130);
  table([
    field('version', 7, 1),
    field('profileName', undefined, ''),
    field('profileName', null, ''),
    field('profileName', 42, '42'),
    field('profileName', false, 'false'),
    field('profileName', long, 'x'.repeat(120)),
    field('profileAt', '2026-06-18T19:40:00.000Z', '2026-06-18T19:40:00.000Z'),
    field('profileAt', 'y'.repeat(45), 'y'.repeat(40)),
    field('profileAt', 20260618, null),
    field('profileAt', null, null),
    field('bypass', 'false', true),
    field('bypass', 0, false),
    field('bypass', NaN, false),
    field('bypass', [], true),
    field('bypass', {}, true),
    field('correctionPct', 150, 100),
    field('correctionPct', -3, 0),
    field('correctionPct', undefined, 65),
    field('correctionPct', 'abc', 65),
    field('correctionPct', null, 0),
    field('correctionPct', false, 0),
    field('correctionPct', '', 0),
    field('correctionPct', '   ', 0),
    field('correctionPct', '42', 42),
    field('correctionPct', ' 42 ', 42),
    field('correctionPct', true, 1),
    field('correctionPct', 65.5, 65.5),
    field('correctionPct', [], 0),
    field('correctionPct', [50], 50),
    field('correctionPct', [1, 2], 65),
    field('correctionPct', { n: 5 }, 65),
    field('correctionPct', NaN, 65),
    field('correctionPct', Infinity, 65),
    field('correctionPct', '1e400', 65),
    field('correctionPct', 33.337, 33.337, 'correctionPct between steps stays'),
    field('delayLeftMs', 25, 20),
    field('delayLeftMs', 0.0004, 0.0004),
    field('delayLeftMs', -1, 0),
    field('delayLeftMs', 'abc', 0),
    field('delayRightMs', '0.354', 0.354),
    field('delayRightMs', 20.5, 20),
    field('outputDb', -30, -24),
    field('outputDb', 13, 12),
    field('outputDb', null, 0),
    field('outputDb', 'loud', 0),
    field('outputDb', -3.33, -3.33),
    field('phaseMode', 'Linear', 'minimum'),
    field('phaseMode', 'linear', 'linear'),
    field('phaseMode', 1, 'minimum'),
    field('firQuality', 'low', 'low'),
    field('firQuality', 'high', 'high'),
    field('firQuality', 'HIGH', 'medium'),
    field('firQuality', 'ultra', 'medium'),
    field('safeHeadroom', undefined, true),
    field('safeHeadroom', null, true),
    field('safeHeadroom', false, false),
    field('safeHeadroom', 0, false),
    field('safeHeadroom', '', false),
    field('safeHeadroom', 'no', true),
    field('safeHeadroom', 'false', true),
    field('bands', 'b0', []),
    field('bands', { 0: { freqHz: 100 } }, [])
  ], ([key, value]) => {
    const input = {};
    if (value !== undefined) input[key] = value;
    return P.sanitizeState(input)[key];
  });
});

test('each band follows the band rule, in key order, with ids from its position', () => {
  const one = (fields) => P.sanitizeState({ bands: [fields] }).bands[0];
  table([
    { name: 'an empty band takes every default', input: {}, want: band(0) },
    { name: 'gain 12.345 rounds to 12.35 then clamps to 12', input: { gainDb: 12.345 }, want: band(0, { gainDb: 12 }) },
    { name: 'gain -0.004 rounds to 0', input: { gainDb: -0.004 }, want: band(0, { gainDb: 0 }) },
    { name: 'gain -3.315 rounds half up to -3.31', input: { gainDb: -3.315 }, want: band(0, { gainDb: -3.31 }) },
    { name: 'gain 0.155 rounds half up to 0.16', input: { gainDb: 0.155 }, want: band(0, { gainDb: 0.16 }) },
    { name: 'gain -40 clamps to -30', input: { gainDb: -40 }, want: band(0, { gainDb: -30 }) },
    { name: 'gain null is 0', input: { gainDb: null }, want: band(0, { gainDb: 0 }) },
    { name: 'gain as text', input: { gainDb: '-2.5' }, want: band(0, { gainDb: -2.5 }) },
    { name: 'q 0.04 clamps to 0.1', input: { q: 0.04 }, want: band(0, { q: 0.1 }) },
    { name: 'q 30 clamps to 24', input: { q: 30 }, want: band(0, { q: 24 }) },
    { name: 'q 2.345 rounds half up to 2.35', input: { q: 2.345 }, want: band(0, { q: 2.35 }) },
    { name: 'q "abc" takes 3.5', input: { q: 'abc' }, want: band(0, { q: 3.5 }) },
    { name: 'q 0 clamps to 0.1', input: { q: 0 }, want: band(0, { q: 0.1 }) },
    { name: 'a null q is 0 and clamps to 0.1, as the plug-in reads it', input: { q: null }, want: band(0, { q: 0.1 }) },
    { name: 'freqHz 5 clamps to 10', input: { freqHz: 5 }, want: band(0, { freqHz: 10 }) },
    { name: 'freqHz 123.456 is not rounded', input: { freqHz: 123.456 }, want: band(0, { freqHz: 123.456 }) },
    { name: 'freqHz 30000 clamps to 24000', input: { freqHz: 30000 }, want: band(0, { freqHz: 24000 }) },
    { name: 'a null freqHz is 0 and clamps to 10, as the plug-in reads it', input: { freqHz: null }, want: band(0, { freqHz: 10 }) },
    { name: 'freqHz "" is 0 and clamps to 10', input: { freqHz: '' }, want: band(0, { freqHz: 10 }) },
    { name: 'type LowShelf is a bell', input: { type: 'LowShelf' }, want: band(0) },
    { name: 'type lowshelf stays', input: { type: 'lowshelf' }, want: band(0, { type: 'lowshelf' }) },
    { name: 'type highshelf stays', input: { type: 'highshelf' }, want: band(0, { type: 'highshelf' }) },
    { name: 'type notch is a bell', input: { type: 'notch' }, want: band(0) },
    { name: 'stereo both is stereo', input: { stereo: 'both' }, want: band(0) },
    { name: 'stereo left stays', input: { stereo: 'left' }, want: band(0, { stereo: 'left' }) },
    { name: 'stereo right stays', input: { stereo: 'right' }, want: band(0, { stereo: 'right' }) },
    { name: 'stereo RIGHT is stereo', input: { stereo: 'RIGHT' }, want: band(0) },
    { name: 'on null is off', input: { on: null }, want: band(0, { on: false }) },
    { name: 'on "false" is on', input: { on: 'false' }, want: band(0) },
    { name: 'on 0 is off', input: { on: 0 }, want: band(0, { on: false }) },
    { name: 'on false is off', input: { on: false }, want: band(0, { on: false }) },
    { name: 'unknown keys are dropped, the id rewritten', input: { id: 'x', extra: 1, freqHz: 80 }, want: band(0, { freqHz: 80 }) },
    { name: 'q as a list holding an object with its own toString', input: { q: [{ toString: 1 }] }, want: band(0, { q: 3.5 }) }
  ], one);
  assert.deepStrictEqual(Object.keys(P.sanitizeState({ bands: [{ on: true, type: 'bell', id: 'z' }] }).bands[0]), BAND_KEYS);
});

test('band lists: ids by position, the first 24, entries that are not objects skipped', () => {
  const ids = P.sanitizeState({ bands: [{ id: 'b7', freqHz: 50 }, { id: 'x', freqHz: 60 }] }).bands.map((b) => b.id);
  assert.deepStrictEqual(plain(ids), ['b0', 'b1']);

  const thirty = [];
  for (let i = 0; i < 30; i++) thirty.push({ freqHz: 100 + i, gainDb: -1, on: i % 2 === 0 });
  const kept = plain(P.sanitizeState({ bands: thirty }).bands);
  assert.strictEqual(kept.length, 24);
  assert.deepStrictEqual(kept[23], band(23, { freqHz: 123, gainDb: -1, on: false }));

  table([
    { name: 'null, numbers, text, booleans and lists are no bands',
      input: [null, 5, 'x', true, undefined, [], { freqHz: 80, gainDb: -2 }, null, [{ freqHz: 1 }], { freqHz: 90 }],
      want: [band(0, { freqHz: 80, gainDb: -2 }), band(1, { freqHz: 90 })] },
    { name: 'nothing left', input: [null, null], want: [] }
  ], (bands) => P.sanitizeState({ correctionPct: 40, bands }).bands);

  // One bad entry keeps the rest of the room, in the bands and in the baseline.
  const s = plain(P.sanitizeState({ correctionPct: 40, bands: [null, { freqHz: 80 }], baseline: { bands: [{ freqHz: 70 }, 3] } }));
  assert.deepStrictEqual([s.correctionPct, s.bands, s.baseline.bands], [40, [band(0, { freqHz: 80 })], [band(0, { freqHz: 70 })]]);
});

test('the baseline follows its rules, including the legacy bare list', () => {
  const guarded = { correctionPct: 150, delayLeftMs: 1.5, delayRightMs: 30 };
  table([
    { name: 'a bare list takes the guarded amount and delays', input: [{ freqHz: 50, gainDb: -3 }],
      want: { bands: [band(0, { freqHz: 50, gainDb: -3 })], correctionPct: 100, delayLeftMs: 1.5, delayRightMs: 20 } },
    { name: 'missing', input: undefined, want: { bands: [], correctionPct: 65, delayLeftMs: 0, delayRightMs: 0 } },
    { name: 'null', input: null, want: { bands: [], correctionPct: 0, delayLeftMs: 0, delayRightMs: 0 } },
    { name: 'false', input: false, want: { bands: [], correctionPct: 0, delayLeftMs: 0, delayRightMs: 0 } },
    { name: 'zero', input: 0, want: { bands: [], correctionPct: 0, delayLeftMs: 0, delayRightMs: 0 } },
    { name: 'empty text', input: '', want: { bands: [], correctionPct: 0, delayLeftMs: 0, delayRightMs: 0 } },
    { name: 'text', input: 'abc', want: { bands: [], correctionPct: 65, delayLeftMs: 0, delayRightMs: 0 } },
    { name: 'an object, clamped', input: { bands: [{ q: 50 }], correctionPct: -5, delayLeftMs: '2', delayRightMs: null, extra: 1 },
      want: { bands: [band(0, { q: 24 })], correctionPct: 0, delayLeftMs: 2, delayRightMs: 0 } },
    { name: 'bands that are not a list', input: { bands: { 0: {} }, correctionPct: 50 },
      want: { bands: [], correctionPct: 50, delayLeftMs: 0, delayRightMs: 0 } }
  ], (baseline) => {
    const input = Object.assign({}, guarded);
    if (baseline !== undefined) input.baseline = baseline;
    return P.sanitizeState(input).baseline;
  });
  assert.deepStrictEqual(Object.keys(P.sanitizeState({ baseline: {} }).baseline), ['bands', 'correctionPct', 'delayLeftMs', 'delayRightMs']);
});

test('toJson writes the guarded state in key order with the shortest numbers', () => {
  const state = {
    extra: 'dropped',
    baseline: { delayRightMs: 0.354, bands: [{ gainDb: -5.1, freqHz: 45, q: 5.2 }], correctionPct: 70 },
    bands: [{ on: false, stereo: 'left', freqHz: 96, gainDb: -4.25, q: 4.2 }],
    outputDb: -0,
    delayLeftMs: 0.0000001,
    delayRightMs: 0.354,
    correctionPct: 70,
    profileAt: '2026-01-01T09:00:00.000Z',
    profileName: 'Studio "A"',
    version: 3
  };
  assert.strictEqual(P.toJson(state),
    '{"version":1,"profileName":"Studio \\"A\\"","profileAt":"2026-01-01T09:00:00.000Z","bypass":false,' +
    '"correctionPct":70,"delayLeftMs":1e-7,"delayRightMs":0.354,"outputDb":0,"phaseMode":"minimum",' +
    '"firQuality":"medium","safeHeadroom":true,' +
    '"bands":[{"id":"b0","freqHz":96,"gainDb":-4.25,"q":4.2,"type":"bell","stereo":"left","on":false}],' +
    '"baseline":{"bands":[{"id":"b0","freqHz":45,"gainDb":-5.1,"q":5.2,"type":"bell","stereo":"stereo","on":true}],' +
    '"correctionPct":70,"delayLeftMs":0,"delayRightMs":0.354}}');
  assert.strictEqual(JSON.parse(P.toJson({ delayLeftMs: 0.000001 })).delayLeftMs, 0.000001);
  assert.ok(P.toJson({ delayLeftMs: 0.000001 }).includes('"delayLeftMs":0.000001,'));
  assert.strictEqual(P.toJson({ correctionPct: 0.1 + 0.2 }).includes('"correctionPct":0.30000000000000004,'), true);
});

test('fromJson reads text into a guarded state, and anything unreadable into the default', () => {
  table([
    { name: 'not JSON', input: '{bands:', want: DEFAULT_JSON },
    { name: 'empty text', input: '', want: DEFAULT_JSON },
    { name: 'null', input: 'null', want: DEFAULT_JSON },
    { name: 'a number', input: '12', want: DEFAULT_JSON },
    { name: 'not text', input: undefined, want: DEFAULT_JSON },
    { name: 'inherited names are no known values',
      input: '{"__proto__":{"bypass":true},"phaseMode":"constructor","firQuality":"toString","bands":[{"type":"toString","stereo":"__proto__"}]}',
      want: DEFAULT_JSON.replace('"bands":[]', '"bands":[{"id":"b0","freqHz":1000,"gainDb":0,"q":3.5,"type":"bell","stereo":"stereo","on":true}]') },
    { name: 'a state round-trips', input: P.toJson(P.stateForProfile(PROFILE)), want: P.toJson(P.stateForProfile(PROFILE)) },
    { name: 'a null band is skipped, the room kept',
      input: '{"correctionPct":40,"bands":[null,{"freqHz":100,"gainDb":-3,"q":null}]}',
      want: DEFAULT_JSON.replace('"correctionPct":65', '"correctionPct":40')
        .replace('"bands":[]', '"bands":[{"id":"b0","freqHz":100,"gainDb":-3,"q":0.1,"type":"bell","stereo":"stereo","on":true}]') },
    { name: 'a null baseline band is skipped',
      input: '{"baseline":{"bands":[null,{"freqHz":null}],"correctionPct":80}}',
      want: DEFAULT_JSON.replace('"baseline":{"bands":[],"correctionPct":65',
        '"baseline":{"bands":[{"id":"b0","freqHz":10,"gainDb":0,"q":3.5,"type":"bell","stereo":"stereo","on":true}],"correctionPct":80') }
  ], (text) => P.toJson(P.fromJson(text)));
});

// Parsed JSON may carry keys that shadow what conversions call ("toString", "valueOf"), and
// lists nested deeper than the stack; the guard reads them as data and never throws.
const DEEP = 200000;
const deepList = (inner) => '['.repeat(DEEP) + inner + ']'.repeat(DEEP);
const HOSTILE = [
  { name: 'a name with its own toString', input: '{"profileName":{"toString":1}}', want: { profileName: '[object Object]' } },
  { name: 'a name with its own valueOf and toString', input: '{"profileName":{"valueOf":1,"toString":1}}', want: { profileName: '[object Object]' } },
  { name: 'a name as a list of such objects', input: '{"profileName":[1,{"toString":1},[2,null]]}', want: { profileName: '1,[object Object],2,' } },
  { name: 'an amount as a list holding one', input: '{"correctionPct":[{"toString":1}]}', want: { correctionPct: 65 } },
  { name: 'an amount with its own valueOf', input: '{"correctionPct":{"valueOf":1}}', want: { correctionPct: 65 } },
  { name: 'a delay nested in lists still reads its number', input: '{"delayLeftMs":[[["2.5"]]]}', want: { delayLeftMs: 2.5 } },
  { name: 'band values with their own toString', input: '{"bands":[{"freqHz":[{"toString":1}],"q":{"valueOf":1},"gainDb":[[-3]]}]}',
    want: { bands: [{ id: 'b0', freqHz: 1000, gainDb: -3, q: 3.5, type: 'bell', stereo: 'stereo', on: true }] } },
  { name: 'an amount nested ' + DEEP + ' deep', input: { deep: 'correctionPct', inner: '' }, want: { correctionPct: 0 } },
  { name: 'a name nested ' + DEEP + ' deep', input: { deep: 'profileName', inner: '"x"' }, want: { profileName: 'x' } },
  { name: 'bands nested ' + DEEP + ' deep', input: { deep: 'bands', inner: '' }, want: { bands: [] } },
  { name: 'a baseline nested ' + DEEP + ' deep', input: { deep: 'baseline', inner: '' }, want: {} },
  { name: 'a root nested ' + DEEP + ' deep', input: { deep: null, inner: '' }, want: {} }
];

function hostileText(input) {
  if (typeof input === 'string') return input;
  return input.deep === null ? deepList(input.inner) : '{"' + input.deep + '":' + deepList(input.inner) + '}';
}

test('the guard reads any JSON value as data and never throws', () => {
  const expected = (want) => {
    const s = P.defaultState();
    Object.assign(s, want);
    return P.toJson(s);
  };
  table(HOSTILE.map((c) => Object.assign({}, c, { want: expected(c.want) })),
    (input) => P.toJson(P.sanitizeState(JSON.parse(hostileText(input)))));
  table(HOSTILE.map((c) => Object.assign({}, c, { want: expected(c.want) })),
    (input) => P.toJson(P.fromJson(hostileText(input))));

  // A list that holds itself is no JSON, but the guard still reads it as Array.prototype.join would.
  const loop = [7];
  loop.push(loop);
  assert.strictEqual(P.sanitizeState({ correctionPct: loop, profileName: loop }).profileName, '7,');
  assert.strictEqual(P.fromJson({ toString: () => '{"correctionPct":5}' }).correctionPct, 65, 'only text is parsed');
});

test('the published limits and names cannot be changed by another script', () => {
  const c = loadScripts(['ui/js/profile.js']);
  const Q = c.OstrelProfile;
  // Sloppy-mode writes, as a careless page script would make them.
  vm.runInContext(`
    try { OstrelProfile.LIMITS.delayMs.max = 500; } catch (e) {}
    try { OstrelProfile.LIMITS.delayMs = { min: 0, max: 500 }; } catch (e) {}
    try { OstrelProfile.PHASE_MODES.push('warp'); } catch (e) {}
    try { OstrelProfile.FIR_QUALITIES[0] = 'ultra'; } catch (e) {}
  `, c);
  const s = Q.sanitizeState({ delayLeftMs: 500, phaseMode: 'warp', firQuality: 'ultra' });
  assert.deepStrictEqual([s.delayLeftMs, s.phaseMode, s.firQuality], [20, 'minimum', 'medium']);
  assert.deepStrictEqual([Q.LIMITS.delayMs.max, plain(Q.PHASE_MODES), plain(Q.FIR_QUALITIES)],
    [20, ['minimum', 'linear'], ['low', 'medium', 'high']]);
});

test('stateForProfile starts a room at its suggested amount and delays, keeping the playback chain', () => {
  const prev = { outputDb: -6, safeHeadroom: false, bypass: true, phaseMode: 'linear', firQuality: 'high', correctionPct: 10 };
  const bands = [band(0, { freqHz: 45, gainDb: -5.1, q: 5.2 }), band(1, { freqHz: 96, gainDb: -4.25, q: 4.2, stereo: 'left' }),
    band(2, { freqHz: 8000, gainDb: -2.1, q: 1 })];
  assert.deepStrictEqual(plain(P.stateForProfile(PROFILE, prev)), {
    version: 1, profileName: 'Studio A', profileAt: '2026-01-01T09:00:00.000Z', bypass: false,
    correctionPct: 70, delayLeftMs: 0, delayRightMs: 0.354, outputDb: -6, phaseMode: 'minimum', firQuality: 'medium',
    safeHeadroom: false, bands, baseline: { bands, correctionPct: 70, delayLeftMs: 0, delayRightMs: 0.354 }
  });
  assert.deepStrictEqual(Object.keys(P.stateForProfile(PROFILE)), STATE_KEYS);

  const pick = (s) => [s.profileName, s.profileAt, s.correctionPct, s.delayLeftMs, s.delayRightMs, s.outputDb, s.safeHeadroom, s.bands.length];
  table([
    { name: 'no profile keeps only the playback chain', input: [undefined, prev], want: ['', null, 65, 0, 0, -6, false, 0] },
    { name: 'no previous state', input: [PROFILE, undefined], want: ['Studio A', '2026-01-01T09:00:00.000Z', 70, 0, 0.354, 0, true, 3] },
    { name: 'a previous trim out of range is clamped', input: [undefined, { outputDb: -30, safeHeadroom: 0 }], want: ['', null, 65, 0, 0, -24, false, 0] },
    { name: 'null previous values are not taken', input: [undefined, { outputDb: null, safeHeadroom: null }], want: ['', null, 65, 0, 0, 0, true, 0] },
    { name: 'createdAt when there is no measuredAt; limits on amount and delays',
      input: [{ name: '', createdAt: '2026-01-02', suggestedPct: 150, delay: { leftMs: 25, rightMs: 'x' }, bands: 'none' }, null],
      want: ['', '2026-01-02', 100, 20, 0, 0, true, 0] },
    { name: 'an empty profile', input: [{}, null], want: ['', null, 65, 0, 0, 0, true, 0] }
  ], ([profile, p]) => pick(P.stateForProfile(profile, p)));

  const longName = 'n'.repeat(150);
  const many = [];
  for (let i = 0; i < 30; i++) many.push({ freqHz: 100 + i, gainDb: -1, q: 2 });
  const s = P.stateForProfile({ name: longName, bands: many });
  assert.strictEqual(s.profileName.length, 150, 'the working state keeps the whole name');
  assert.strictEqual(JSON.parse(P.toJson(s)).profileName.length, 120, 'the sent state cuts it');
  assert.strictEqual(s.bands.length, 24);
  assert.strictEqual(s.baseline.bands.length, 24);
  assert.notStrictEqual(s.bands[0], s.baseline.bands[0], 'the baseline is a second copy');
});

test('isEdited sees changes to the room, never to the playback chain, and reset undoes them', () => {
  const base = P.stateForProfile(PROFILE);
  const edit = (fn) => {
    const s = JSON.parse(JSON.stringify(base));
    fn(s);
    return s;
  };
  table([
    { name: 'fresh', input: () => {}, want: false },
    { name: 'amount', input: (s) => { s.correctionPct = 71; }, want: true },
    { name: 'left delay', input: (s) => { s.delayLeftMs = 0.001; }, want: true },
    { name: 'right delay', input: (s) => { s.delayRightMs = 0.355; }, want: true },
    { name: 'band frequency', input: (s) => { s.bands[1].freqHz = 97; }, want: true },
    { name: 'band gain', input: (s) => { s.bands[0].gainDb = -5; }, want: true },
    { name: 'band Q', input: (s) => { s.bands[2].q = 1.1; }, want: true },
    { name: 'band switched off', input: (s) => { s.bands[2].on = false; }, want: true },
    { name: 'band side', input: (s) => { s.bands[1].stereo = 'stereo'; }, want: true },
    { name: 'band added', input: (s) => { s.bands.push({ freqHz: 200 }); }, want: true },
    { name: 'band removed', input: (s) => { s.bands.pop(); }, want: true },
    { name: 'a gain change lost in rounding', input: (s) => { s.bands[0].gainDb = -5.1001; }, want: false },
    { name: 'band type alone', input: (s) => { s.bands[0].type = 'lowshelf'; }, want: false },
    { name: 'output trim', input: (s) => { s.outputDb = -6; }, want: false },
    { name: 'bypass', input: (s) => { s.bypass = true; }, want: false },
    { name: 'phase mode', input: (s) => { s.phaseMode = 'linear'; }, want: false },
    { name: 'resolution', input: (s) => { s.firQuality = 'high'; }, want: false },
    { name: 'safe headroom', input: (s) => { s.safeHeadroom = false; }, want: false },
    { name: 'room name', input: (s) => { s.profileName = 'Other'; }, want: false }
  ], (fn) => P.isEdited(edit(fn)));

  const edited = edit((s) => {
    s.correctionPct = 20; s.delayLeftMs = 3; s.bands[0].gainDb = 4; s.bands.push({ freqHz: 300 });
    s.bypass = true; s.outputDb = -4; s.phaseMode = 'linear'; s.firQuality = 'low'; s.safeHeadroom = false;
  });
  assert.strictEqual(P.isEdited(edited), true);
  const reset = P.resetToProfile(edited);
  assert.strictEqual(P.isEdited(reset), false);
  assert.deepStrictEqual(plain(reset), Object.assign(plain(P.sanitizeState(base)), {
    bypass: true, outputDb: -4, phaseMode: 'linear', firQuality: 'low', safeHeadroom: false
  }), 'reset restores the room and keeps the rest');
  assert.notStrictEqual(reset.bands[0], reset.baseline.bands[0]);
  assert.strictEqual(edited.correctionPct, 20, 'the input is not changed');
});

test('activeBands scales by the amount, rounds halves up and drops what does not move', () => {
  const bands = [
    { freqHz: 45, gainDb: -5.1, q: 5.2 },
    { freqHz: 96, gainDb: -4.0, q: 4.2, stereo: 'left' },
    { freqHz: 200, gainDb: 0.1, q: 2 },
    { freqHz: 300, gainDb: 0.07, q: 2 },
    { freqHz: 400, gainDb: -6, q: 2, on: false },
    { freqHz: 500, gainDb: 2, q: 2, type: 'lowshelf' }
  ];
  const rec = (freqHz, gainDb, q, stereo, type) => ({ freqHz, gainDb, q, type: type || 'bell', stereo: stereo || 'stereo' });
  table([
    { name: 'at 65 %', input: [{ correctionPct: 65, bands }],
      want: [rec(45, -3.31, 5.2), rec(96, -2.6, 4.2, 'left'), rec(200, 0.07, 2), rec(300, 0.05, 2), rec(500, 1.3, 2, 'stereo', 'lowshelf')] },
    { name: 'at 50 %: 0.1 dB gives 0.05 and stays, 0.07 dB is dropped', input: [{ correctionPct: 50, bands }],
      want: [rec(45, -2.55, 5.2), rec(96, -2, 4.2, 'left'), rec(200, 0.05, 2), rec(500, 1, 2, 'stereo', 'lowshelf')] },
    { name: 'a minimum move of 0 keeps every band in force', input: [{ correctionPct: 50, bands }, { minMoveDb: 0 }],
      want: [rec(45, -2.55, 5.2), rec(96, -2, 4.2, 'left'), rec(200, 0.05, 2), rec(300, 0.04, 2), rec(500, 1, 2, 'stereo', 'lowshelf')] },
    { name: 'a null minimum move is the default', input: [{ correctionPct: 50, bands }, { minMoveDb: null }],
      want: [rec(45, -2.55, 5.2), rec(96, -2, 4.2, 'left'), rec(200, 0.05, 2), rec(500, 1, 2, 'stereo', 'lowshelf')] },
    { name: 'at 0 % nothing moves', input: [{ correctionPct: 0, bands }], want: [] },
    { name: 'bypass drops every band', input: [{ correctionPct: 100, bypass: true, bands }], want: [] },
    { name: 'no state', input: [undefined], want: [] }
  ], ([state, opts]) => P.activeBands(state, opts));
});

test('delays in microseconds and the larger delay, both zero in bypass', () => {
  table([
    { name: '0.354 ms', input: { delayLeftMs: 0.354 }, want: [{ leftUs: 354, rightUs: 0 }, 0.354] },
    { name: 'half a microsecond rounds up', input: { delayRightMs: 0.0005, delayLeftMs: 0.0004 }, want: [{ leftUs: 0, rightUs: 1 }, 0.0005] },
    { name: 'out of range is clamped first', input: { delayRightMs: 25 }, want: [{ leftUs: 0, rightUs: 20000 }, 20] },
    { name: 'bypass', input: { delayLeftMs: 0.354, delayRightMs: 2, bypass: true }, want: [{ leftUs: 0, rightUs: 0 }, 0] },
    { name: 'no state', input: null, want: [{ leftUs: 0, rightUs: 0 }, 0] }
  ], (s) => [P.delayUs(s), P.latencyMs(s)]);
});

test('latencySamples adds the interpolator, and in linear phase half the kernel and one block', () => {
  table([
    { name: 'minimum phase', input: [{ delayLeftMs: 0.354, delayRightMs: 0 }, 48000], want: 31.992 },
    { name: 'linear phase, medium', input: [{ delayLeftMs: 0.354, delayRightMs: 0, phaseMode: 'linear', firQuality: 'medium' }, 48000], want: 9247.992 },
    { name: 'bypass changes nothing', input: [{ delayLeftMs: 0.354, bypass: true }, 48000], want: 31.992 },
    { name: 'the larger delay counts', input: [{ delayLeftMs: 1, delayRightMs: 2 }, 48000], want: 111 },
    { name: 'no delays, no rate', input: [{}, undefined], want: 15 },
    { name: 'a rate of 0 is 48000', input: [{ delayRightMs: 1 }, 0], want: 63 },
    { name: 'linear phase, high, 96000 Hz', input: [{ delayRightMs: 1, phaseMode: 'linear', firQuality: 'high' }, 96000], want: 96 + 15 + 32768 + 1024 },
    { name: 'linear phase, unknown resolution reads medium', input: [{ phaseMode: 'linear', firQuality: 'x' }, 44100], want: 15 + 8192 + 1024 },
    { name: 'Linear is not linear', input: [{ phaseMode: 'Linear' }, 48000], want: 15 },
    { name: 'no state', input: [undefined, 48000], want: 15 }
  ], ([state, fs]) => P.latencySamples(state, fs));
});

test('firTapsFor scales the kernel with the rate, in whole blocks of 1024, up to 65536', () => {
  const rates = [44100, 48000, 88200, 96000, 176400, 192000];
  table([
    { input: 'low', want: [4096, 4096, 8192, 8192, 15360, 16384] },
    { input: 'medium', want: [16384, 16384, 30720, 32768, 60416, 65536] },
    { input: 'high', want: [65536, 65536, 65536, 65536, 65536, 65536] },
    { input: 'ultra', want: [16384, 16384, 30720, 32768, 60416, 65536] },
    { input: 'toString', want: [16384, 16384, 30720, 32768, 60416, 65536] },
    { input: '__proto__', want: [16384, 16384, 30720, 32768, 60416, 65536] },
    { input: undefined, want: [16384, 16384, 30720, 32768, 60416, 65536] }
  ], (quality) => rates.map((fs) => P.firTapsFor(quality, fs)));
  assert.deepStrictEqual([P.firTapsFor('low', 0), P.firTapsFor('low'), P.firTapsFor('medium', 8000)], [4096, 4096, 16384]);
});

test('narrowestBandHz is the smallest frequency over Q among the bands that count', () => {
  table([
    { name: 'two bands', input: [{ freqHz: 1000, q: 2 }, { freqHz: 100, q: 4 }], want: 25 },
    { name: 'the second switched off', input: [{ freqHz: 1000, q: 2 }, { freqHz: 100, q: 4, on: false }], want: 500 },
    { name: 'on missing counts, null entries do not', input: [null, undefined, { freqHz: 300, q: '3' }], want: 100 },
    { name: 'Q of 0 or below, or not a number, is skipped', input: [{ freqHz: 100, q: 0 }, { freqHz: 100, q: -1 }, { freqHz: 100, q: 'x' }, { freqHz: 'y', q: 1 }], want: 0 },
    { name: 'an empty list', input: [], want: 0 },
    { name: 'no list', input: undefined, want: 0 }
  ], (bands) => P.narrowestBandHz(bands));
});

test('headroomDb is the negated positive peak of the summed response', () => {
  table([
    { name: 'one +3 dB bell', input: [[{ freqHz: 1000, gainDb: 3, q: 1 }]], want: -3 },
    { name: 'two overlapping +3 dB bells', input: [[{ freqHz: 1000, gainDb: 3, q: 1 }, { freqHz: 1260, gainDb: 3, q: 1 }]], want: -5.69 },
    { name: 'a +3 dB high shelf', input: [[{ freqHz: 1000, gainDb: 3, q: 1, type: 'highshelf' }]], want: 0 },
    { name: 'cuts only', input: [[{ freqHz: 1000, gainDb: -3, q: 1 }, { freqHz: 100, gainDb: -8, q: 4 }]], want: 0 },
    { name: 'no bands', input: [[]], want: 0 },
    { name: 'the right channel counts too', input: [[{ freqHz: 1000, gainDb: -3, q: 1, stereo: 'left' }, { freqHz: 1000, gainDb: 3, q: 1, stereo: 'right' }]], want: -3 },
    { name: 'a rate of 0 is 48000', input: [[{ freqHz: 1000, gainDb: 3, q: 1 }], { sampleRate: 0 }], want: -3 }
  ], ([bands, opts]) => P.headroomDb(bands, opts));
  assert.ok(Object.is(P.headroomDb([{ freqHz: 1000, gainDb: 0.002, q: 1 }]), 0), 'a peak that rounds to 0 gives 0, not -0');
});

test('peakMoveDb is the signed largest move, the first of equal magnitudes winning', () => {
  table([
    { name: 'a -6 dB cut left beats a +2 dB boost right',
      input: [[{ freqHz: 100, gainDb: -6, q: 2, stereo: 'left' }, { freqHz: 5000, gainDb: 2, q: 1, stereo: 'right' }]], want: -6 },
    { name: 'a boost alone', input: [[{ freqHz: 1000, gainDb: 3, q: 1 }]], want: 3 },
    { name: 'no bands', input: [[]], want: 0 },
    { name: 'mirror moves: the left value of the first point wins',
      input: [[{ freqHz: 1000, gainDb: -4, q: 1, stereo: 'left' }, { freqHz: 1000, gainDb: 4, q: 1, stereo: 'right' }]], want: -4 }
  ], ([bands, opts]) => P.peakMoveDb(bands, opts));
});

test('curve walks a log grid by an accumulated ratio', () => {
  const bands = [{ freqHz: 100, gainDb: -6, q: 2, stereo: 'left' }];
  const points = P.curve(bands);
  assert.strictEqual(points.length, 160);
  assert.strictEqual(points[0].freqHz, 20);
  const ratio = Math.pow(1000, 1 / 159);
  for (let i = 1; i < points.length; i++) {
    assert.strictEqual(points[i].freqHz, points[i - 1].freqHz * ratio, 'point ' + i);
  }
  assert.strictEqual(ratio.toFixed(4), '1.0444');
  assert.ok(Math.abs(points[159].freqHz - 20000) < 1e-9, 'last point ' + points[159].freqHz);
  for (const p of [points[0], points[60], points[159]]) {
    assert.deepStrictEqual(Object.keys(p), ['freqHz', 'left', 'right']);
    assert.strictEqual(p.left, ctx.OstrelEqFit.responseDb(bands, p.freqHz, 'left', 48000));
    assert.strictEqual(p.right, 0);
  }
  // Every point of a mixed room is the per-point response to the bit, on both sides.
  const room = [
    { freqHz: 63, gainDb: -5, q: 4, stereo: 'both' },
    { freqHz: 180, gainDb: 3, q: 1.2, stereo: 'left' },
    { freqHz: 2400, gainDb: -2.5, q: 0.7, stereo: 'right' }
  ];
  P.curve(room, { sampleRate: 44100 }).forEach((p, i) => {
    assert.strictEqual(p.left, ctx.OstrelEqFit.responseDb(room, p.freqHz, 'left', 44100), 'left ' + i);
    assert.strictEqual(p.right, ctx.OstrelEqFit.responseDb(room, p.freqHz, 'right', 44100), 'right ' + i);
  });
  const few = P.curve([], { points: 3, fromHz: 100, toHz: 10000, sampleRate: 96000 });
  assert.deepStrictEqual(plain(few).map((p) => p.freqHz), [100, 1000, 10000]);
  assert.strictEqual(P.responseDb(bands, 100), ctx.OstrelEqFit.responseDb(bands, 100, 'left', 48000));
  assert.strictEqual(P.responseDb(bands, 100, 'right', 0), 0);
});

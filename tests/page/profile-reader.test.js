'use strict';
// The room profile reader and the correction builder: what is accepted and refused with which
// sentence, both profile shapes, the delay from the arrival result, the builder's steps on small
// rooms, malformed entries, and the whole demo room.
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { scriptsThrough } = require('./support/page-order.js');
const { plainDeep: plain, show, table } = require('./support/table.js');

const ctx = loadScripts(scriptsThrough('demo-profile.js'));
const P = ctx.OstrelProfile;

const NOT_JSON = 'That file is not valid JSON.';
const NOT_PROFILE = 'That file does not contain a room profile.';
const NO_MEASUREMENTS = 'No measurements in this profile — nothing was measured, or it is not a Velmora export.';
const FLAT = 'This room measured flat enough that the fit produced no filters.';
const NOT_APPLIED = 'The stereo-focus test ran but was not applied, so both delays start at zero.';
const NO_DELAY = { leftMs: 0, rightMs: 0, channel: null, ms: 0, applied: false, source: 'none' };
const RIGHT_354 = { leftMs: 0, rightMs: 0.354, channel: 'right', ms: 0.354, applied: true, source: 'measured' };

function bell(freqHz, gainDb, q, stereo) {
  return { freqHz, gainDb, q, type: 'bell', stereo: stereo || 'stereo' };
}

const ARRIVAL = { method: 'ear', delayChannel: 'right', delaySamples: 17, sampleRate: 48000, delayUs: 354.17, applied: true };
// A lone boom without a region: its one candidate already matches its one target, so the fit
// keeps it and the built band is easy to read.
const BOOM = { freqHz: 45, q: 5.2, boostDb: 8.5 };

const read = (input, opts) => P.readProfile(input, opts);
const outcome = (r) => (r.ok ? { ok: true, warnings: r.warnings, bands: r.profile.bands, delay: r.profile.delay } : r);

test('the reader refuses what is not a profile with the sentence for each case', () => {
  table([
    { name: 'text that is not JSON', input: '{"match": [', want: { ok: false, error: NOT_JSON } },
    { name: 'empty text', input: '', want: { ok: false, error: NOT_JSON } },
    { name: 'JSON null', input: 'null', want: { ok: false, error: NOT_PROFILE } },
    { name: 'a JSON list', input: '[{"freqHz": 45}]', want: { ok: false, error: NOT_PROFILE } },
    { name: 'a JSON number', input: '42', want: { ok: false, error: NOT_PROFILE } },
    { name: 'a JSON string', input: '"room"', want: { ok: false, error: NOT_PROFILE } },
    { name: 'missing', input: undefined, want: { ok: false, error: NOT_PROFILE } },
    { name: 'null', input: null, want: { ok: false, error: NOT_PROFILE } },
    { name: 'a list', input: [BOOM], want: { ok: false, error: NOT_PROFILE } },
    { name: 'a number', input: 7, want: { ok: false, error: NOT_PROFILE } },
    { name: 'true', input: true, want: { ok: false, error: NOT_PROFILE } },
    { name: 'an empty object', input: {}, want: { ok: false, error: NO_MEASUREMENTS } },
    { name: 'an empty object as text', input: '{}', want: { ok: false, error: NO_MEASUREMENTS } },
    { name: 'only tonal points', input: { tonalSweep: [{ freqHz: 2000, offsetDb: 2 }] }, want: { ok: false, error: NO_MEASUREMENTS } },
    { name: 'only flagged nulls', input: { nulls: { flagged: [{ freqHz: 78 }] } }, want: { ok: false, error: NO_MEASUREMENTS } },
    { name: 'only flagged nulls in the room map', input: { map: { nulls: [{ freqHz: 78 }] } }, want: { ok: false, error: NO_MEASUREMENTS } },
    { name: 'booms under peaks at the top level are not booms', input: { peaks: [BOOM] }, want: { ok: false, error: NO_MEASUREMENTS } },
    { name: 'empty lists and a false arrival', input: { match: [], tonal: [], balanceFix: [], dips: [], arrival: false },
      want: { ok: false, error: NO_MEASUREMENTS } }
  ], (input) => read(input));
});

test('the reader accepts both shapes, as an object or as JSON text', () => {
  const session = { name: 'Den', createdAt: '2026-03-01T12:00:00.000Z', match: [BOOM], arrival: ARRIVAL,
    map: { at: '2026-02-28T18:00:00.000Z', peaks: [{ freqHz: 60, boostDb: 4 }] } };
  const roomMap = { name: 'Den', map: { at: '2026-02-28T18:00:00.000Z', peaks: [BOOM], arrival: ARRIVAL } };
  const want = { ok: true, warnings: [], bands: [bell(45, -8.5, 5.2)], delay: RIGHT_354 };
  table([
    { name: 'session object', input: session, want },
    { name: 'session text', input: JSON.stringify(session), want },
    { name: 'room map object', input: roomMap, want },
    { name: 'room map text', input: JSON.stringify(roomMap), want },
    { name: 'a session with an empty boom list reads the room map peaks', input: Object.assign({}, roomMap, { match: [] }), want }
  ], (input) => outcome(read(input)));

  const dates = (input) => {
    const p = read(input).profile;
    return [p.createdAt, p.measuredAt];
  };
  table([
    { name: 'both dates', input: session, want: ['2026-03-01T12:00:00.000Z', '2026-02-28T18:00:00.000Z'] },
    { name: 'only the room map date', input: roomMap, want: ['2026-02-28T18:00:00.000Z', '2026-02-28T18:00:00.000Z'] },
    { name: 'only createdAt', input: { createdAt: '2026-03-01', match: [BOOM] }, want: ['2026-03-01', '2026-03-01'] },
    { name: 'no dates', input: { match: [BOOM] }, want: [null, null] }
  ], dates);
});

test('the profile record holds its fields in order, with name, monitoring and boost rules', () => {
  const r = read({ match: [BOOM] });
  assert.deepStrictEqual(Object.keys(r), ['ok', 'warnings', 'profile']);
  assert.deepStrictEqual(Object.keys(r.profile), ['name', 'createdAt', 'measuredAt', 'monitoring', 'allowBoosts',
    'suggestedPct', 'bands', 'delay', 'counts', 'nulls']);
  assert.deepStrictEqual(Object.keys(r.profile.delay), ['leftMs', 'rightMs', 'channel', 'ms', 'applied', 'source']);
  assert.deepStrictEqual(Object.keys(r.profile.counts), ['booms', 'tonal', 'tonalSweep', 'balance', 'dips', 'bands']);

  const pick = ([profile, opts]) => {
    const p = read(Object.assign({ match: [BOOM] }, profile), opts).profile;
    return [p.name, p.monitoring, p.allowBoosts];
  };
  table([
    { name: 'own name', input: [{ name: 'Den' }, { name: 'den' }], want: ['Den', 'speakers', false] },
    { name: 'the caller\'s name', input: [{}, { name: 'den' }], want: ['den', 'speakers', false] },
    { name: 'no name at all', input: [{}, undefined], want: ['Untitled room', 'speakers', false] },
    { name: 'an empty name', input: [{ name: '' }, { name: 'den' }], want: ['den', 'speakers', false] },
    { name: 'a name of 0', input: [{ name: 0 }, {}], want: ['Untitled room', 'speakers', false] },
    { name: 'a name of false', input: [{ name: false }, { name: '' }], want: ['Untitled room', 'speakers', false] },
    { name: 'a number name as text', input: [{ name: 42 }, {}], want: ['42', 'speakers', false] },
    { name: 'headphones', input: [{ monitoring: 'headphones' }], want: ['Untitled room', 'headphones', false] },
    { name: 'Headphones is speakers', input: [{ monitoring: 'Headphones' }], want: ['Untitled room', 'speakers', false] },
    { name: 'boosts allowed', input: [{ allowBoosts: true }], want: ['Untitled room', 'speakers', true] },
    { name: 'boosts "true" are not allowed', input: [{ allowBoosts: 'true' }], want: ['Untitled room', 'speakers', false] },
    { name: 'boosts 1 are not allowed', input: [{ allowBoosts: 1 }], want: ['Untitled room', 'speakers', false] }
  ], pick);
});

test('the suggested amount is the exported strength in whole percent', () => {
  table([
    { input: 0.65, want: 65 },
    { input: 2, want: 150 },
    { input: 1.5, want: 150 },
    { input: undefined, want: 65 },
    { input: null, want: 65 },
    { input: 'abc', want: 65 },
    { input: '0.5', want: 50 },
    { input: 0, want: 0 },
    { input: -1, want: 0 },
    { input: 0.005, want: 1 },
    { input: 0.004, want: 0 }
  ], (strength) => read({ match: [BOOM], strength }).profile.suggestedPct);
});

test('measurement lists: top level first when non-empty, the room map otherwise, nulls by their own rule', () => {
  const pick = (input) => {
    const p = read(input).profile;
    return [p.counts.booms, p.nulls];
  };
  table([
    { name: 'flagged nulls of the session', input: { match: [BOOM], nulls: { flagged: [{ freqHz: 78 }] }, map: { nulls: [{ freqHz: 90 }] } },
      want: [1, [{ freqHz: 78 }]] },
    { name: 'a nulls object without a flagged list ignores the room map', input: { match: [BOOM], nulls: { other: 1 }, map: { nulls: [{ freqHz: 90 }] } },
      want: [1, []] },
    { name: 'no session nulls reads the room map list', input: { match: [BOOM], map: { nulls: [{ freqHz: 90 }] } },
      want: [1, [{ freqHz: 90 }]] },
    { name: 'session nulls of 0 count as absent', input: { match: [BOOM], nulls: 0, map: { nulls: [{ freqHz: 90 }] } },
      want: [1, [{ freqHz: 90 }]] },
    { name: 'a non-empty session list wins over the room map', input: { match: [BOOM], map: { peaks: [BOOM, BOOM] } },
      want: [1, []] },
    { name: 'a room map list that is not a list is empty', input: { match: [], dips: [{ freqHz: 130, kind: 'dip', boostDb: 2 }], map: { peaks: 'x' } },
      want: [0, []] },
    { name: 'a missing room map', input: { match: [BOOM], map: null }, want: [1, []] }
  ], pick);
});

test('delayOf takes the measured delay only from an applied result', () => {
  table([
    { name: 'applied, right', input: ARRIVAL, want: RIGHT_354 },
    { name: 'applied, left', input: Object.assign({}, ARRIVAL, { delayChannel: 'left' }),
      want: { leftMs: 0.354, rightMs: 0, channel: 'left', ms: 0.354, applied: true, source: 'measured' } },
    { name: 'another channel name delays the right', input: Object.assign({}, ARRIVAL, { delayChannel: 'Left' }),
      want: { leftMs: 0, rightMs: 0.354, channel: 'Left', ms: 0.354, applied: true, source: 'measured' } },
    { name: 'not applied', input: Object.assign({}, ARRIVAL, { applied: false }), want: NO_DELAY },
    { name: 'no samples', input: Object.assign({}, ARRIVAL, { delaySamples: 0 }), want: NO_DELAY },
    { name: 'no channel', input: Object.assign({}, ARRIVAL, { delayChannel: null }), want: NO_DELAY },
    { name: 'an empty channel', input: Object.assign({}, ARRIVAL, { delayChannel: '' }), want: NO_DELAY },
    { name: 'a delay that rounds to 0 us', input: Object.assign({}, ARRIVAL, { delayUs: 0.4 }), want: NO_DELAY },
    { name: 'verification is not read', input: Object.assign({}, ARRIVAL, { verified: false, fineTuned: false }), want: RIGHT_354 },
    { name: 'without delayUs, 17 samples at 48000 Hz', input: Object.assign({}, ARRIVAL, { delayUs: undefined }), want: RIGHT_354 },
    { name: 'a null delayUs also counts samples', input: Object.assign({}, ARRIVAL, { delayUs: null, sampleRate: 44100 }),
      want: { leftMs: 0, rightMs: 0.385, channel: 'right', ms: 0.385, applied: true, source: 'measured' } },
    { name: 'delayUs as text', input: Object.assign({}, ARRIVAL, { delayUs: '354.5' }),
      want: { leftMs: 0, rightMs: 0.355, channel: 'right', ms: 0.355, applied: true, source: 'measured' } },
    { name: 'delayUs that is not a number reads 0', input: Object.assign({}, ARRIVAL, { delayUs: 'soon' }), want: NO_DELAY },
    { name: 'missing', input: undefined, want: NO_DELAY },
    { name: 'null', input: null, want: NO_DELAY },
    { name: 'a number', input: 17, want: NO_DELAY }
  ], (arrival) => P.delayOf(arrival));
});

test('a sample rate that is not a finite positive number reads 48000', () => {
  const bySamples = (sampleRate) => Object.assign({}, ARRIVAL, { delayUs: undefined, sampleRate });
  table([0, -44100, null, undefined, 'fast', Infinity, NaN, [], {}].map((sr) => ({
    name: 'sample rate ' + show(sr), input: bySamples(sr), want: RIGHT_354
  })), (arrival) => P.delayOf(arrival));
  assert.deepStrictEqual(plain(P.delayOf(bySamples(96000))).ms, 0.177);
});

test('arrival results in a profile: accepted alone, and warned about when not applied', () => {
  table([
    { name: 'only an applied arrival', input: { arrival: ARRIVAL }, want: { ok: true, warnings: [FLAT], bands: [], delay: RIGHT_354 } },
    { name: 'only an arrival under the room map', input: { map: { arrival: ARRIVAL } }, want: { ok: true, warnings: [FLAT], bands: [], delay: RIGHT_354 } },
    { name: 'an arrival that was not applied', input: { match: [BOOM], arrival: Object.assign({}, ARRIVAL, { applied: false }) },
      want: { ok: true, warnings: [NOT_APPLIED], bands: [bell(45, -8.5, 5.2)], delay: NO_DELAY } },
    { name: 'flat and not applied', input: { arrival: { applied: false } },
      want: { ok: true, warnings: [FLAT, NOT_APPLIED], bands: [], delay: NO_DELAY } },
    { name: 'no arrival, no warning', input: { match: [BOOM] }, want: { ok: true, warnings: [], bands: [bell(45, -8.5, 5.2)], delay: NO_DELAY } }
  ], (input) => outcome(read(input)));
});

test('the builder turns booms, tonal ranges, balance fixes and dips into bands', () => {
  const build = ([session, opts]) => {
    const b = P.buildCorrection(session, opts);
    return { bands: b.bands, counts: b.counts, strength: b.strength, allowBoosts: b.allowBoosts };
  };
  const counts = (o) => Object.assign({ booms: 0, tonal: 0, tonalSweep: 0, balance: 0, dips: 0, bands: 0 }, o);
  table([
    { name: 'a boom of +8.5 on both sides is one stereo cut', input: [{ match: [BOOM] }],
      want: { bands: [bell(45, -8.5, 5.2)], counts: counts({ booms: 1, bands: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a boom without a Q takes 3.5', input: [{ match: [{ freqHz: 45, boostDb: 8.5 }] }],
      want: { bands: [bell(45, -8.5, 3.5)], counts: counts({ booms: 1, bands: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a negative boom is nothing without boosts', input: [{ match: [{ freqHz: 45, boostDb: -6 }] }],
      want: { bands: [], counts: counts({ booms: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a tonal range at 8000 Hz merged with its warble point cuts 2.8 dB',
      input: [{ tonal: [{ freqHz: 8000, lowHz: 7000, highHz: 9000, offsetDb: 3.0 }], tonalSweep: [{ freqHz: 8000, offsetDb: 2.5 }] }],
      want: { bands: [bell(8000, -2.8, 1)], counts: counts({ tonal: 1, tonalSweep: 1, bands: 1 }), strength: 1, allowBoosts: false } },
    { name: 'points on both ends of a range count',
      input: [{ tonal: [{ freqHz: 3162, lowHz: 2000, highHz: 5000, offsetDb: 1.0 }], tonalSweep: [{ freqHz: 2000, offsetDb: 2 }, { freqHz: 5000, offsetDb: 4 }, { freqHz: 5001, offsetDb: 9 }] }],
      want: { bands: [bell(3162, -2, 1)], counts: counts({ tonal: 1, tonalSweep: 3, bands: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a range centred at 316 Hz is never merged and never a band',
      input: [{ tonal: [{ freqHz: 316, lowHz: 200, highHz: 500, offsetDb: 6 }], tonalSweep: [{ freqHz: 316, offsetDb: 6 }] }],
      want: { bands: [], counts: counts({ tonal: 1, tonalSweep: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a merged +0.9 dB makes no band',
      input: [{ tonal: [{ freqHz: 1000, lowHz: 900, highHz: 1100, offsetDb: 0.8 }], tonalSweep: [{ freqHz: 1000, offsetDb: 1.0 }] }],
      want: { bands: [], counts: counts({ tonal: 1, tonalSweep: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a merged +1.0 dB makes a -1 dB bell with Q 1',
      input: [{ tonal: [{ freqHz: 1000, lowHz: 900, highHz: 1100, offsetDb: 0.9 }], tonalSweep: [{ freqHz: 1000, offsetDb: 1.1 }] }],
      want: { bands: [bell(1000, -1, 1)], counts: counts({ tonal: 1, tonalSweep: 1, bands: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a dip of 5 dB is a +3 dB bell without boosts; a cancellation is nothing',
      input: [{ dips: [{ freqHz: 130, kind: 'dip', boostDb: 5, q: 3.2 }, { freqHz: 78, kind: 'cancellation', boostDb: 4 }, { freqHz: 90, kind: 'dip', boostDb: 0 }] }],
      want: { bands: [bell(130, 3, 3.2)], counts: counts({ dips: 1, bands: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a dip without a Q takes 3.5; its gain rounds the exact stored value',
      input: [{ dips: [{ freqHz: 130, kind: 'dip', boostDb: 0.155 }] }],
      want: { bands: [bell(130, 0.15, 3.5)], counts: counts({ dips: 1, bands: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a balance fix of +2.5 left cuts the left only',
      input: [{ balanceFix: [{ freqHz: 210, q: 3.4, boostDbL: 2.5, boostDbR: 0 }] }],
      want: { bands: [bell(210, -2.5, 3.4, 'left')], counts: counts({ balance: 1, bands: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a balance fix of +0.2 left is under the minimum',
      input: [{ balanceFix: [{ freqHz: 210, q: 3.4, boostDbL: 0.2, boostDbR: 0 }] }],
      want: { bands: [], counts: counts({ balance: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a quieter side of a balance fix is never boosted, even with boosts allowed',
      input: [{ balanceFix: [{ freqHz: 210, boostDbL: -3, boostDbR: 1 }] }, { allowBoosts: true }],
      want: { bands: [bell(210, -1, 3.5, 'right')], counts: counts({ balance: 1, bands: 1 }), strength: 1, allowBoosts: true } },
    { name: 'strength scales balance fixes and dips', input: [{ dips: [{ freqHz: 130, kind: 'dip', boostDb: 5 }], balanceFix: [{ freqHz: 210, boostDbL: 3, boostDbR: 0 }] }, { strength: 0.5 }],
      want: { bands: [bell(130, 1.5, 3.5), bell(210, -1.5, 3.5, 'left')], counts: counts({ balance: 1, dips: 1, bands: 2 }), strength: 0.5, allowBoosts: false } },
    { name: 'strength above 2 is 2', input: [{ dips: [{ freqHz: 130, kind: 'dip', boostDb: 1 }] }, { strength: 3 }],
      want: { bands: [bell(130, 2, 3.5)], counts: counts({ dips: 1, bands: 1 }), strength: 2, allowBoosts: false } },
    { name: 'strength that is not a number is 1', input: [{ dips: [{ freqHz: 130, kind: 'dip', boostDb: 1 }] }, { strength: 'abc' }],
      want: { bands: [bell(130, 1, 3.5)], counts: counts({ dips: 1, bands: 1 }), strength: 1, allowBoosts: false } },
    { name: 'a null strength is 1', input: [{ dips: [{ freqHz: 130, kind: 'dip', boostDb: 1 }] }, { strength: null, allowBoosts: 1 }],
      want: { bands: [bell(130, 1, 3.5)], counts: counts({ dips: 1, bands: 1 }), strength: 1, allowBoosts: true } },
    { name: 'no session', input: [undefined],
      want: { bands: [], counts: counts({}), strength: 1, allowBoosts: false } }
  ], build);
});

test('the builder cuts thirty candidates to the 24 largest before the fit, earlier ties staying', () => {
  // Fifteen split booms 0.6 octave apart give thirty narrow one-sided candidates, each matching
  // its own target, so the fit keeps (within a step) every candidate that the cap let through. Left cuts are
  // 2..16 dB, right cuts 1..15 dB: the 24th place is a tie at 4 dB between boom 2's left cut and
  // boom 3's right cut, and the earlier one stays.
  const match = [];
  for (let i = 0; i < 15; i++) match.push({ freqHz: 20 * Math.pow(2, 0.6 * i), q: 20, boostDbL: 2 + i, boostDbR: 1 + i });
  const built = plain(P.buildCorrection({ match }));
  const want = [];
  match.forEach((m, i) => {
    if (i >= 2) want.push(bell(m.freqHz, -m.boostDbL, 20, 'left'));
    if (i >= 4) want.push(bell(m.freqHz, -m.boostDbR, 20, 'right'));
  });
  const which = (b) => [b.freqHz, b.stereo];
  assert.deepStrictEqual(built.bands.map(which), want.map(which));
  built.bands.forEach((b, i) => assert.ok(Math.abs(b.gainDb - want[i].gainDb) <= 0.2, show(b) + ' against ' + show(want[i])));
  assert.deepStrictEqual([built.counts.booms, built.counts.bands], [15, 24]);
});

test('malformed entries are skipped instead of freezing the fit or ending the reading', () => {
  const junk = [null, 5, 'x', true, [], { boostDb: 8 }, { freqHz: '45', boostDb: 8 }, { freqHz: -45, boostDb: 8 }, { freqHz: 0, boostDb: 8 }];
  table([
    { name: 'junk booms around a good one', input: { match: junk.concat([{ freqHz: 45, q: 'wide', boostDb: 8.5 }]) },
      want: { ok: true, warnings: [], bands: [bell(45, -8.5, 3.5)], delay: NO_DELAY } },
    { name: 'a Q of true, a list or an object reads 3.5',
      input: { match: [{ freqHz: 45, q: true, boostDb: 8.5 }], balanceFix: [{ freqHz: 210, q: [2], boostDbL: 2.5, boostDbR: 0 }], dips: [{ freqHz: 130, q: {}, kind: 'dip', boostDb: 2 }] },
      want: { ok: true, warnings: [], bands: [bell(45, -8.5, 3.5), bell(130, 2, 3.5), bell(210, -2.5, 3.5, 'left')], delay: NO_DELAY } },
    { name: 'text boosts and offsets read 0',
      input: { match: [{ freqHz: 45, boostDb: '8.5' }], tonal: [{ freqHz: 8000, lowHz: 7000, highHz: 9000, offsetDb: '3' }], dips: [{ freqHz: 130, kind: 'dip', boostDb: '5' }] },
      want: { ok: true, warnings: [FLAT], bands: [], delay: NO_DELAY } },
    { name: 'junk everywhere is no measurement', input: { match: junk, tonal: junk, balanceFix: junk, dips: junk, tonalSweep: junk },
      want: { ok: false, error: NO_MEASUREMENTS } },
    { name: 'junk tonal points are skipped', input: { tonal: [{ freqHz: 8000, lowHz: 7000, highHz: 9000, offsetDb: 3.0 }], tonalSweep: [null, { offsetDb: 9 }, { freqHz: 8000, offsetDb: 2.5 }] },
      want: { ok: true, warnings: [], bands: [bell(8000, -2.8, 1)], delay: NO_DELAY } },
    { name: 'the same as JSON text', input: JSON.stringify({ match: [null, { freqHz: 45, q: 'wide', boostDb: 8.5 }] }),
      want: { ok: true, warnings: [], bands: [bell(45, -8.5, 3.5)], delay: NO_DELAY } },
    { name: 'a name that cannot become text', input: { name: Object.create(null), match: [BOOM] },
      want: { ok: false, error: NOT_PROFILE } }
  ], (input) => outcome(read(input)));

  const counts = plain(read({ match: junk.concat([BOOM]), dips: [null] }).profile.counts);
  assert.deepStrictEqual(counts, { booms: 1, tonal: 0, tonalSweep: 0, balance: 0, dips: 0, bands: 1 });
});

// A page that lost a script is a wiring fault: the reader must not blame the user's file.
test('a missing model script surfaces as an error, not as a file without a room', () => {
  const EARLIER = ['ui/js/biquad.js', 'ui/js/iso226.js', 'ui/js/protocol.js', 'ui/js/arrival.js'];
  table([
    { name: 'without eq-fit.js', input: EARLIER.concat(['ui/js/fabfilter-ffp.js', 'ui/js/profile.js']) },
    { name: 'without fabfilter-ffp.js', input: EARLIER.concat(['ui/js/eq-fit.js', 'ui/js/profile.js']) },
    { name: 'profile.js alone', input: ['ui/js/profile.js'] }
  ].map((c) => Object.assign(c, { want: 'threw' })), (files) => {
    const Q = loadScripts(files).OstrelProfile;
    try {
      return Q.readProfile({ match: [BOOM] });
    } catch (e) {
      return /eq-fit\.js.*fabfilter-ffp\.js/.test(e.message) ? 'threw' : 'threw ' + e.message;
    }
  });
  // Bad input on a complete page still gets the user's sentence.
  assert.deepStrictEqual(plain(read('[1]')), { ok: false, error: NOT_PROFILE });
});

test('reading the demo room gives its full result', () => {
  const demoJson = JSON.stringify(ctx.OstrelDemoProfile);
  const r = plain(P.readProfile(ctx.OstrelDemoProfile, { name: 'Demo room' }));
  assert.deepStrictEqual(r, {
    ok: true,
    warnings: [],
    profile: {
      name: 'Demo room — small rectangular, suspended floor',
      createdAt: '2026-06-18T19:40:00.000Z',
      measuredAt: '2026-06-18T19:40:00.000Z',
      monitoring: 'speakers',
      allowBoosts: false,
      suggestedPct: 65,
      bands: [
        bell(45, -5.1, 5.2),
        bell(48, -3.3, 5),
        bell(63, -2.2, 4.6),
        bell(96, -4.25, 4.2, 'left'),
        bell(96, -2.15, 4.2, 'right'),
        bell(130, 2.5, 3.2),
        bell(172, -3.15, 3.8),
        bell(210, -2.5, 3.4, 'left'),
        bell(3162, -1.05, 1),
        bell(8000, -2.1, 1),
        bell(12500, -0.9, 1)
      ],
      delay: RIGHT_354,
      counts: { booms: 5, tonal: 12, tonalSweep: 4, balance: 1, dips: 1, bands: 11 },
      nulls: [{ freqHz: 78 }]
    }
  });
  assert.deepStrictEqual(plain(P.readProfile(demoJson)), r, 'the demo as text reads the same');
  assert.strictEqual(JSON.stringify(ctx.OstrelDemoProfile), demoJson, 'reading leaves the demo unchanged');

  // The room's own description of itself.
  const demo = ctx.OstrelDemoProfile;
  assert.deepStrictEqual(plain(demo.tonal.map((t) => t.key)),
    ['b20', 'b40', 'b60', 'b80', 'b100', 'b120', 'b160', 'lomid', 'himid', 'high', 'k8', 'k12']);
  assert.strictEqual(demo.tonal.filter((t) => t.freqHz < 500).length, 8);
  assert.strictEqual(demo.map, undefined);

  // Its state starts at 65 % with the right speaker delayed, unedited.
  const state = P.stateForProfile(r.profile);
  assert.deepStrictEqual([state.correctionPct, state.delayRightMs, state.bands.length, P.isEdited(state)], [65, 0.354, 11, false]);
  assert.deepStrictEqual(plain(P.delayUs(state)), { leftUs: 0, rightUs: 354 });
  assert.deepStrictEqual(plain(P.activeBands(state)).map((b) => b.gainDb),
    [-3.31, -2.14, -1.43, -2.76, -1.4, 1.63, -2.05, -1.62, -0.68, -1.37, -0.59]);
});

'use strict';
// Times the page model's heavy calls in Node with the real page scripts: reading and fitting the
// demo room and a dense room, and the work behind one edit (guard, JSON text, post to the host).
// Prints one table of averages, worst calls and goals (met / not met, judged on the average).
// Run: node tests/page/bench/page-bench.js   (or scripts/bench-page.sh)
const fs = require('node:fs');
const vm = require('node:vm');
const { resolvePageFile } = require('../support/load.js');
const { scriptsThrough } = require('../support/page-order.js');

const MODEL = scriptsThrough('demo-profile.js');
const RUNTIME = 'plugin/ui/runtime.js';

// A host bridge that accepts every event and keeps only the last, as the editor would receive it.
let lastPosted = null;
const fakeHost = {
  __JUCE__: {
    backend: {
      emitEvent(name, payload) { lastPosted = payload; },
      addEventListener() {}
    }
  }
};
// The scripts run in Node's own global context, not in a fresh vm context as the tests load
// them: every global look-up (Math, the other scripts' objects) in a vm context passes through an
// interceptor that makes the fit several times slower than in a browser, which would time Node's
// sandbox rather than the page's code.
function loadPageScripts(files, extraGlobals) {
  globalThis.window = globalThis;
  Object.assign(globalThis, extraGlobals);
  for (const name of files) {
    const file = resolvePageFile(name);
    vm.runInThisContext(fs.readFileSync(file, 'utf8'), { filename: file });
  }
  return globalThis;
}

const hasRuntime = fs.existsSync(resolvePageFile(RUNTIME));
const ctx = loadPageScripts(hasRuntime ? MODEL.concat([RUNTIME]) : MODEL, fakeHost);
const P = ctx.OstrelProfile;

// Small deterministic generator (32-bit xorshift), so every run times the same room.
function rng(seed) {
  let s = seed >>> 0;
  return function () {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
}

function round(v, digits) {
  return Number(v.toFixed(digits));
}

// 30 room modes with regions between 28 and 400 Hz, 12 tonal ranges, the warble points, a few
// balance fixes and dips, and an applied arrival result: a busier room than any real one.
function denseProfile() {
  const r = rng(0x0dd5eed);
  const match = [];
  for (let i = 0; i < 30; i++) {
    const f = round(28 * Math.pow(400 / 28, (i + r()) / 30), 1);
    const bl = round(2 + r() * 9, 1);
    const split = r() < 0.3 ? round(r() * 4, 1) : 0;
    match.push({ freqHz: f, lowHz: round(f * 0.94, 1), highHz: round(f * 1.06, 1), q: round(3 + r() * 5, 1),
      boostDbL: bl, boostDbR: round(bl - split, 1) });
  }
  const edges = [20, 40, 60, 80, 100, 120, 160, 200, 500, 1500, 3000, 6000, 10000, 20000];
  const tonal = [];
  for (let i = 0; i < 12; i++) {
    const lo = edges[i + (i >= 8 ? 1 : 0)];
    const hi = edges[i + 1 + (i >= 8 ? 1 : 0)];
    tonal.push({ key: 't' + i, freqHz: Math.round(Math.sqrt(lo * hi)), lowHz: lo, highHz: hi, offsetDb: round(r() * 6 - 1, 1) });
  }
  const tonalSweep = [63, 125, 250, 500, 1000, 2000, 4000, 8000, 12500]
    .map((f) => ({ freqHz: f, offsetDb: round(r() * 4 - 1, 1) }));
  const balanceFix = [180, 240, 330].map((f) => ({ freqHz: f, q: 3, boostDbL: round(r() * 3, 1), boostDbR: 0 }));
  const dips = [110, 150, 270].map((f) => ({ freqHz: f, kind: 'dip', boostDb: round(1 + r() * 3, 1), q: 4 }));
  return {
    name: 'Dense benchmark room', createdAt: '2026-01-01T00:00:00.000Z', strength: 0.8, allowBoosts: false,
    match, tonal, tonalSweep, balanceFix, dips, nulls: { flagged: [] },
    arrival: { delayChannel: 'left', delaySamples: 40, sampleRate: 48000, delayUs: 833.33, applied: true }
  };
}

function state24() {
  const bands = [];
  for (let i = 0; i < 24; i++) {
    bands.push({ id: 'b' + i, freqHz: round(30 * Math.pow(2, i / 2.5), 2), gainDb: -1 - (i % 7), q: 2 + (i % 5),
      type: 'bell', stereo: ['stereo', 'left', 'right'][i % 3], on: i % 9 !== 8 });
  }
  const s = P.stateForProfile({ name: 'Edited room', suggestedPct: 65, bands, delay: { leftMs: 0.354, rightMs: 0 } });
  s.bands[3].gainDb = -7.5;
  return s;
}

function time(name, calls, fn) {
  for (let i = 0; i < Math.min(5, calls); i++) fn(); // warm up the compiler
  let total = 0;
  let worst = 0;
  for (let i = 0; i < calls; i++) {
    const t0 = process.hrtime.bigint();
    fn();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    total += ms;
    if (ms > worst) worst = ms;
  }
  return { name, calls, mean: total / calls, worst };
}

const dense = denseProfile();
const denseText = JSON.stringify(dense);
const demo = ctx.OstrelDemoProfile;
const edited = state24();

const denseResult = P.readProfile(denseText);
if (!denseResult.ok) throw new Error('the dense room was refused: ' + denseResult.error);

const applyName = hasRuntime ? 'apply: OstrelRuntime.apply, 24 bands' : 'apply: sanitizeState + toJson, 24 bands';
const applyFn = hasRuntime
  ? () => ctx.OstrelRuntime.apply(edited)
  : () => { lastPosted = P.toJson(P.sanitizeState(edited)); };

const rows = [
  Object.assign(time('read + fit: demo room', 20, () => P.readProfile(demo)), { goal: null }),
  Object.assign(time('read + fit: dense room (JSON text)', 20, () => P.readProfile(denseText)), { goal: 100 }),
  Object.assign(time(applyName, 2000, applyFn), { goal: 1 })
];

if (typeof lastPosted !== 'string' || JSON.parse(lastPosted).bands.length !== 24) {
  throw new Error('apply did not post the 24-band state');
}

const pad = (s, n) => String(s).padEnd(n);
const num = (v) => v.toFixed(3).padStart(10);
console.log('page model benchmark (Node ' + process.version + ')');
console.log('dense room: ' + dense.match.length + ' room modes, ' + dense.tonal.length + ' tonal ranges, ' +
  dense.tonalSweep.length + ' sweep points -> ' + denseResult.profile.bands.length + ' bands');
console.log(pad('case', 44) + pad('calls', 7) + 'mean ms'.padStart(10) + 'worst ms'.padStart(10) + '   goal');
for (const r of rows) {
  const goal = r.goal === null ? '-' : ('< ' + r.goal + ' ms: ' + (r.mean < r.goal ? 'met' : 'NOT MET'));
  console.log(pad(r.name, 44) + pad(r.calls, 7) + num(r.mean) + num(r.worst) + '   ' + goal);
}

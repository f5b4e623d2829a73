'use strict';
const test = require('node:test');
const assert = require('node:assert');
const vm = require('node:vm');
const { loadScripts } = require('./support/load.js');
const { scriptsThrough } = require('./support/page-order.js');
const { checkRows, close, plain } = require('./support/table.js');

const PAGE_ORDER = scriptsThrough('runtime.js');

// ---- fakes -----------------------------------------------------------------------------------

// The framework's bridge: records posts, keeps listeners per event and delivers payloads.
function fakeJuce() {
  const posted = [];
  const listeners = {};
  const backend = {
    emitEvent(name, payload) { posted.push([name, payload]); },
    addEventListener(name, fn) { (listeners[name] = listeners[name] || []).push(fn); }
  };
  return {
    global: { __JUCE__: { backend } },
    backend,
    posted,
    listeners,
    deliver(name, payload) { (listeners[name] || []).forEach((fn) => fn(payload)); }
  };
}

function fakeWebkit() {
  const posted = [];
  return { global: { webkit: { messageHandlers: { ostrel: { postMessage(m) { posted.push(m); } } } } }, posted };
}

// Web Audio nodes that record what the runtime does to them.
class FakeParam {
  constructor(value) { this.value = value; this.calls = []; }
  setTargetAtTime(v, t, tc) { this.calls.push(['target', v, t, tc]); }
  setValueAtTime(v, t) { this.calls.push(['set', v, t]); }
  linearRampToValueAtTime(v, t) { this.calls.push(['ramp', v, t]); }
  cancelScheduledValues(t) { this.calls.push(['cancel', t]); }
}

class FakeNode {
  constructor(ctx, kind) {
    this.context = ctx; this.kind = kind; this.out = []; this.disconnects = 0;
    this.channelCount = 2; this.channelCountMode = 'max'; this.channelInterpretation = 'speakers';
    ctx.nodes.push(this);
  }
  connect(to, output, input) { this.out.push({ to, output: output || 0, input: input || 0 }); return to; }
  disconnect() { this.disconnects++; this.out = []; }
}

function makeAudio(opts) {
  const o = Object.assign({ rate: 44100, state: 'suspended', resume: null, stopThrows: false }, opts);
  const made = [];
  function FakeAudioContext() {
    const ctx = this;
    ctx.sampleRate = o.rate; ctx.currentTime = 2.5; ctx.state = o.state; ctx.resumes = 0; ctx.nodes = [];
    ctx.destination = new FakeNode(ctx, 'destination');
    ctx.resume = function () { ctx.resumes++; return o.resume ? o.resume() : Promise.resolve(); };
    ctx.createGain = () => Object.assign(new FakeNode(ctx, 'gain'), { gain: new FakeParam(1) });
    ctx.createChannelSplitter = (n) => Object.assign(new FakeNode(ctx, 'splitter'), { outputs: n, channelInterpretation: 'discrete' });
    ctx.createChannelMerger = (n) => Object.assign(new FakeNode(ctx, 'merger'), { inputs: n });
    ctx.createDelay = (max) => Object.assign(new FakeNode(ctx, 'delay'), { maxDelayTime: max, delayTime: new FakeParam(0) });
    ctx.createBiquadFilter = () => Object.assign(new FakeNode(ctx, 'biquad'), {
      type: 'lowpass', frequency: new FakeParam(350), Q: new FakeParam(1), gain: new FakeParam(0)
    });
    ctx.createIIRFilter = (feedforward, feedback) => Object.assign(new FakeNode(ctx, 'iir'), {
      feedforward: Array.from(feedforward), feedback: Array.from(feedback)
    });
    ctx.createBuffer = (channels, length, sampleRate) => {
      const data = [];
      for (let i = 0; i < channels; i++) data.push(new Float32Array(length));
      return { numberOfChannels: channels, length, sampleRate, getChannelData: (i) => data[i] };
    };
    ctx.createBufferSource = () => {
      const n = Object.assign(new FakeNode(ctx, 'source'), { buffer: null, loop: false, started: 0, stopped: 0 });
      n.start = () => { n.started++; };
      n.stop = () => { n.stopped++; if (o.stopThrows) throw new Error('already stopped'); };
      return n;
    };
    made.push(ctx);
  }
  return { AudioContext: FakeAudioContext, made };
}

function boot(globals) {
  const ctx = loadScripts(PAGE_ORDER, globals);
  return { ctx, R: ctx.OstrelRuntime, P: ctx.OstrelProfile };
}

// ---- graph inspection ------------------------------------------------------------------------

function chainOf(delay) {
  const nodes = [];
  let n = delay;
  for (;;) {
    const next = n.out.length ? n.out[0].to : null;
    if (!next || (next.kind !== 'biquad' && next.kind !== 'iir')) return { nodes, end: n.out[0] };
    nodes.push(next);
    n = next;
  }
}

// The live graph as plain data: what the source feeds, and each channel's delay and filters.
function describe(audioCtx) {
  const source = audioCtx.nodes.filter((n) => n.kind === 'source' && n.out.length).pop();
  const input = source ? source.out[source.out.length - 1].to : null;
  if (!input) return null;
  const splitter = input.out[0].to;
  const channels = [0, 1].map((ch) => {
    const link = splitter.out.find((l) => l.output === ch);
    const delay = link.to;
    const { nodes, end } = chainOf(delay);
    return {
      delaySec: delay.delayTime.value,
      filters: nodes.map((f) => (f.kind === 'iir' ? ['iir', f.feedforward, f.feedback] : [f.type, f.frequency.value, f.Q.value, f.gain.value])),
      mergerInput: end.input
    };
  });
  return { input, channels };
}

// The plug-in's shelf at the context's rate, as describe() shows an IIR node.
function shelfOf(B, design, freqHz, rate, q, gainDb) {
  const k = B[design](freqHz, rate, q, gainDb);
  return ['iir', [k.b0, k.b1, k.b2], [1, k.a1, k.a2]];
}

// Every node whose output still reaches the destination, directly or through others.
function reachingDestination(audioCtx) {
  const reach = new Set([audioCtx.destination]);
  for (let grew = true; grew;) {
    grew = false;
    for (const n of audioCtx.nodes) {
      if (!reach.has(n) && n.out.some((l) => reach.has(l.to))) {
        reach.add(n);
        grew = true;
      }
    }
  }
  reach.delete(audioCtx.destination);
  return reach;
}

function outGainNode(audioCtx) {
  return audioCtx.nodes.filter((n) => n.kind === 'gain' && n.out.some((l) => l.to === audioCtx.destination)).pop();
}

const BANDS = [
  { freqHz: 100, gainDb: -6, q: 4 },
  { freqHz: 1000, gainDb: 3, q: 2, stereo: 'left' },
  { freqHz: 5000, gainDb: -2, q: 1, stereo: 'right', type: 'highshelf' }
];
const STATE = { correctionPct: 100, delayLeftMs: 0.25, delayRightMs: 1.5, outputDb: -6, bands: BANDS };

// ---- transports ------------------------------------------------------------------------------

test('the transport is chosen once at load, framework bridge first', () => {
  const rows = [
    ['nothing', {}, false],
    ['framework bridge', fakeJuce().global, true],
    ['WebKit handler', fakeWebkit().global, true],
    ['bridge without emitEvent', { __JUCE__: { backend: { addEventListener() {} } } }, false],
    ['backend null', { __JUCE__: { backend: null } }, false],
    ['__JUCE__ not an object', { __JUCE__: 5 }, false],
    ['handler without postMessage', { webkit: { messageHandlers: { ostrel: {} } } }, false],
    ['handlers without ostrel', { webkit: { messageHandlers: {} } }, false],
    ['webkit without handlers', { webkit: {} }, false]
  ].map(([name, globals, expected]) => ({ name, input: Object.keys(globals), expected, actual: boot(globals).R.isNative() }));
  checkRows(rows);

  const juce = fakeJuce(), wk = fakeWebkit();
  const both = boot(Object.assign({}, juce.global, wk.global)).R;
  both.announceReady();
  assert.strictEqual(juce.posted.length, 1, 'the framework bridge wins');
  assert.strictEqual(wk.posted.length, 0);

  const { ctx, R } = boot({});
  ctx.__JUCE__ = fakeJuce().global.__JUCE__;
  assert.strictEqual(R.isNative(), false, 'a bridge that appears later is not picked up');
});

test('without a transport the page runs as the preview and posts nothing', () => {
  const audio = makeAudio();
  const { R, P } = boot({ AudioContext: audio.AudioContext, location: { search: '?host=systemwide' } });
  assert.strictEqual(R.isNative(), false);
  assert.strictEqual(R.isSystemwide(), false);
  const input = { correctionPct: 150, bands: [{ gainDb: 12.345 }] };
  const out = R.apply(input);
  assert.strictEqual(P.toJson(out), P.toJson(P.sanitizeState(input)));
  assert.strictEqual(out.correctionPct, 100);
  assert.strictEqual(input.correctionPct, 150, 'the caller\'s object is not changed');
  R.announceReady();
  R.send('route', { deviceType: 'x' });
  assert.strictEqual(R.onHostEvent('params', () => {}), false);
  assert.strictEqual(R.sampleRate(), 48000);
  assert.strictEqual(audio.made.length, 0, 'no audio context before the first audition');
});

test('with the framework bridge every apply posts the guarded state as JSON text', () => {
  const juce = fakeJuce();
  const audio = makeAudio();
  const { R, P } = boot(Object.assign({ AudioContext: audio.AudioContext }, juce.global));
  const state = { correctionPct: '42', delayLeftMs: 25, bands: [{ freqHz: 5, gainDb: -0.004, stereo: 'both', id: 'x' }], extra: 1 };
  const a = R.apply(state);
  const b = R.apply(state);
  assert.notStrictEqual(a, b, 'each apply returns a fresh object');
  assert.deepStrictEqual(juce.posted.map((p) => p[0]), ['state', 'state'], 'the same state twice posts twice');
  assert.deepStrictEqual(Object.keys(juce.posted[0][1]), ['json', 'basis']);
  const text = juce.posted[0][1].json;
  assert.strictEqual(typeof text, 'string');
  assert.strictEqual(text, P.toJson(state));
  assert.deepStrictEqual(JSON.parse(text).bands, [{ id: 'b0', freqHz: 10, gainDb: 0, q: 3.5, type: 'bell', stereo: 'stereo', on: true }]);
  assert.strictEqual(JSON.parse(text).delayLeftMs, 20);
  assert.ok(!('extra' in JSON.parse(text)), 'unknown keys are dropped on the way out');

  R.announceReady();
  assert.deepStrictEqual(plain(juce.posted[2]), ['ready', {}]);
  const route = { deviceType: 'CoreAudio', inputDevice: 'a', outputDevice: 'b', sampleRate: 48000, bufferSize: 256, queueMs: 30 };
  R.send('route', route);
  assert.strictEqual(juce.posted[3][0], 'route');
  assert.strictEqual(juce.posted[3][1], route, 'send passes the payload unchanged');
  assert.strictEqual(audio.made.length, 0, 'native never creates an audio context');
});

test('apply posts plain JSON whose values carry their own toString or valueOf, and deep lists', () => {
  const juce = fakeJuce();
  const { R } = boot(juce.global);
  const texts = ['{"profileName":{"toString":1}}', '{"correctionPct":[{"toString":1}],"outputDb":{"valueOf":1}}',
    '{"delayRightMs":' + '['.repeat(200000) + ']'.repeat(200000) + '}'];
  const got = texts.map((t) => {
    try {
      const s = R.apply(JSON.parse(t));
      return [s.profileName, s.correctionPct, s.outputDb, s.delayRightMs];
    } catch (e) {
      return 'threw ' + e.message;
    }
  });
  assert.deepStrictEqual(plain(got), [['[object Object]', 65, 0, 0], ['', 65, 0, 0], ['', 65, 0, 0]]);
  assert.strictEqual(juce.posted.length, 3);
});

test('with only the WebKit handler the page posts but receives nothing', () => {
  const wk = fakeWebkit();
  const { R, P } = boot(wk.global);
  R.announceReady();
  R.apply({ outputDb: -30 });
  R.send('shell', { action: 'soundsettings' });
  assert.deepStrictEqual(plain(wk.posted), [
    { event: 'ready', data: {} },
    { event: 'state', data: P.toJson({ outputDb: -24 }) },
    { event: 'shell', data: { action: 'soundsettings' } }
  ]);
  assert.deepStrictEqual(Object.keys(wk.posted[0]), ['event', 'data']);
  assert.strictEqual(R.onHostEvent('params', () => {}), false);
  assert.strictEqual(R.isNative(), true);
});

// ---- what a posted state was built on ------------------------------------------------------------

// The plug-in's bridge with the window's two handlers standing in: "restore" replaces the host
// values with the room's, "params" sets them.
function bootPlugin(extra) {
  const juce = fakeJuce();
  const { R, P } = boot(Object.assign({}, juce.global, extra || {}));
  const shown = [];
  R.onHostEvent('restore', (text) => shown.push(['restore', text]));
  R.onHostEvent('params', (p) => shown.push(['params', p]));
  const states = () => juce.posted.filter((p) => p[0] === 'state').map((p) => plain(p[1]));
  return { juce, R, P, shown, states };
}

const ROOM = (values) => JSON.stringify(Object.assign({ profileName: 'Den', bands: [{ freqHz: 80, gainDb: -6, q: 4 }] }, values));

test('a posted state carries the restore and the host values the page last had', () => {
  const rows = [
    { name: 'nothing heard yet', steps: [], basis: {} },
    { name: 'params: the values as the window clamps them',
      steps: [['params', { correctionPct: 140, delayLeftMs: '2.5', delayRightMs: -1, outputDb: -6, bypass: 1, sampleRate: 48000 }]],
      basis: { values: { bypass: true, correctionPct: 100, delayLeftMs: 2.5, delayRightMs: 0, outputDb: -6 } } },
    { name: 'a numbered restore: its number and the room\'s values',
      steps: [['restore', { json: ROOM({ correctionPct: 40, outputDb: -3 }), restore: 3 }]],
      basis: { restore: 3, values: { bypass: false, correctionPct: 40, delayLeftMs: 0, delayRightMs: 0, outputDb: -3 } } },
    { name: 'params after a restore keep its number',
      steps: [['restore', { json: ROOM({ correctionPct: 40 }), restore: 2 }], ['params', { correctionPct: 55, bypass: false }]],
      basis: { restore: 2, values: { bypass: false, correctionPct: 55, delayLeftMs: 0, delayRightMs: 0, outputDb: 0 } } },
    { name: 'a restore as bare text has no number',
      steps: [['restore', ROOM({ correctionPct: 30 })]],
      basis: { values: { bypass: false, correctionPct: 30, delayLeftMs: 0, delayRightMs: 0, outputDb: 0 } } },
    { name: 'a restore number that is no whole number is not taken',
      steps: [['restore', { json: ROOM({}), restore: 1.5 }]],
      basis: { values: { bypass: false, correctionPct: 65, delayLeftMs: 0, delayRightMs: 0, outputDb: 0 } } }
  ];
  checkRows(rows.map((row) => {
    const { juce, R, states } = bootPlugin();
    for (const [event, payload] of row.steps) juce.deliver(event, payload);
    R.apply({ correctionPct: 10, outputDb: -12, bypass: true });
    return { name: row.name, input: row.steps, expected: row.basis, actual: states()[0].basis };
  }));
});

test('the window gets the restored text itself, and the next state stands on what was posted', () => {
  const { juce, R, shown, states } = bootPlugin();
  const room = ROOM({ correctionPct: 40 });
  juce.deliver('restore', { json: room, restore: 7 });
  assert.deepStrictEqual(shown, [['restore', room]]);
  R.apply({ correctionPct: 50 });
  R.apply({ correctionPct: 50, outputDb: -2 });
  const [first, second] = states();
  assert.strictEqual(first.basis.values.correctionPct, 40, 'the first edit stands on the restored room');
  assert.strictEqual(second.basis.values.correctionPct, 50, 'the next one on what the page posted');
  assert.strictEqual(second.basis.restore, 7);
});

test('system-wide mode and the WebKit handler keep the plain text wire', () => {
  const sw = bootPlugin({ location: { search: '?host=systemwide' } });
  sw.juce.deliver('restore', { json: ROOM({}), restore: 1 });
  assert.strictEqual(typeof sw.shown[0][1], 'object', 'a system-wide "restore" reaches the window untouched');
  sw.R.apply({ outputDb: -1 });
  assert.strictEqual(typeof sw.juce.posted[0][1], 'string');
  sw.R.draft(() => ({ outputDb: -2 }));
  assert.strictEqual(sw.juce.posted.length, 1, 'no draft leaves the page');
});

// A window whose pointer-down listeners can be fired, as a click into the page fires them.
function clickableWindow() {
  const listeners = [];
  return {
    global: { addEventListener(name, fn, capture) { listeners.push({ name, fn, capture }); } },
    click() { listeners.filter((l) => l.name === 'pointerdown').forEach((l) => l.fn({ button: 0 })); },
    listeners
  };
}

test('inside the plug-in every click into the page asks for the keyboard; nowhere else', () => {
  const rows = [
    { name: 'the plug-in', extra: {}, expected: [['focus', {}], ['focus', {}]] },
    { name: 'system-wide mode', extra: { location: { search: '?host=systemwide' } }, expected: [] }
  ];
  checkRows(rows.map((row) => {
    const win = clickableWindow();
    const { juce } = bootPlugin(Object.assign({}, win.global, row.extra));
    win.click();
    win.click();
    return { name: row.name, input: row.extra, expected: row.expected, actual: plain(juce.posted) };
  }));
  const preview = clickableWindow();
  boot(preview.global);
  assert.strictEqual(preview.listeners.length, 0, 'the preview listens for no clicks');
  const juce = fakeJuce();
  const win = clickableWindow();
  boot(Object.assign({}, juce.global, win.global));
  assert.deepStrictEqual(plain(win.listeners.map((l) => [l.name, l.capture])), [['pointerdown', true]],
    'the page hears of a click before any of its own handlers can stop it');
});

test('a draft is posted while a field holds a number, cleared once, and sent again after every state', () => {
  const { juce, R, P } = bootPlugin();
  juce.deliver('params', { correctionPct: 65, outputDb: 0, bypass: false });
  let typed = -7.5;
  R.draft(() => (typed === null ? null : { outputDb: typed }));
  typed = null;
  R.draft(() => (typed === null ? null : { outputDb: typed }));
  R.draft(() => null); // still nothing out: no second clear
  typed = -3;
  R.draft(() => (typed === null ? null : { outputDb: typed }));
  R.apply({ outputDb: 0, correctionPct: 80 }); // a knob turned while the field is edited
  R.draft(null);
  R.draft(null);
  const wire = juce.posted.map(([name, payload]) => {
    const p = plain(payload);
    return p.json ? [name, JSON.parse(p.json).outputDb, JSON.parse(p.json).correctionPct, p.basis.values.correctionPct] : [name, p];
  });
  assert.deepStrictEqual(wire, [
    ['draft', -7.5, 65, 65],
    ['draft', {}],
    ['draft', -3, 65, 65],
    ['state', 0, 80, 65],
    ['draft', -3, 65, 80],
    ['draft', {}]
  ]);
  assert.strictEqual(JSON.parse(plain(juce.posted[0][1]).json).outputDb, P.sanitizeState({ outputDb: -7.5 }).outputDb);
});

test('a draft source that throws counts as no number', () => {
  const { juce, R } = bootPlugin();
  R.draft(() => ({ outputDb: -1 }));
  R.draft(() => { throw new Error('no'); });
  assert.deepStrictEqual(juce.posted.map((p) => plain(p[1]).json ? 'draft' : plain(p[1])), ['draft', {}]);
});

// ---- host events -----------------------------------------------------------------------------

test('"params" and "devices" update the host rate on the way to the handler', () => {
  const rows = [
    ['params 44100', 'params', { sampleRate: 44100 }, 44100],
    ['params 96000 as text', 'params', { sampleRate: '96000' }, 96000],
    ['params lowest 8000', 'params', { sampleRate: 8000 }, 8000],
    ['params highest 768000', 'params', { sampleRate: 768000 }, 768000],
    ['params 4000 is out of range', 'params', { sampleRate: 4000 }, 48000],
    ['params 1000000 is out of range', 'params', { sampleRate: 1000000 }, 48000],
    ['params 7999.9 is out of range', 'params', { sampleRate: 7999.9 }, 48000],
    ['params missing rate', 'params', { correctionPct: 50 }, 48000],
    ['params text not a number', 'params', { sampleRate: 'fast' }, 48000],
    ['params null rate', 'params', { sampleRate: null }, 48000],
    ['params infinite rate', 'params', { sampleRate: Infinity }, 48000],
    ['params payload null', 'params', null, 48000],
    ['params payload text', 'params', '{"sampleRate":44100}', 48000],
    ['devices 88200', 'devices', { sampleRate: 88200, selected: {} }, 88200],
    ['meter does not carry the rate', 'meter', { sampleRate: 44100 }, 48000],
    ['restore does not carry the rate', 'restore', { sampleRate: 44100 }, 48000]
  ].map(([name, event, payload, expected]) => {
    const juce = fakeJuce();
    const { R } = boot(juce.global);
    const got = [];
    assert.strictEqual(R.onHostEvent(event, (p) => got.push(p)), true);
    juce.deliver(event, payload);
    return { name, input: payload, expected: [expected, 1, true], actual: [R.sampleRate(), got.length, got[0] === payload] };
  });
  checkRows(rows);
});

test('handlers: registered as given, wrapped only for the rate and the basis, never de-duplicated', () => {
  const juce = fakeJuce();
  const { R } = boot(juce.global);
  const library = () => {};
  R.onHostEvent('library', library);
  assert.strictEqual(juce.listeners.library[0], library, 'other events get the handler itself');
  const seen = [];
  R.onHostEvent('params', (p) => seen.push(['first', p.correctionPct]));
  R.onHostEvent('params', (p) => seen.push(['second', p.correctionPct]));
  assert.strictEqual(juce.listeners.params.length, 2);
  juce.deliver('params', { correctionPct: 70, sampleRate: 44100 });
  assert.deepStrictEqual(seen, [['first', 70], ['second', 70]]);
  assert.ok(!juce.listeners.devices && !juce.listeners.state, 'the runtime adds no listener of its own');
  // The framework's listener interface is looked at on every call.
  delete juce.backend.addEventListener;
  assert.strictEqual(R.onHostEvent('library', () => {}), false);
});

test('system-wide requests go out unchanged and its events reach their handlers', () => {
  const juce = fakeJuce();
  const { R } = boot(Object.assign({ location: { search: '?host=systemwide' } }, juce.global));
  assert.strictEqual(R.isSystemwide(), true);
  const requests = [
    ['rescan', { deviceType: 'ASIO' }],
    ['route', { deviceType: 'ASIO', inputDevice: 'CABLE Output', outputDevice: 'Speakers', sampleRate: 48000, bufferSize: 256, queueMs: 30 }],
    ['shell', { action: 'openurl', url: 'https://example.invalid/driver' }],
    ['shell', { action: 'soundsettings' }],
    ['library', { action: 'load', name: 'Studio' }]
  ];
  for (const [name, payload] of requests) R.send(name, payload);
  checkRows(requests.map(([name, payload], i) => ({
    name, input: payload, expected: [name, payload, true], actual: [juce.posted[i][0], juce.posted[i][1], juce.posted[i][1] === payload]
  })));
  assert.deepStrictEqual(Object.keys(juce.posted[1][1]), ['deviceType', 'inputDevice', 'outputDevice', 'sampleRate', 'bufferSize', 'queueMs']);

  const got = [];
  for (const name of ['devices', 'meter', 'library']) {
    assert.strictEqual(R.onHostEvent(name, (p) => got.push([name, p])), true);
  }
  const devices = { platform: 'windows', types: ['WASAPI'], inputs: [], outputs: [], rates: [48000], bufferSizes: [256], selected: {}, sampleRate: 44100 };
  const meter = { running: true, latencyMs: 12.5, duplex: false, fillFrames: 240, targetFrames: 480, correctionPpm: 1.2, dropouts: 0, overruns: 0 };
  const library = { names: ['A', 'B'] };
  juce.deliver('devices', devices);
  juce.deliver('meter', meter);
  juce.deliver('library', library);
  assert.deepStrictEqual(got, [['devices', devices], ['meter', meter], ['library', library]]);
  assert.ok(got[0][1] === devices && got[1][1] === meter && got[2][1] === library, 'payloads pass unchanged');
  assert.strictEqual(R.sampleRate(), 44100, 'the rate of "devices" is noted');
});

test('isSystemwide needs a native page and host=systemwide as a whole query parameter', () => {
  const rows = [
    ['?host=systemwide', true],
    ['?v=1&host=systemwide', true],
    ['?host=systemwide&v=1', true],
    ['host=systemwide', true],
    ['?host=systemwide2', false],
    ['?xhost=systemwide', false],
    ['?v=1&myhost=systemwide', false],
    ['?host=systemwid', false],
    ['?HOST=systemwide', false],
    ['', false],
    [undefined, false]
  ].map(([search, expected]) => {
    const juce = fakeJuce();
    const globals = Object.assign({}, juce.global);
    if (search !== undefined) globals.location = { search };
    return { input: search, expected, actual: boot(globals).R.isSystemwide() };
  });
  checkRows(rows);
  const juce = fakeJuce();
  const { ctx, R } = boot(Object.assign({ location: { search: '' } }, juce.global));
  ctx.location.search = '?host=systemwide';
  assert.strictEqual(R.isSystemwide(), true, 'evaluated at each call');
});

test('onApply listeners run in order with the guarded state; a throwing one is skipped', () => {
  const { R } = boot({});
  const seen = [];
  R.onApply((s) => seen.push(['a', s.correctionPct]));
  R.onApply(() => { throw new Error('listener fault'); });
  R.onApply((s) => seen.push(['c', s.correctionPct]));
  const out = R.apply({ correctionPct: -3 });
  assert.strictEqual(out.correctionPct, 0);
  assert.deepStrictEqual(seen, [['a', 0], ['c', 0]]);
});

// ---- preview graph ---------------------------------------------------------------------------

test('audition builds the graph, fades in to half level and loops 4 s of one-channel noise', () => {
  const audio = makeAudio({ rate: 44100 });
  const { R } = boot({ AudioContext: audio.AudioContext });
  assert.strictEqual(R.auditioning(), null);
  assert.strictEqual(R.audition('pink'), 'pink');
  assert.strictEqual(R.auditioning(), 'pink');
  assert.strictEqual(R.sampleRate(), 44100, 'the context rate once a context exists');
  const c = audio.made[0];
  assert.strictEqual(audio.made.length, 1);
  assert.ok(c.resumes > 0, 'a suspended context is resumed');
  const src = c.nodes.find((n) => n.kind === 'source');
  assert.deepStrictEqual([src.loop, src.started, src.buffer.numberOfChannels, src.buffer.length, src.buffer.sampleRate],
    [true, 1, 1, 176400, 44100]);
  const g = describe(c);
  assert.deepStrictEqual(g.input.gain.calls, [['cancel', 2.5], ['set', 0, 2.5], ['ramp', 0.5, 2.58]]);
  // Both channels are fed: the mono noise is up-mixed before the splitter.
  assert.deepStrictEqual([g.input.channelCount, g.input.channelCountMode, g.input.channelInterpretation], [2, 'explicit', 'speakers']);
  assert.deepStrictEqual(plain(g.channels), [
    { delaySec: 0, filters: [], mergerInput: 0 },
    { delaySec: 0, filters: [], mergerInput: 1 }
  ]);
  assert.strictEqual(outGainNode(c).gain.value, 1);
  const delays = c.nodes.filter((n) => n.kind === 'delay');
  assert.deepStrictEqual(delays.map((d) => d.maxDelayTime), [1, 1]);
});

test('apply while noise plays builds the bands per channel with delays and trim', () => {
  const audio = makeAudio();
  const { R, ctx: page } = boot({ AudioContext: audio.AudioContext });
  R.audition('brown');
  R.apply(STATE);
  const c = audio.made[0];
  const g = describe(c);
  assert.deepStrictEqual(plain(g.channels), [
    { delaySec: 0.00025, filters: [['peaking', 100, 4, -6], ['peaking', 1000, 2, 3]], mergerInput: 0 },
    { delaySec: 0.0015, filters: [['peaking', 100, 4, -6], shelfOf(page.OstrelBiquad, 'designHighShelf', 5000, 44100, 1, -2)], mergerInput: 1 }
  ]);
  assert.ok(close(outGainNode(c).gain.value, Math.pow(10, -6 / 20), 1e-15));
  assert.strictEqual(g.input.gain.value, 0.5, 'a graph built under playing noise starts at the audition level');
});

test('a gain change glides the same nodes; a layout change rebuilds and keeps level, delays and trim', () => {
  const audio = makeAudio();
  const { R } = boot({ AudioContext: audio.AudioContext });
  R.audition('pink');
  R.apply(STATE);
  const c = audio.made[0];
  const before = c.nodes.length;
  const first = describe(c);

  const louder = JSON.parse(JSON.stringify(STATE));
  louder.bands[1].gainDb = 5;
  louder.delayLeftMs = 0.5;
  louder.outputDb = -3;
  R.apply(louder);
  assert.strictEqual(c.nodes.length, before, 'tuning creates no nodes');
  const leftFilters = chainOf(c.nodes.filter((n) => n.kind === 'delay').slice(-2)[0]).nodes;
  assert.deepStrictEqual(leftFilters[1].gain.calls, [['target', 5, 2.5, 0.01]]);
  assert.deepStrictEqual(leftFilters[1].frequency.calls, [['target', 1000, 2.5, 0.01]]);
  assert.deepStrictEqual(leftFilters[1].Q.calls, [['target', 2, 2.5, 0.01]]);
  const delays = c.nodes.filter((n) => n.kind === 'delay').slice(-2);
  assert.deepStrictEqual(delays.map((d) => d.delayTime.calls), [[['target', 0.0005, 2.5, 0.015]], [['target', 0.0015, 2.5, 0.015]]]);
  const out = outGainNode(c);
  assert.strictEqual(out.gain.calls.length, 1);
  const [how, value, at, tc] = out.gain.calls[0];
  assert.deepStrictEqual([how, at, tc], ['target', 2.5, 0.02]);
  assert.ok(close(value, Math.pow(10, -3 / 20), 1e-15), 'trim glides to ' + value);

  const rebuilds = [
    ['switching a band off', (s) => { s.bands[0].on = false; }],
    ['changing its side', (s) => { s.bands[0].stereo = 'left'; }],
    ['changing its type', (s) => { s.bands[0].type = 'lowshelf'; }],
    ['scaling its gain under 0.05 dB', (s) => { s.correctionPct = 1; s.bands[2].gainDb = -4; }]
  ];
  for (const [name, edit] of rebuilds) {
    const s = JSON.parse(JSON.stringify(louder));
    edit(s);
    const oldInput = describe(c).input;
    const count = c.nodes.length;
    R.apply(s);
    const g = describe(c);
    assert.ok(c.nodes.length > count, name + ': new nodes');
    assert.notStrictEqual(g.input, oldInput, name + ': new input node');
    assert.ok(oldInput.disconnects > 0, name + ': old input disconnected');
    assert.strictEqual(g.input.gain.value, 0.5, name + ': keeps the audition level');
    assert.deepStrictEqual(g.channels.map((ch) => ch.delaySec), [0.0005, 0.0015], name + ': keeps the delays');
    assert.ok(close(outGainNode(c).gain.value, Math.pow(10, -3 / 20), 1e-15), name + ': keeps the trim');
    R.apply(louder);
  }
  assert.ok(first.input.disconnects > 0);
});

// The browser's own shelf nodes have no Q; the plug-in's shelves do. Shelves are made from the
// plug-in's coefficients with its limits (frequency up to 0.49 of the rate, Q 0.05..40), and a
// shelf that moves is swapped for a new node in place, the old one let go.
test('shelves carry their Q through the plug-in\'s coefficients and are swapped in place when they move', () => {
  const audio = makeAudio({ rate: 48000 });
  const { R, ctx: page } = boot({ AudioContext: audio.AudioContext });
  const B = page.OstrelBiquad;
  const shelves = (low, high) => ({ correctionPct: 100, bands: [
    Object.assign({ freqHz: 120, q: 3.5, type: 'lowshelf', stereo: 'left' }, low),
    Object.assign({ freqHz: 23900, q: 0.7, type: 'highshelf', stereo: 'left' }, high),
    { freqHz: 23900, gainDb: -3, q: 2, stereo: 'left' }
  ] });
  R.audition('pink');
  R.apply(shelves({ gainDb: 6 }, { gainDb: -4 }));
  const c = audio.made[0];
  assert.deepStrictEqual(plain(describe(c).channels[0].filters), [
    shelfOf(B, 'designLowShelf', 120, 48000, 3.5, 6),
    shelfOf(B, 'designHighShelf', 0.49 * 48000, 48000, 0.7, -4),
    ['peaking', 0.49 * 48000, 2, -3]
  ]);
  assert.notDeepStrictEqual(plain(shelfOf(B, 'designLowShelf', 120, 48000, 3.5, 6)),
    plain(shelfOf(B, 'designLowShelf', 120, 48000, 0.71, 6)), 'the table tells Q 3.5 from 0.71');

  const [lowBefore, highBefore] = chainOf(c.nodes.filter((n) => n.kind === 'delay').slice(-2)[0]).nodes;
  const count = c.nodes.length;
  R.apply(shelves({ gainDb: 4, q: 2 }, { gainDb: -4 }));
  const after = describe(c).channels[0];
  assert.strictEqual(c.nodes.length, count + 1, 'one new node, for the shelf that moved');
  assert.deepStrictEqual(plain(after.filters.slice(0, 2)), [
    shelfOf(B, 'designLowShelf', 120, 48000, 2, 4), shelfOf(B, 'designHighShelf', 0.49 * 48000, 48000, 0.7, -4)
  ]);
  const [lowAfter, highAfter] = chainOf(c.nodes.filter((n) => n.kind === 'delay').slice(-2)[0]).nodes;
  assert.notStrictEqual(lowAfter, lowBefore);
  assert.strictEqual(highAfter, highBefore, 'the unchanged shelf keeps its node');
  assert.ok(!reachingDestination(c).has(lowBefore), 'the replaced shelf no longer reaches the destination');
});

test('after many rebuilds only the newest graph reaches the destination', () => {
  const audio = makeAudio();
  const { R } = boot({ AudioContext: audio.AudioContext });
  R.audition('pink');
  // Sweeping the amount 100 -> 0 -> 100 drops the bands and brings them back: a rebuild each way.
  for (let i = 0; i < 10; i++) {
    R.apply(Object.assign({}, STATE, { correctionPct: 100 }));
    R.apply(Object.assign({}, STATE, { correctionPct: 0 }));
  }
  R.apply(STATE);
  const c = audio.made[0];
  const g = describe(c);
  const filters = g.channels[0].filters.length + g.channels[1].filters.length;
  const reach = reachingDestination(c);
  const sources = [...reach].filter((n) => n.kind === 'source');
  // input, splitter, merger, output gain, two delays, the filters, and the playing source.
  assert.deepStrictEqual([reach.size, sources.length], [6 + filters + 1, 1]);
  assert.strictEqual(c.destination.kind, 'destination');
  assert.strictEqual(c.nodes.filter((n) => n.out.some((l) => l.to === c.destination)).length, 1, 'one output node');
});

test('bypass while noise plays rebuilds with no filters and no delays, trim still on', () => {
  const audio = makeAudio();
  const { R } = boot({ AudioContext: audio.AudioContext });
  R.audition('pink');
  R.apply(STATE);
  R.apply(Object.assign({}, STATE, { bypass: true }));
  const c = audio.made[0];
  assert.deepStrictEqual(plain(describe(c).channels), [
    { delaySec: 0, filters: [], mergerInput: 0 },
    { delaySec: 0, filters: [], mergerInput: 1 }
  ]);
  assert.ok(close(outGainNode(c).gain.value, Math.pow(10, -6 / 20), 1e-15));
});

test('the graph is left alone while no noise plays and brought in line by the next audition', () => {
  const audio = makeAudio();
  const { R } = boot({ AudioContext: audio.AudioContext });
  R.apply(STATE);
  assert.strictEqual(audio.made.length, 0, 'no context before the first audition');
  R.audition('pink');
  const c = audio.made[0];
  const resumed = c.resumes;
  assert.strictEqual(describe(c).channels[0].filters.length, 2, 'the applied state plays from the start');
  R.stopAudition();
  const src = c.nodes.find((n) => n.kind === 'source');
  assert.deepStrictEqual([src.stopped, src.disconnects > 0, R.auditioning()], [1, true, null]);
  const count = c.nodes.length;
  R.apply({ correctionPct: 100, bands: [{ freqHz: 300, gainDb: -9, q: 5 }] });
  assert.strictEqual(c.nodes.length, count, 'stopped: the graph is not touched');
  R.audition('pink');
  assert.deepStrictEqual(plain(describe(c).channels.map((ch) => ch.filters)), [[['peaking', 300, 5, -9]], [['peaking', 300, 5, -9]]]);
  assert.ok(c.resumes > resumed, 'resumed again at the next use while still suspended');
});

test('stopping twice, a throwing stop and a refused resume are all quiet', async () => {
  const rejections = [];
  const onRejection = (e) => rejections.push(e);
  process.on('unhandledRejection', onRejection);
  try {
    const audio = makeAudio({ stopThrows: true, resume: () => Promise.reject(new Error('not allowed')) });
    const { R } = boot({ AudioContext: audio.AudioContext });
    R.stopAudition();
    R.audition('pink');
    R.stopAudition();
    R.stopAudition();
    assert.strictEqual(R.auditioning(), null);
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepStrictEqual(rejections, []);
  } finally {
    process.removeListener('unhandledRejection', onRejection);
  }
});

test('the prefixed WebKit audio context is used when the standard one is missing', () => {
  const audio = makeAudio({ rate: 32000, state: 'running' });
  const { R } = boot({ webkitAudioContext: audio.AudioContext });
  R.audition('pink');
  assert.strictEqual(audio.made.length, 1);
  assert.strictEqual(audio.made[0].resumes, 0, 'a running context is not resumed');
  assert.strictEqual(R.sampleRate(), 32000);
});

// The same seeded white noise in the page and here, so the test can form the unscaled sums.
const SEEDED_RANDOM = 'var __seed = 12345; Math.random = function () {' +
  ' __seed = (Math.imul(__seed, 1664525) + 1013904223) >>> 0; return __seed / 4294967296; };';

function onePoleSums(kind, n) {
  let seed = 12345;
  const d = kind === 'brown' ? 0.995 : 0.98;
  let b0 = 0, b1 = 0, b2 = 0;
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const w = (seed / 4294967296) * 2 - 1;
    b0 = d * b0 + 0.05 * w;
    b1 = 0.96 * b1 + 0.03 * w;
    b2 = 0.8 * b2 + 0.02 * w;
    out[i] = b0 + b1 + b2 + 0.02 * w;
  }
  return out;
}

test('the fallback noise keeps the shape of its one-pole sums and peaks at -1 dBFS without clipping', () => {
  const rows = ['pink', 'brown', 'white'].map((kind) => {
    const audio = makeAudio({ rate: 8000 });
    const { ctx, R } = boot({ AudioContext: audio.AudioContext });
    vm.runInContext(SEEDED_RANDOM, ctx);
    R.audition(kind);
    const data = audio.made[0].nodes.find((n) => n.kind === 'source').buffer.getChannelData(0);
    const sums = onePoleSums(kind, data.length);
    let peak = 0, nearRail = 0, worstShape = 0;
    const scale = data[data.length - 1] / sums[sums.length - 1];
    for (let i = 0; i < data.length; i++) {
      peak = Math.max(peak, Math.abs(data[i]));
      if (Math.abs(data[i]) >= 0.999) nearRail++;
      worstShape = Math.max(worstShape, Math.abs(data[i] - Math.fround(sums[i] * scale)));
    }
    return { name: kind, input: kind, expected: { length: 32000, peakDb: -1, nearRail: 0, shapeOff: 0 },
      actual: { length: data.length, peakDb: 20 * Math.log10(peak), nearRail, shapeOff: worstShape < 1e-6 ? 0 : worstShape } };
  });
  checkRows(rows, (a, e) => a.length === e.length && close(a.peakDb, e.peakDb, 1e-4) && a.nearRail === 0 && a.shapeOff === 0);
});

test('an OstrelStimulus generator supplies the noise when present', () => {
  const calls = [];
  const stim = {
    pinkNoise(sec, rate, opt) { calls.push(['pink', sec, rate, opt.seed]); return [0.25, NaN, undefined, 'x', -0.5]; },
    brownNoise(sec, rate, opt) { calls.push(['brown', sec, rate, opt.seed]); return [0.125]; }
  };
  const audio = makeAudio({ rate: 8000 });
  const { R } = boot({ AudioContext: audio.AudioContext, OstrelStimulus: stim });
  R.audition('brown');
  R.audition('pink');
  assert.deepStrictEqual(calls, [['brown', 4, 8000, 7], ['pink', 4, 8000, 7]]);
  const sources = audio.made[0].nodes.filter((n) => n.kind === 'source');
  const pink = sources[1].buffer.getChannelData(0);
  assert.deepStrictEqual(Array.from(pink.slice(0, 6)), [0.25, 0, 0, 0, -0.5, 0]);
  assert.deepStrictEqual(Array.from(sources[0].buffer.getChannelData(0).slice(0, 2)), [0.125, 0]);
  assert.strictEqual(sources[0].stopped, 1, 'a new audition stops the noise that played');
});

// Filter types are looked up by own name only: an inherited name is not a filter type.
test('filter node types map own names only', () => {
  const bandsWith = (types) => types.map((type) => ({ freqHz: 200, gainDb: -3, q: 2, type, stereo: 'left' }));
  const types = ['lowshelf', 'highshelf', 'bell', 'toString', '__proto__', 'constructor', 'hasOwnProperty'];
  const stub = {
    sanitizeState: (s) => s,
    toJson: (s) => JSON.stringify(s),
    activeBands: (s) => s.bands,
    delayUs: () => ({ leftUs: 0, rightUs: 0 }),
    defaultState: () => ({ bands: [], outputDb: 0 })
  };
  const audio = makeAudio();
  const ctx = loadScripts(['ui/js/biquad.js', 'plugin/ui/runtime.js'], { OstrelProfile: stub, AudioContext: audio.AudioContext });
  ctx.OstrelRuntime.apply({ bands: bandsWith(types), outputDb: 0 });
  ctx.OstrelRuntime.audition('pink');
  const left = describe(audio.made[0]).channels[0].filters.map((f) => f[0]);
  assert.deepStrictEqual(plain(left), ['iir', 'iir', 'peaking', 'peaking', 'peaking', 'peaking', 'peaking']);
});

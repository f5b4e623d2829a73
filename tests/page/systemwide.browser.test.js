'use strict';
// The page's system-wide mode in headless Chromium against a scripted stand-in for the desktop
// host (support/systemwide.js): the Routing and Insert cells and their panels, the rail's library
// and "This machine", the latency warning, the three host events and the four requests, and
// what the page does with payloads it cannot trust.
const test = require('node:test');
const assert = require('node:assert');
const { closeBrowser, waitFor } = require('./support/console.js');
const { openSystemwide, answered } = require('./support/systemwide.js');
const { checkRows } = require('./support/table.js');
const { loadScripts } = require('./support/load.js');
const { readPng } = require('./support/png.js');

test.after(closeBrowser);

const P = loadScripts([
  'ui/js/biquad.js', 'ui/js/iso226.js', 'ui/js/protocol.js', 'ui/js/arrival.js',
  'ui/js/eq-fit.js', 'ui/js/fabfilter-ffp.js', 'ui/js/profile.js'
]).OstrelProfile;

const PLUGIN_CELLS = ['Amount', 'Phase', 'Speaker timing', 'Output', 'Filters'];
const MODE_CELLS = PLUGIN_CELLS.concat(['Routing', 'Insert']);
const BLACKHOLE_URL = 'https://existential.audio/blackhole/';
const VB_CABLE_URL = 'https://vb-audio.com/Cable/';

const RUNNING = { running: true, latencyMs: 23.456, duplex: false, fillFrames: 240, targetFrames: 480, correctionPpm: 12.34, dropouts: 0, overruns: 0 };
const STOPPED = { running: false, latencyMs: 0, duplex: false, fillFrames: 0, targetFrames: 0, correctionPpm: 0, dropouts: 0, overruns: 0 };

// A Mac with one loopback input, running from it into the interface.
function mac(over) {
  return Object.assign({
    platform: 'macos',
    backends: {
      CoreAudio: {
        inputs: ['Built-in Microphone', 'BlackHole 2ch', 'USB Interface In'],
        loopbackInputs: ['BlackHole 2ch'],
        outputs: ['Built-in Speakers', 'USB Interface Out']
      },
      Aggregate: { inputs: ['Aggregate In'], loopbackInputs: [], outputs: ['Aggregate Out'] }
    },
    selected: { deviceType: 'CoreAudio', inputDevice: 'BlackHole 2ch', outputDevice: 'USB Interface Out', sampleRate: 48000, bufferSize: 256, queueMs: 30 },
    status: RUNNING,
    rates: [44100, 48000, 96000],
    bufferSizes: [128, 256, 512],
    library: []
  }, over || {});
}

// The same Mac, stream down, nothing chosen yet, with these CoreAudio lists.
function freshMac(lists, over) {
  return mac(Object.assign({
    backends: { CoreAudio: lists },
    selected: { deviceType: 'CoreAudio', inputDevice: '', outputDevice: '', sampleRate: 48000, bufferSize: 256, queueMs: 30 },
    status: STOPPED
  }, over || {}));
}

function roomJson(over) {
  const bands = [
    { freqHz: 40, gainDb: -6, q: 3, stereo: 'stereo', on: true },
    { freqHz: 120, gainDb: -4, q: 2, stereo: 'left', on: true }
  ];
  return P.toJson(Object.assign({
    profileName: 'Den', correctionPct: 70, delayLeftMs: 0, delayRightMs: 0,
    bands, baseline: { bands, correctionPct: 70, delayLeftMs: 0, delayRightMs: 0 }
  }, over || {}));
}

// Everything of the mode that shows, in one object; a case compares only the fields it names.
function view(c) {
  return c.page.evaluate(() => {
    const all = (s, root) => Array.from((root || document).querySelectorAll(s));
    const one = (s, root) => (root || document).querySelector(s);
    const text = (n) => (n ? n.textContent : null);
    const cellOf = (label) => all('.scell').find((b) => b.querySelector('k').textContent === label);
    const cellView = (b) => (b ? {
      value: text(b.querySelector('b')), unit: text(b.querySelector('u')),
      warn: b.classList.contains('warn'), beacon: b.classList.contains('beacon')
    } : null);
    const selectView = (s) => (s ? {
      options: Array.from(s.options, (o) => o.textContent),
      chosen: s.selectedIndex >= 0 ? s.options[s.selectedIndex].textContent : null
    } : null);
    const rowOf = (label) => all('.routerow').find((r) => r.firstChild.textContent === label);
    const source = rowOf('Take audio from');
    const sourceWrap = source && source.parentNode.classList.contains('routewrap') ? source.parentNode : null;
    const main = all('.cellpanel .crow button.primary').pop();
    const describe = (n) => {
      if (n.classList.contains('scell')) return 'Routing cell';
      if (one('.setupcard', n)) return 'setup card';
      if (one('.routerow', n)) return 'source row';
      return text(n);
    };
    const warnbox = one('.cellpanel .warnbox');
    return {
      cells: all('.scell k').map(text),
      open: text(one('.cellpanelhead')),
      routing: cellView(cellOf('Routing')),
      insert: cellView(cellOf('Insert')),
      phase: cellView(cellOf('Phase')),
      asking: text(one('.cellpanel .pctnote')),
      stat: text(one('.routestat')),
      card: text(one('.setupcard')),
      cardButtons: all('.setupcard button').map(text),
      source: selectView(source && source.querySelector('select')),
      hint: sourceWrap ? text(one('.routehint', sourceWrap)) : null,
      escape: text(one('.routehint.escape button')),
      output: selectView(rowOf('Play it out of') && rowOf('Play it out of').querySelector('select')),
      engine: all('select.inline').map((s) => Object.assign({ title: s.title }, selectView(s))),
      main: main ? { label: text(main), disabled: main.disabled } : null,
      lit: all('.lit').map(describe),
      rail: all('.conrail .room').map((r) => [text(r.querySelector('.roomname')), text(r.querySelector('.roomout'))]),
      machine: all('.conrailhead').some((h) => h.textContent === 'This machine'),
      warnbox: warnbox && warnbox.style.display !== 'none' ? text(warnbox) : null,
      chain: text(one('.chainmap')),
      slot: one('.slot.empty button') ? { text: text(one('.slot.empty button')), disabled: one('.slot.empty button').disabled } : null
    };
  });
}

function pick(v, keys) {
  const o = {};
  for (const k of keys) o[k] = v[k];
  return o;
}

// Requests the page sent, apart from "ready" and "state".
async function requests(c) {
  return (await c.events()).filter((e) => e.name !== 'ready' && e.name !== 'state');
}

async function openCell(c, label) {
  await c.page.click('.scell:has(k:text-is("' + label + '"))');
}

async function choose(c, selector, label) {
  await c.page.selectOption(selector, { label });
}

const ENGINE_TYPE = 'select.inline[title="Audio backend"]';
const ENGINE_BUFFER = 'select.inline[title="Buffer size"]';

// ---------------------------------------------------------------------------------------------
// The edge cases of the mode, one console each. `run` drives it (after "ready" was answered when
// the stand-in answers); `want` names the fields of view() it checks, plus `sent` (requests) and
// `handlers` (host events the page listens for) when given.
const EDGE_CASES = [
  {
    name: 'the plug-in (no query) shows nothing of the mode, whatever the host sends',
    opts: { query: '', host: mac({ library: ['Attic'], sampleRate: 8000 }) },
    run: async (c) => {
      await answered(c, 1);
      await c.hostSend('restore', roomJson({ delayLeftMs: 19.425 }));
      await c.hostSend('params', { correctionPct: 70, delayLeftMs: 19.425, delayRightMs: 0, outputDb: 0, bypass: false, sampleRate: 8000 });
    },
    want: {
      cells: PLUGIN_CELLS, routing: null, insert: null, machine: false,
      phase: { value: 'Minimum', unit: '21 ms', warn: false, beacon: false },
      rail: [['Den', '2 filters']], handlers: ['params', 'restore']
    }
  },
  {
    name: 'the plain browser preview with the query shows nothing of the mode',
    opts: { browser: true },
    want: { cells: PLUGIN_CELLS, routing: null, machine: false, open: 'Amount', lit: ['Load a room profile'] }
  },
  {
    name: 'first boot: the Routing panel asks the system, the cell opens first and says set it up',
    opts: { host: mac({ answerReady: false }) },
    want: {
      cells: MODE_CELLS, open: 'Routing', asking: 'Asking the system what audio devices it has\u2026',
      routing: { value: 'Not correcting', unit: 'set it up', warn: true, beacon: false },
      insert: { value: 'Empty', unit: null, warn: false, beacon: false },
      lit: [], machine: false, sent: [], handlers: ['devices', 'library', 'meter', 'params', 'restore']
    }
  },
  {
    name: 'no "loopbackInputs": every input, no setup card, no escape row, the source hint',
    opts: { host: freshMac({ inputs: ['Built-in Microphone', 'USB Interface In'], outputs: ['Built-in Speakers'] }) },
    run: (c) => answered(c, 1),
    want: {
      source: { options: ['Choose\u2026', 'Built-in Microphone', 'USB Interface In'], chosen: 'Choose\u2026' },
      card: null, escape: null,
      hint: 'The virtual device everything on this Mac plays into \u2014 not your interface.',
      main: { label: 'Start correcting \u2192', disabled: true },
      lit: ['source row']
    }
  },
  {
    name: 'an empty "loopbackInputs": the setup card, lit, and "Nothing is feeding audio in yet."',
    opts: { host: freshMac({ inputs: ['Built-in Microphone'], loopbackInputs: [], outputs: ['Built-in Speakers'] }) },
    run: (c) => answered(c, 1),
    want: {
      stat: 'Not correcting. Nothing is feeding audio in yet.',
      card: 'Nothing is handing this Mac\u2019s audio over yet. Velmora corrects audio that is given to it, so it needs a ' +
        'virtual output device to read back \u2014 the list below has only real inputs, like a microphone.' +
        'Install BlackHole (free, open source), then set it as this Mac\u2019s output device in Sound settings. ' +
        'It will appear here as "BlackHole 2ch".' + 'Get BlackHole \u2192Open sound settings',
      cardButtons: ['Get BlackHole \u2192', 'Open sound settings'],
      source: { options: ['Choose\u2026'], chosen: 'Choose\u2026' },
      escape: 'My cable is not listed \u2014 show every input',
      lit: ['setup card']
    }
  },
  {
    name: 'Windows: the cable advice; "this PC" in the texts',
    opts: { host: freshMac({ inputs: ['Microphone (USB)'], loopbackInputs: [], outputs: ['Speakers'] }, { platform: 'windows' }) },
    run: (c) => answered(c, 1),
    want: {
      cardButtons: ['Get VB-CABLE \u2192', 'Open sound settings'],
      hint: 'The virtual device everything on this PC plays into \u2014 not your interface.'
    }
  },
  {
    name: 'an unknown platform: generic advice without buttons, and "this PC"',
    opts: { host: freshMac({ inputs: ['Mic'], loopbackInputs: [], outputs: ['Speakers'] }, { platform: 'linux' }) },
    run: (c) => answered(c, 1),
    want: {
      card: 'Nothing is handing this PC\u2019s audio over yet. Velmora corrects audio that is given to it, so it needs a ' +
        'virtual output device to read back \u2014 the list below has only real inputs, like a microphone.' +
        'Install a virtual audio cable, set it as this machine\u2019s playback device, then choose it below.',
      cardButtons: [],
      hint: 'The virtual device everything on this PC plays into \u2014 not your interface.'
    }
  },
  {
    name: 'a pending input that is not a loopback input offers every input, and the escape cannot hide it',
    opts: { host: mac({ selected: Object.assign({}, mac().selected, { inputDevice: 'USB Interface In' }) }) },
    run: async (c) => {
      await answered(c, 1);
      await c.page.click('.routehint.escape button');
    },
    want: {
      source: { options: ['Built-in Microphone', 'BlackHole 2ch', 'USB Interface In'], chosen: 'USB Interface In' },
      hint: 'Showing every input, microphones included. Only a loopback device carries what this Mac plays.',
      escape: 'Show only system sources', card: null
    }
  },
  {
    name: 'a settled loopback source: loopback inputs only, no hint, no escape; the running route lights nothing',
    opts: { host: mac() },
    run: async (c) => { await answered(c, 1); await c.hostSend('restore', roomJson()); },
    want: {
      source: { options: ['BlackHole 2ch'], chosen: 'BlackHole 2ch' }, hint: null, escape: null,
      main: { label: 'Restart the stream', disabled: false }, lit: [],
      routing: { value: 'Correcting', unit: '23.5 ms', warn: false, beacon: false },
      rail: [['Den', 'USB Interface Out'], ['Taking audio from', 'BlackHole 2ch'], ['Playing it out of', 'USB Interface Out']],
      machine: true
    }
  },
  {
    name: 'changing the backend clears both devices, sends "rescan" and disables the main button',
    opts: { host: mac() },
    run: async (c) => {
      await answered(c, 1);
      await c.hostSend('restore', roomJson());
      await choose(c, ENGINE_TYPE, 'Aggregate');
      await answered(c, 2);
    },
    want: {
      sent: [{ name: 'rescan', payload: { deviceType: 'Aggregate' } }],
      source: { options: ['Choose\u2026'], chosen: 'Choose\u2026' },
      output: { options: ['Choose\u2026', 'Aggregate Out'], chosen: 'Choose\u2026' },
      main: { label: 'Apply this routing \u2192', disabled: true },
      lit: ['setup card']
    }
  },
  {
    name: 'a "devices" during an edit keeps the user\'s buffer size',
    opts: { host: mac() },
    run: async (c) => {
      await answered(c, 1);
      await c.hostSend('restore', roomJson());
      await choose(c, ENGINE_BUFFER, '512 smp');
      await c.page.evaluate(() => { window.__host.selected.bufferSize = 128; window.__host.sendDevices(); });
    },
    want: { main: { label: 'Apply this routing \u2192', disabled: false }, lit: ['Apply this routing \u2192'] },
    check: (v) => v.engine.find((e) => e.title === 'Buffer size').chosen,
    checkWant: '512 smp'
  },
  {
    name: 'a "devices" while the panel shows the running route takes the host\'s route',
    opts: { host: mac() },
    run: async (c) => {
      await answered(c, 1);
      await c.page.evaluate(() => { window.__host.selected.bufferSize = 128; window.__host.sendDevices(); });
    },
    want: { main: { label: 'Restart the stream', disabled: false } },
    check: (v) => v.engine.find((e) => e.title === 'Buffer size').chosen,
    checkWant: '128 smp'
  },
  {
    name: 'a device the host no longer lists stays chosen as "(not available)"',
    opts: { host: mac({ selected: Object.assign({}, mac().selected, { outputDevice: 'Old Headphones' }) }) },
    run: (c) => answered(c, 1),
    want: { output: { options: ['Old Headphones (not available)', 'Built-in Speakers', 'USB Interface Out'], chosen: 'Old Headphones (not available)' } }
  },
  {
    name: 'queue and drift: 240 of 480 frames is 50 %, dropouts in red',
    opts: { host: mac({ status: Object.assign({}, RUNNING, { dropouts: 3 }) }) },
    run: (c) => answered(c, 1),
    want: { stat: '23.5 ms latency \u00b7 queue 50% \u00b7 drift 12.3 ppm \u00b7 3 dropouts' }
  },
  {
    name: 'a duplex stream shows neither queue nor drift',
    opts: { host: mac({ status: Object.assign({}, RUNNING, { duplex: true, overruns: 2 }) }) },
    run: (c) => answered(c, 1),
    want: { stat: '23.5 ms latency \u00b7 2 overruns' }
  },
  {
    name: 'a page latency of 21.3 ms marks the Phase cell; minimum phase has no sentence',
    opts: { host: mac({ sampleRate: 8000 }) },
    run: async (c) => {
      await answered(c, 1);
      await c.hostSend('restore', roomJson({ delayLeftMs: 19.425 }));
      await openCell(c, 'Phase');
    },
    want: { phase: { value: 'Minimum', unit: '21 ms', warn: true, beacon: false }, warnbox: null }
  },
  {
    name: 'exactly 20 ms marks nothing',
    opts: { host: mac({ sampleRate: 8000 }) },
    run: async (c) => {
      await answered(c, 1);
      await c.hostSend('restore', roomJson({ delayLeftMs: 18.125 }));
      await openCell(c, 'Phase');
    },
    want: { phase: { value: 'Minimum', unit: '20 ms', warn: false, beacon: false }, warnbox: null }
  },
  {
    name: 'linear phase above 20 ms: the out-of-sync sentence after the resolution warning',
    opts: { host: mac() },
    run: async (c) => {
      await answered(c, 1);
      await c.hostSend('restore', roomJson({ phaseMode: 'linear', firQuality: 'low' }));
      await openCell(c, 'Phase');
    },
    want: {
      phase: { value: 'Linear', unit: '64 ms', warn: true, beacon: false },
      warnbox: 'Too short for your narrowest filter (13.3 Hz) \u2014 it will come out wider and shallower than the curve shows. ' +
        '64 ms will put video, games and calls out of sync.'
    }
  },
  {
    name: 'library rooms: A loaded lists only B, which loads by name',
    opts: { host: mac({ library: ['A', 'B'] }) },
    run: async (c) => {
      await answered(c, 1);
      await c.hostSend('restore', roomJson({ profileName: 'A' }));
      await c.page.click('.conrail .room:has(.roomname:text-is("B"))');
    },
    want: {
      rail: [['A', 'USB Interface Out'], ['B', 'saved on this machine'], ['Taking audio from', 'BlackHole 2ch'], ['Playing it out of', 'USB Interface Out']],
      sent: [{ name: 'library', payload: { action: 'load', name: 'B' } }]
    }
  },
  {
    name: 'the Insert panel: the chain to the chosen output and the disabled slot',
    opts: { host: mac() },
    run: async (c) => { await answered(c, 1); await openCell(c, 'Insert'); },
    want: {
      chain: 'System audio\u2192Velmora\u2192Your plugin\u2192USB Interface Out',
      slot: { text: 'Load a plugin\u2026 (coming next)', disabled: true }
    }
  }
];

test('the edge cases of the system-wide mode', async () => {
  const rows = [];
  for (const k of EDGE_CASES) {
    const c = await openSystemwide(k.opts);
    try {
      if (k.run) await k.run(c);
      const v = await view(c);
      const keys = Object.keys(k.want).filter((x) => x !== 'sent' && x !== 'handlers');
      const actual = pick(v, keys);
      if ('sent' in k.want) actual.sent = await requests(c);
      if ('handlers' in k.want) actual.handlers = (await c.handlerNames()).sort();
      rows.push({ name: k.name, input: k.opts.host ? k.opts.host.platform : 'no host', expected: k.want, actual });
      if (k.check) rows.push({ name: k.name + ' (check)', input: '', expected: k.checkWant, actual: k.check(v) });
      rows.push({ name: k.name + ' (page errors)', input: '', expected: [], actual: c.errors.slice() });
    } finally {
      await c.close();
    }
  }
  checkRows(rows);
});

// ---------------------------------------------------------------------------------------------

test('a whole session: choose the source and the output, start, and the host\'s answer brings everything up to date', async () => {
  const host = freshMac({ inputs: ['Built-in Microphone', 'BlackHole 2ch'], loopbackInputs: ['BlackHole 2ch'], outputs: ['Built-in Speakers', 'USB Interface Out'] },
    { routeStatus: RUNNING });
  const c = await openSystemwide({ host });
  try {
    await answered(c, 1);
    assert.deepStrictEqual(pick(await view(c), ['lit', 'main', 'stat']), {
      lit: ['source row'], main: { label: 'Start correcting \u2192', disabled: true },
      stat: 'Not correcting. Choose where audio comes from and where it goes.'
    });
    await choose(c, '.routerow:has(span:text-is("Take audio from")) select', 'BlackHole 2ch');
    await choose(c, '.routerow:has(span:text-is("Play it out of")) select', 'USB Interface Out');
    await choose(c, 'select.inline[title="Sample rate"]', '96 kHz');
    const ready = await view(c);
    assert.deepStrictEqual(pick(ready, ['lit', 'main']), { lit: ['Start correcting \u2192'], main: { label: 'Start correcting \u2192', disabled: false } });
    assert.deepStrictEqual(ready.engine.map((e) => e.title), ['Audio backend', 'Sample rate', 'Buffer size',
      'Queue \u2014 the cushion held between the two devices\u2019 clocks']);
    assert.deepStrictEqual(ready.engine.find((e) => e.title.startsWith('Queue')).options, ['10 ms', '20 ms', '30 ms', '50 ms', '80 ms', '120 ms']);
    // Enter presses the lit main button.
    await c.page.evaluate(() => document.activeElement.blur());
    await c.page.keyboard.press('Enter');
    await answered(c, 2);
    assert.deepStrictEqual(await requests(c), [{ name: 'route', payload: {
      deviceType: 'CoreAudio', inputDevice: 'BlackHole 2ch', outputDevice: 'USB Interface Out', sampleRate: 96000, bufferSize: 256, queueMs: 30
    } }]);
    assert.deepStrictEqual(Object.keys((await requests(c))[0].payload),
      ['deviceType', 'inputDevice', 'outputDevice', 'sampleRate', 'bufferSize', 'queueMs'], 'the route\'s field order');
    const running = await view(c);
    assert.deepStrictEqual(pick(running, ['routing', 'main', 'lit', 'machine']), {
      routing: { value: 'Correcting', unit: '23.5 ms', warn: false, beacon: false },
      main: { label: 'Restart the stream', disabled: false },
      lit: ['Load a room profile'], machine: true
    });
    assert.deepStrictEqual(c.errors, []);
  } finally {
    await c.close();
  }
});

test('while the stream is down the strip keeps the Routing cell in view: it reopens a closed strip and is the beacon beside another panel', async () => {
  const c = await openSystemwide({ host: mac({ status: STOPPED }) });
  try {
    await answered(c, 1);
    await c.hostSend('restore', roomJson());
    await c.page.click('.panelhide');
    assert.strictEqual((await view(c)).open, 'Routing', 'a strip closed by the user opens on Routing');
    await openCell(c, 'Output');
    const v = await view(c);
    assert.deepStrictEqual(pick(v, ['open', 'lit']), { open: 'Output', lit: ['Routing cell'] });
    assert.strictEqual(v.routing.beacon, true);
    await c.page.evaluate(() => document.activeElement.blur());
    await c.page.keyboard.press('Enter');
    assert.strictEqual((await view(c)).open, 'Routing', 'Enter presses the lit Routing cell');
    // With the stream up, the strip closes and opens as anywhere else.
    await c.page.evaluate(() => window.__host.setStatus({ running: true }));
    await openCell(c, 'Output');
    assert.deepStrictEqual(pick(await view(c), ['open', 'lit']), { open: 'Output', lit: [] });
    await c.page.click('.panelhide');
    assert.strictEqual((await view(c)).open, null);
  } finally {
    await c.close();
  }
});

// ---------------------------------------------------------------------------------------------
// Ten a second: only the status line changes, through meterHooks; nothing else is redrawn.

test('"meter" ten times a second repaints only the status line: no render, no refresher, nothing else touched', async () => {
  const c = await openSystemwide({ host: mac({ tick: false }), probe: true });
  try {
    await answered(c, 1);
    await c.hostSend('restore', roomJson());
    // The strip's underline lands on the next frames after a rebuild; let it settle first.
    await c.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await c.page.evaluate(() => {
      window.__sw.renders = 0;
      window.__sw.refresherRuns = 0;
      window.__outside = 0;
      new MutationObserver((list) => {
        for (const m of list) {
          const n = m.target.nodeType === 1 ? m.target : m.target.parentNode;
          if (!n.closest('.routestat')) window.__outside++;
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      window.__host.meters = 0;
      window.__host.status.fillFrames = 0;
      window.__host.startTicking();
      // Each tick moves a figure, so each repaint has something new to show.
      const send = window.__host.sendMeter;
      window.__host.sendMeter = () => { window.__host.status.fillFrames += 24; send(); };
    });
    await waitFor(() => c.page.evaluate(() => window.__host.meters >= 10), 'ten "meter" messages');
    await c.page.evaluate(() => window.__host.stopTicking());
    const got = await c.page.evaluate(() => ({
      renders: window.__sw.renders, refresherRuns: window.__sw.refresherRuns, outside: window.__outside,
      stat: document.querySelector('.routestat').textContent, hooks: window.__sw.meterHooks(),
      fill: window.__host.status.fillFrames
    }));
    assert.deepStrictEqual(pick(got, ['renders', 'refresherRuns', 'outside', 'hooks']), { renders: 0, refresherRuns: 0, outside: 0, hooks: 1 });
    assert.strictEqual(got.stat, '23.5 ms latency \u00b7 queue ' + Math.round(got.fill / 480 * 100) + '% \u00b7 drift 12.3 ppm');
  } finally {
    await c.close();
  }
});

test('600 "meter" messages as fast as the page takes them leave no growth in elements or listeners', async () => {
  const c = await openSystemwide({ host: mac({ tick: false, status: Object.assign({}, RUNNING, { dropouts: 1, overruns: 1 }) }), probe: true });
  try {
    await answered(c, 1);
    await c.hostSend('restore', roomJson());
    const counts = () => c.page.evaluate(() => ({
      elements: document.getElementsByTagName('*').length,
      listeners: window.__listeners,
      hooks: window.__sw.meterHooks(),
      handlers: Object.keys(window.__hostHandlers).reduce((n, k) => n + window.__hostHandlers[k].length, 0)
    }));
    await c.page.evaluate(() => {
      // Net listeners added from here on, on any target.
      window.__listeners = 0;
      const add = EventTarget.prototype.addEventListener;
      const remove = EventTarget.prototype.removeEventListener;
      EventTarget.prototype.addEventListener = function () { window.__listeners++; return add.apply(this, arguments); };
      EventTarget.prototype.removeEventListener = function () { window.__listeners--; return remove.apply(this, arguments); };
    });
    const before = await counts();
    await c.page.evaluate(() => { window.__sw.renders = 0; window.__sw.refresherRuns = 0; });
    const stat = await c.page.evaluate(async () => {
      const yieldTurn = () => new Promise((r) => { const ch = new MessageChannel(); ch.port1.onmessage = () => r(); ch.port2.postMessage(0); });
      for (let i = 0; i < 600; i++) {
        window.__host.status = Object.assign({}, window.__host.status, { fillFrames: i, correctionPpm: i / 10, dropouts: 1 + i % 7, overruns: 1 + i % 5 });
        window.__host.sendMeter();
        await yieldTurn();
      }
      return document.querySelector('.routestat').textContent;
    });
    const after = await counts();
    assert.deepStrictEqual(after, before);
    assert.strictEqual(stat, '23.5 ms latency \u00b7 queue 125% \u00b7 drift 59.9 ppm \u00b7 5 dropouts \u00b7 5 overruns');
    assert.deepStrictEqual(await c.page.evaluate(() => [window.__sw.renders, window.__sw.refresherRuns]), [0, 0]);
    assert.deepStrictEqual(c.errors, []);
  } finally {
    await c.close();
  }
});

// ---------------------------------------------------------------------------------------------
// Payloads the page cannot trust.

const MARKUP = '<img src=x onerror="window.__pwned=1">';

test('host-supplied strings are shown as text, never as markup', async () => {
  const evil = (s) => s + MARKUP;
  const host = {
    platform: evil('macos'),
    backends: { [evil('CoreAudio')]: { inputs: [evil('Mic')], loopbackInputs: [], outputs: [evil('Out')] } },
    selected: { deviceType: evil('CoreAudio'), inputDevice: evil('Mic'), outputDevice: evil('Out'), sampleRate: 48000, bufferSize: 256, queueMs: 30 },
    status: Object.assign({}, STOPPED, { error: evil('Device lost') }),
    rates: [48000], bufferSizes: [256], library: [evil('Attic')]
  };
  const c = await openSystemwide({ host });
  try {
    await answered(c, 1);
    await c.hostSend('restore', roomJson());
    const v = await view(c);
    const found = await c.page.evaluate(() => ({ imgs: document.querySelectorAll('#app img').length, pwned: window.__pwned || null }));
    checkRows([
      { name: 'no element made from host text', input: MARKUP, expected: { imgs: 0, pwned: null }, actual: found },
      { name: 'stream error', input: 'error', expected: 'Not correcting. ' + evil('Device lost'), actual: v.stat },
      { name: 'input device', input: 'inputs', expected: evil('Mic'), actual: v.source.options[0] },
      { name: 'output device', input: 'outputs', expected: evil('Out'), actual: v.output.chosen },
      { name: 'backend type', input: 'types', expected: evil('CoreAudio'), actual: v.engine[0].chosen },
      { name: 'platform is not a known one', input: 'platform', expected: [], actual: v.cardButtons },
      { name: 'library room and devices in the rail', input: 'library',
        expected: [['Den', evil('Out')], [evil('Attic'), 'saved on this machine'], ['Taking audio from', evil('Mic')], ['Playing it out of', evil('Out')]],
        actual: v.rail }
    ]);
  } finally {
    await c.close();
  }
});

test('platform names are looked up as own entries only: inherited names get the generic advice', async () => {
  const rows = [];
  for (const platform of ['__proto__', 'constructor', 'toString', 'hasOwnProperty', 42, null]) {
    const c = await openSystemwide({ host: freshMac({ inputs: ['Mic'], loopbackInputs: [], outputs: ['Out'] }, { platform }) });
    try {
      await answered(c, 1);
      const v = await view(c);
      rows.push({ name: 'platform ' + String(platform), input: platform, expected: { buttons: [], pc: true, errors: [] },
        actual: { buttons: v.cardButtons, pc: /this PC/.test(v.card || ''), errors: c.errors.slice() } });
    } finally {
      await c.close();
    }
  }
  checkRows(rows);
});

test('"shell" carries only the page\'s own two addresses, whatever the host sends', async () => {
  const rows = [];
  for (const [platform, url] of [['macos', BLACKHOLE_URL], ['windows', VB_CABLE_URL]]) {
    const c = await openSystemwide({ host: freshMac({ inputs: ['Mic'], loopbackInputs: [], outputs: ['Out'] }, { platform }) });
    try {
      await answered(c, 1);
      // A host that tries to pass an address of its own in every field it can.
      await c.page.evaluate(() => {
        const d = window.__host.devices();
        Object.assign(d, { url: 'https://evil.test/', how: 'https://evil.test/', name: 'https://evil.test/', setup: { url: 'https://evil.test/' } });
        window.__host.deliver('devices', d);
      });
      await c.page.click('.setupcard button.primary');
      await c.page.click('.setupcard button:text-is("Open sound settings")');
      rows.push({ name: platform, input: platform, expected: [
        { name: 'shell', payload: { action: 'openurl', url } },
        { name: 'shell', payload: { action: 'soundsettings' } }
      ], actual: await requests(c) });
    } finally {
      await c.close();
    }
  }
  checkRows(rows);
});

test('lists with entries of the wrong type show without them; payloads of the wrong shape empty their state', async () => {
  const JUNK = [3, null, { name: 'x' }, ['y'], true, ''];
  const host = mac({
    backends: {
      CoreAudio: {
        inputs: ['Built-in Microphone'].concat(JUNK, ['BlackHole 2ch']),
        loopbackInputs: JUNK.concat(['BlackHole 2ch']),
        outputs: JUNK.concat(['USB Interface Out'])
      }
    },
    rates: [44100, '96000', null, {}, NaN, 48000],
    bufferSizes: [null, 256, 'big'],
    library: JUNK.concat(['Attic'])
  });
  // The stand-in's lists go through JSON; NaN arrives as null, as from a real host.
  const c = await openSystemwide({ host: Object.assign(host, { tick: false }), probe: true });
  try {
    await answered(c, 1);
    await c.page.evaluate(() => {
      const d = window.__host.devices();
      d.types = ['CoreAudio', 7, null, { t: 1 }];
      window.__host.deliver('devices', d);
    });
    const v = await view(c);
    const rows = [
      { name: 'source (loopback inputs)', input: 'loopbackInputs', expected: ['BlackHole 2ch'], actual: v.source.options },
      { name: 'outputs', input: 'outputs', expected: ['USB Interface Out'], actual: v.output.options },
      { name: 'types', input: 'types', expected: ['CoreAudio'], actual: v.engine[0].options },
      { name: 'rates', input: 'rates', expected: ['44.1 kHz', '48 kHz'], actual: v.engine[1].options },
      { name: 'buffer sizes', input: 'bufferSizes', expected: ['256 smp'], actual: v.engine[2].options },
      { name: 'library', input: 'names', expected: [['Attic', 'saved on this machine']], actual: v.rail.filter((r) => r[1] === 'saved on this machine') },
      { name: 'no page error', input: '', expected: [], actual: c.errors.slice() }
    ];
    // Wrong shapes: each empties its own state and the screen shows the waiting or empty form.
    const shapes = [
      { event: 'library', payload: { names: 'Attic' }, read: () => window.__sw.libraryNames(), want: [] },
      { event: 'library', payload: 'Attic', read: () => window.__sw.libraryNames(), want: [] },
      // With no meter the status is the last "devices" one's.
      { event: 'meter', payload: 'running', read: () => [window.__sw.meter(), document.querySelector('.routestat').textContent],
        want: [null, '23.5 ms latency \u00b7 queue 50% \u00b7 drift 12.3 ppm'] },
      { event: 'meter', payload: { running: 'yes', latencyMs: 'fast' }, read: () => document.querySelector('.routestat').textContent,
        want: 'Not correcting. Choose where audio comes from and where it goes.' },
      { event: 'devices', payload: [1, 2], read: () => document.querySelector('.cellpanel .pctnote').textContent,
        want: 'Asking the system what audio devices it has\u2026' },
      { event: 'devices', payload: 42, read: () => document.querySelector('.cellpanel .pctnote').textContent,
        want: 'Asking the system what audio devices it has\u2026' }
    ];
    for (const s of shapes) {
      await c.hostSend(s.event, s.payload);
      rows.push({ name: s.event + ' of the wrong shape', input: s.payload, expected: s.want,
        actual: await c.page.evaluate('(' + s.read + ')()') });
    }
    rows.push({ name: 'nothing sent back', input: '', expected: [], actual: await requests(c) });
    rows.push({ name: 'no page error after wrong shapes', input: '', expected: [], actual: c.errors.slice() });
    checkRows(rows);
  } finally {
    await c.close();
  }
});

test('a "meter" that starts or stops the stream rebuilds once, so the cell, the button, the light and the status line agree', async () => {
  const c = await openSystemwide({ host: mac({ tick: false, status: STOPPED }), probe: true });
  try {
    await answered(c, 1);
    await c.hostSend('restore', roomJson());
    const agree = () => c.page.evaluate(() => ({
      renders: window.__sw.renders,
      cell: Array.from(document.querySelectorAll('.scell'))
        .find((b) => b.querySelector('k').textContent === 'Routing').querySelector('b').textContent,
      stat: document.querySelector('.routestat').textContent.split(' ')[0],
      main: document.querySelector('.cellpanel .crow button.primary').textContent,
      lit: Array.from(document.querySelectorAll('.lit'), (n) => n.textContent)
    }));
    await c.page.evaluate(() => { window.__sw.renders = 0; });
    const steps = [
      { name: 'stream starts', status: { running: true, latencyMs: 23.456 }, want: { renders: 1, cell: 'Correcting', stat: '23.5', main: 'Restart the stream', lit: [] } },
      { name: 'figures only', status: { fillFrames: 300 }, want: { renders: 1, cell: 'Correcting', stat: '23.5', main: 'Restart the stream', lit: [] } },
      { name: 'stream stops with an error', status: { running: false, error: 'Device lost' },
        want: { renders: 2, cell: 'Not correcting', stat: 'Not', main: 'Start correcting \u2192', lit: ['Start correcting \u2192'] } },
      { name: 'the error changes', status: { error: 'Output device busy' },
        want: { renders: 3, cell: 'Not correcting', stat: 'Not', main: 'Start correcting \u2192', lit: ['Start correcting \u2192'] } }
    ];
    const rows = [];
    for (const s of steps) {
      await c.page.evaluate((st) => window.__host.setStatus(st), s.status);
      rows.push({ name: s.name, input: s.status, expected: s.want, actual: await agree() });
    }
    rows.push({ name: 'the error shown verbatim', input: '', expected: 'Not correcting. Output device busy', actual: await c.text('.routestat') });
    checkRows(rows);
  } finally {
    await c.close();
  }
});

test('a meter repaint that throws is caught and the other repaints still run', async () => {
  const c = await openSystemwide({ host: mac({ tick: false }), probe: true });
  try {
    await answered(c, 1);
    await c.page.evaluate(() => {
      window.__ran = 0;
      window.__sw.addMeterHook(() => { throw new Error('broken repaint'); }, true);
      window.__sw.addMeterHook(() => { window.__ran++; });
      window.__host.setStatus({ fillFrames: 480 });
    });
    assert.strictEqual(await c.page.evaluate(() => window.__ran), 1);
    assert.match(await c.text('.routestat'), /queue 100%/);
    assert.deepStrictEqual(c.errors, []);
  } finally {
    await c.close();
  }
});

// ---------------------------------------------------------------------------------------------

// The console's accent, as the shots show it.
const ACCENT = [0xdc, 0x4b, 0x2e];
const nearRgb = (p, rgb, d) => p.every((v, i) => Math.abs(v - rgb[i]) <= d);

test('screenshots: the Routing panel with the setup card, and a running stream', async () => {
  const card = await openSystemwide({ host: freshMac({ inputs: ['MacBook Microphone'], loopbackInputs: [], outputs: ['MacBook Speakers', 'USB Interface Out'] }) });
  try {
    await answered(card, 1);
    await card.hostSend('restore', roomJson({ profileName: 'Living room' }));
    // The card is lit: the shot shows the accent rim just outside its left edge.
    const shot = readPng(await card.screenshot('systemwide-setup-card'));
    const b = await card.box('.setupcard');
    const rim = shot.pixel(b.left - 1, b.top + b.height / 2).slice(0, 3);
    assert.ok(nearRgb(rim, ACCENT, 12), 'the setup card\'s rim in the shot: ' + rim);
    assert.deepStrictEqual(card.errors, []);
  } finally {
    await card.close();
  }
  const run = await openSystemwide({ host: mac({ library: ['Studio', 'Kitchen'] }) });
  try {
    await answered(run, 1);
    await run.hostSend('restore', roomJson({ profileName: 'Living room' }));
    await openCell(run, 'Routing');
    // A chosen route on a running stream: the shot shows "Restart the stream" as the filled
    // accent button, not a greyed one.
    const shot = readPng(await run.screenshot('systemwide-running'));
    const b = await run.box('button.primary:text-is("Restart the stream")');
    const fill = shot.pixel(b.left + 6, b.top + b.height / 2).slice(0, 3);
    assert.ok(nearRgb(fill, ACCENT, 12), 'the Restart button\'s fill in the shot: ' + fill);
    assert.deepStrictEqual(run.errors, []);
  } finally {
    await run.close();
  }
});

test('a host message that rebuilds the screen keeps the text typed into Trim, its caret and the focus', async () => {
  const TRIM = 'input.numfield[aria-label="Trim"]';
  const cases = [
    { name: 'a "library"', send: () => window.__host.deliver('library', { names: ['Kitchen'] }) },
    { name: 'a "devices"', send: () => window.__host.sendDevices() },
    { name: 'a "meter" that stops the stream', send: () => window.__host.setStatus({ running: false }) }
  ];
  const rows = [];
  for (const k of cases) {
    const c = await openSystemwide({ host: mac({ tick: false }), probe: true });
    try {
      await answered(c, 1);
      await c.hostSend('restore', roomJson());
      await c.page.click('.scell:has(k:text-is("Output"))');
      await c.page.click(TRIM);
      await c.page.keyboard.type('-7,5');
      await c.page.keyboard.press('ArrowLeft');
      await c.clearSent();
      await c.page.evaluate(() => { window.__sw.renders = 0; });
      await c.page.evaluate(k.send);
      rows.push({ name: k.name + ': rebuilt', input: k.name, expected: 1, actual: await c.page.evaluate(() => window.__sw.renders) });
      rows.push({
        name: k.name + ': the field', input: k.name, expected: { value: '-7,5', focused: true, caret: 3 },
        actual: await c.page.$eval(TRIM, (n) => ({ value: n.value, focused: document.activeElement === n, caret: n.selectionStart }))
      });
      rows.push({ name: k.name + ': posted', input: k.name, expected: [], actual: await c.sent('state') });
      await c.page.keyboard.press('Enter');
      rows.push({ name: k.name + ': Enter posts', input: k.name, expected: [-7.5], actual: (await c.sent('state')).map((t) => JSON.parse(t).outputDb) });
      rows.push({ name: k.name + ': page errors', input: k.name, expected: [], actual: c.errors });
    } finally {
      await c.close();
    }
  }
  checkRows(rows);
});

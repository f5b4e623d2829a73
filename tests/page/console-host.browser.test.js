'use strict';
// The console inside a host (a stand-in bridge that records every event the page sends) and in a
// plain browser: boot, "restore" and "params" shown and never posted back, Bypass both ways.
const test = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser } = require('./support/console.js');
const { table } = require('./support/table.js');

test.after(closeBrowser);

// A stored page state with one room of three filters, as the host would keep it.
const BANDS = [
  { id: 'b0', freqHz: 48, gainDb: -6, q: 5, type: 'bell', stereo: 'stereo', on: true },
  { id: 'b1', freqHz: 96, gainDb: -4, q: 4, type: 'bell', stereo: 'left', on: true },
  { id: 'b2', freqHz: 172, gainDb: -3, q: 3.8, type: 'bell', stereo: 'stereo', on: true }
];
const ROOM = {
  version: 1, profileName: 'Studio A', profileAt: '2026-05-01T10:00:00.000Z', bypass: false, correctionPct: 80,
  delayLeftMs: 0, delayRightMs: 0.5, outputDb: -2, phaseMode: 'linear', firQuality: 'high', safeHeadroom: false,
  bands: BANDS,
  baseline: { bands: BANDS, correctionPct: 80, delayLeftMs: 0, delayRightMs: 0.5 }
};

async function chrome(c) {
  return c.page.evaluate(() => ({
    name: document.getElementById('profileName').textContent,
    meta: document.getElementById('profileMeta').textContent,
    bypass: document.getElementById('bypassBtn').textContent,
    pressed: document.getElementById('bypassBtn').getAttribute('aria-pressed'),
    drained: document.querySelector('.shell').classList.contains('bypassed')
  }));
}

async function litText(c) {
  return c.page.evaluate(() => {
    const lit = document.querySelectorAll('.lit');
    return Array.from(lit, (n) => n.textContent);
  });
}

test('in a host the console sends one "ready" and nothing else, and lights "Load a room profile"', async () => {
  await withConsole({ host: true }, async (c) => {
    assert.deepStrictEqual(await c.events(), [{ name: 'ready', payload: {} }]);
    assert.deepStrictEqual((await c.handlerNames()).sort(), ['params', 'restore']);
    assert.deepStrictEqual(await chrome(c), {
      name: 'No room loaded', meta: 'Load a profile to correct your room', bypass: 'Bypass', pressed: 'false', drained: false
    });
    assert.deepStrictEqual(await litText(c), ['Load a room profile']);
    assert.strictEqual(await c.page.$$eval('#app .win', (n) => n.length), 1, 'the console is drawn');
    assert.deepStrictEqual(await c.stored('ostrel.plugin.v1'), null, 'a host owns the state, not storage');
    assert.deepStrictEqual(c.errors, []);
  });
});

test('"restore" shows the stored room and posts nothing, whatever its payload', async () => {
  const cases = [
    { name: 'state as JSON text', input: JSON.stringify(ROOM), want: { name: 'Studio A', bands: 3, lit: [] } },
    { name: 'state as an object is read as its JSON', input: ROOM, want: { name: 'Studio A', bands: 3, lit: [] } },
    { name: 'text that does not parse', input: '{"version":1,', want: { name: 'No room loaded', bands: 0, lit: ['Load a room profile'] } },
    { name: 'a number', input: 42, want: { name: 'No room loaded', bands: 0, lit: ['Load a room profile'] } },
    { name: 'null', input: null, want: { name: 'No room loaded', bands: 0, lit: ['Load a room profile'] } }
  ];
  const results = new Map();
  for (const k of cases) {
    await withConsole({ host: true, probe: true }, async (c) => {
      await c.hostSend('restore', k.input);
      results.set(k, {
        name: (await chrome(c)).name,
        bands: await c.page.evaluate(() => window.__probe.state().bands.length),
        lit: await litText(c),
        posted: (await c.events()).map((e) => e.name),
        errors: c.errors.slice()
      });
    });
  }
  table(cases, (input) => {
    const r = results.get(cases.find((k) => k.input === input));
    assert.deepStrictEqual(r.posted, ['ready'], 'nothing posted back');
    assert.deepStrictEqual(r.errors, []);
    return { name: r.name, bands: r.bands, lit: r.lit };
  });
});

test('"params" updates the shown values in place and never posts; odd payloads are clamped or ignored', async () => {
  await withConsole({ host: true, probe: true }, async (c) => {
    await c.hostSend('restore', JSON.stringify(ROOM));
    const read = () => c.page.evaluate(() => {
      const s = window.__probe.state();
      return { pct: s.correctionPct, l: s.delayLeftMs, r: s.delayRightMs, out: s.outputDb, bypass: s.bypass };
    });
    const base = { correctionPct: 80, delayLeftMs: 0, delayRightMs: 0.5, outputDb: -2, bypass: false, sampleRate: 48000 };
    const cases = [
      { name: 'amount 40', input: Object.assign({}, base, { correctionPct: 40 }),
        want: { pct: 40, l: 0, r: 0.5, out: -2, bypass: false, meta: '3 filters · 40% correction · delay 0.000 / 0.500 ms · edited' } },
      { name: 'amount missing counts as 65', input: { delayLeftMs: 1, delayRightMs: 0, outputDb: 0 },
        want: { pct: 65, l: 1, r: 0, out: 0, bypass: false, meta: '3 filters · 65% correction · delay 1.000 / 0.000 ms · edited' } },
      { name: 'values past their ranges are clamped', input: { correctionPct: 250, delayLeftMs: 25, delayRightMs: -3, outputDb: -40 },
        want: { pct: 100, l: 20, r: 0, out: -24, bypass: false, meta: '3 filters · 100% correction · delay 20.000 / 0.000 ms · edited' } },
      { name: 'numbers as text', input: { correctionPct: '55', delayLeftMs: 'x', outputDb: '6' },
        want: { pct: 55, l: 0, r: 0, out: 6, bypass: false, meta: '3 filters · 55% correction · edited' } },
      { name: 'bypass on', input: Object.assign({}, base, { bypass: true }),
        want: { pct: 80, l: 0, r: 0.5, out: -2, bypass: true, meta: '3 filters · 80% correction · delay 0.000 / 0.500 ms' } }
    ];
    // Each payload that is not an object leaves the previous row's values as they were.
    const ignored = [42, 'params', null, [1, 2, 3], true];
    const rows = [];
    for (const k of cases) {
      await c.hostSend('params', k.input);
      rows.push(Object.assign(await read(), { meta: (await chrome(c)).meta }));
      for (const junk of ignored) await c.hostSend('params', junk);
      const after = Object.assign(await read(), { meta: (await chrome(c)).meta });
      assert.deepStrictEqual(after, rows[rows.length - 1], 'payloads that are not objects change nothing after ' + k.name);
    }
    table(cases, (input) => rows[cases.findIndex((k) => k.input === input)]);
    const last = await chrome(c);
    assert.deepStrictEqual([last.bypass, last.pressed, last.drained], ['Bypassed', 'true', true]);
    assert.deepStrictEqual((await c.events()).map((e) => e.name), ['ready'], 'nothing posted back');
  });
});

test('Bypass from the page posts the state and drains the window; a second press undoes it', async () => {
  await withConsole({ host: true }, async (c) => {
    await c.hostSend('restore', JSON.stringify(ROOM));
    await c.page.click('#bypassBtn');
    const on = await chrome(c);
    await c.page.click('#bypassBtn');
    const off = await chrome(c);
    const posted = (await c.sent('state')).map((t) => JSON.parse(t));
    assert.deepStrictEqual(posted.map((s) => [s.bypass, s.profileName, s.bands.length, s.correctionPct]),
      [[true, 'Studio A', 3, 80], [false, 'Studio A', 3, 80]]);
    assert.deepStrictEqual([on.bypass, on.pressed, on.drained], ['Bypassed', 'true', true]);
    assert.deepStrictEqual([off.bypass, off.pressed, off.drained], ['Bypass', 'false', false]);
  });
});

test('in a plain browser the console boots from storage and rewrites it in sanitized form', async () => {
  const stored = Object.assign({}, ROOM, { correctionPct: 250, profileName: 'Den' });
  await withConsole({ storage: { 'ostrel.plugin.v1': JSON.stringify(stored) } }, async (c) => {
    const ch = await chrome(c);
    assert.strictEqual(ch.name, 'Den');
    assert.strictEqual(ch.meta, '3 filters · 100% correction · delay 0.000 / 0.500 ms · edited');
    const after = JSON.parse(await c.stored('ostrel.plugin.v1'));
    assert.deepStrictEqual([after.profileName, after.correctionPct, after.bands.length, after.phaseMode],
      ['Den', 100, 3, 'linear']);
    assert.deepStrictEqual(await litText(c), [], 'a loaded room lights nothing');
    assert.strictEqual(await c.page.evaluate(() => window.OstrelRuntime.isNative()), false);
    assert.deepStrictEqual(c.errors, []);
  });
});

test('a refresher that throws is skipped: the others, the top bar and the post still happen', async () => {
  await withConsole({ host: true, probe: true }, async (c) => {
    await c.hostSend('restore', JSON.stringify(ROOM));
    await c.page.evaluate(() => {
      window.__ran = 0;
      window.__probe.addRefresher(() => { throw new Error('broken readout'); }, true);
      window.__probe.addRefresher(() => { window.__ran++; });
    });
    await c.page.click('#bypassBtn');
    await c.hostSend('params', { correctionPct: 50, bypass: true });
    await c.page.evaluate(() => window.__probe.selectBand('b1'));
    assert.deepStrictEqual(await c.page.evaluate(() => ({
      ran: window.__ran,
      readout: document.querySelector('.plotread').textContent,
      meta: document.getElementById('profileMeta').textContent
    })), { ran: 3, readout: 'Bypassed', meta: '3 filters \u00B7 50% correction \u00B7 edited' });
    assert.deepStrictEqual((await c.sent('state')).map((t) => JSON.parse(t).bypass), [true]);
    assert.deepStrictEqual(c.errors, []);
  });
});

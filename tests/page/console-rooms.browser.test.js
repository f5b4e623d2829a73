'use strict';
// Loading rooms in a real Chromium: saved rooms whose names every object inherits, two file
// loads that finish out of order, the file size cap, and readouts that round as the model does.
const test = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser, waitFor } = require('./support/console.js');
const { checkRows } = require('./support/table.js');

test.after(closeBrowser);

// A measured session in the measuring application's shape, one filter per room mode.
function session(name, modes) {
  return {
    name, createdAt: '2026-06-01T12:00:00.000Z', strength: 0.7, allowBoosts: false,
    match: modes.map((f, i) => ({ freqHz: f, lowHz: f * 0.95, highHz: f * 1.05, q: 4, boostDbL: 6 - i, boostDbR: 6 - i }))
  };
}

test('a saved room named like an inherited member is listed with the others', async () => {
  // Each name maps to a room of that name; 7 and a list stand for entries that are no room.
  const rooms = (names) => {
    const map = {};
    for (const n of Object.keys(names)) map[n] = names[n] === 'room' ? session(n, [45, 63]) : names[n];
    return map;
  };
  const cases = [
    { name: 'constructor', input: { Den: 'room', constructor: 'room' }, want: ['Den', 'constructor'] },
    { name: 'toString', input: { toString: 'room', Attic: 'room' }, want: ['Attic', 'toString'] },
    { name: 'hasOwnProperty and valueOf', input: { hasOwnProperty: 'room', valueOf: 'room', Den: 'room' }, want: ['Den', 'hasOwnProperty', 'valueOf'] },
    { name: 'an entry that is no room is skipped, not the map', input: { Den: 'room', broken: 7, list: [session('List', [45])] }, want: ['Den'] }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true, storage: { 'ostrel.profiles.v1': JSON.stringify(rooms(k.input)) } }, async (c) => {
      const rail = await c.page.$$eval('.conrail .roomname', (list) => list.map((n) => n.textContent));
      rows.push({ name: k.name + ': rail', input: Object.keys(k.input), expected: k.want, actual: rail });
      rows.push({ name: k.name + ': page errors', input: Object.keys(k.input), expected: [], actual: c.errors });
      // The entry loads its own room.
      const last = k.want[k.want.length - 1];
      await c.page.click('.conrail .room:has(.roomname:text-is("' + last + '"))');
      await waitFor(async () => (await c.sent('state')).length > 0, k.name + ': a load');
      const st = JSON.parse((await c.sent('state')).pop());
      rows.push({ name: k.name + ': loads', input: last, expected: [last, true], actual: [st.profileName, st.bands.length > 0] });
    });
  }
  checkRows(rows);
});

// Holds every file read until the test lets it go, in an order of the test's choosing.
function holdReads() {
  const orig = FileReader.prototype.readAsText;
  window.__reads = [];
  window.__readsDone = 0;
  FileReader.prototype.readAsText = function (file) {
    const reader = this;
    reader.addEventListener('loadend', () => { window.__readsDone++; });
    window.__reads.push(() => orig.call(reader, file));
  };
}

test('of two file loads under way, only the latest choice is applied, whichever finishes first', async () => {
  const big = JSON.stringify(session('Big room', [40, 50, 63, 80, 100, 125]));
  const small = JSON.stringify(session('Small room', [63]));
  const cases = [
    { name: 'two drops, the older finishing last', first: 'drop', second: 'drop', order: [1, 0] },
    { name: 'two drops in order', first: 'drop', second: 'drop', order: [0, 1] },
    { name: 'a pick, then a drop, the pick finishing last', first: 'pick', second: 'drop', order: [1, 0] }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, init: holdReads }, async (c) => {
      const load = (how, name, text) => (how === 'drop' ? c.dropFile({ name, text })
        : c.chooseFile(() => c.page.click('#loadBtn'), { name, text }));
      await load(k.first, 'big.json', big);
      await load(k.second, 'small.json', small);
      await waitFor(() => c.page.evaluate(() => window.__reads.length === 2), 'two reads under way');
      for (const i of k.order) await c.page.evaluate((n) => window.__reads[n](), i);
      await waitFor(() => c.page.evaluate(() => window.__readsDone === 2), 'both reads finished');
      await c.page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
      const names = (await c.sent('state')).map((t) => JSON.parse(t).profileName);
      rows.push({ name: k.name, input: k.order, expected: { posted: ['Small room'], shown: 'Small room' }, actual: { posted: names, shown: await c.text('#profileName') } });
    });
  }
  checkRows(rows);
});

test('files up to 64 MiB are read; a larger one is refused, saying so', async () => {
  const room = JSON.stringify(session('Session export', [45, 63, 96]));
  const cases = [
    // A session export padded past the old 4 MiB cap is a room like any other.
    { name: 'a 6 MiB session export', input: { name: 'export.json', pad: 6 * 1024 * 1024 }, want: { room: 'Session export', error: null } },
    { name: 'one byte over 64 MiB', input: { name: 'huge.json', size: 64 * 1024 * 1024 + 1 }, want: { room: 'No room loaded', error: 'That file is larger than 64 MiB and was not read.' } }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true }, async (c) => {
      await c.page.evaluate(({ f, text }) => {
        const dt = new DataTransfer();
        const body = f.size !== undefined ? [new Uint8Array(f.size)] : [text, ' '.repeat(f.pad)];
        dt.items.add(new File(body, f.name, { type: 'application/json' }));
        for (const type of ['dragenter', 'dragover', 'drop']) {
          document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
        }
      }, { f: k.input, text: room });
      await waitFor(() => c.page.evaluate(() => window.__probe.lastError() !== null || window.__probe.state().bands.length > 0), k.name, 60000);
      rows.push({
        name: k.name, input: k.input,
        expected: k.want,
        actual: { room: await c.text('#profileName'), error: await c.page.evaluate(() => window.__probe.lastError()) }
      });
      if (k.want.error) {
        rows.push({ name: k.name + ': the rail says it', input: k.input, expected: [k.want.error], actual: await c.page.$$eval('.conrail .warnbox', (l) => l.map((n) => n.textContent)) });
      }
    });
  }
  checkRows(rows);
});

test('readouts round as the page model does: the exact stored value, a half away from zero', async () => {
  await withConsole({ host: true, probe: true }, async (c) => {
    const st = {
      version: 1, profileName: 'Rounding room', correctionPct: 50, bypass: false,
      bands: [
        { id: 'b0', freqHz: 10.35, gainDb: -2.25, q: 1, type: 'bell', stereo: 'stereo', on: true },
        { id: 'b1', freqHz: 11.45, gainDb: -4.5, q: 1, type: 'bell', stereo: 'stereo', on: true }
      ]
    };
    await c.hostSend('restore', JSON.stringify(st));
    await c.page.evaluate(() => window.__probe.selectBand('b0'));
    await c.page.click('.scell:has-text("Filters")');
    await c.page.waitForSelector('.bandscroll tbody tr');
    await c.page.evaluate(() => window.__probe.selectBand('b0'));
    await c.page.waitForSelector('.bandbar .bb-in');
    const f = await c.page.evaluate(() => {
      const fns = window.__probe.fns;
      return {
        hz1035: fns.fmtHz(10.35), hz1145: fns.fmtHz(11.45), mm035: fns.mmFor(0.35),
        barFreq: document.querySelector('.bandbar input.numfield[aria-label="Freq"]').value,
        barGain: document.querySelector('.bandbar input.numfield[aria-label="Gain"]').value,
        applied: Array.from(document.querySelectorAll('.bandscroll tbody tr'), (r) => r.children[5].textContent)
      };
    });
    const model = await c.page.evaluate(() => {
      const r = window.OstrelProfile.roundAway;
      return { hz1035: String(r(10.35, 1)), hz1145: String(r(11.45, 1)), gain: r(-2.25, 1).toFixed(1), applied: r(-4.5 * 0.5, 1) };
    });
    checkRows([
      { name: 'fmtHz 10.35', input: 10.35, expected: ['10.3', model.hz1035], actual: [f.hz1035, f.hz1035] },
      { name: 'fmtHz 11.45', input: 11.45, expected: ['11.4', model.hz1145], actual: [f.hz1145, f.hz1145] },
      { name: 'mmFor 0.35 ms', input: 0.35, expected: '120', actual: f.mm035 },
      { name: 'band bar Freq', input: 10.35, expected: '10.3', actual: f.barFreq },
      { name: 'band bar Gain', input: -2.25, expected: ['-2.3', model.gain], actual: [f.barGain, f.barGain] },
      { name: 'Applied of -4.5 dB at 50 %', input: -2.25, expected: ['\u22122.3 dB', -2.3], actual: [f.applied[1], model.applied] }
    ]);
    assert.deepStrictEqual(c.errors, []);
  });
});

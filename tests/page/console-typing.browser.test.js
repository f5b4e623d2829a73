'use strict';
// Typed values in a real Chromium inside a stand-in host: a decimal comma in every typed field
// in any page language, arrow steps in the band table, a focused field whose screen is replaced
// (by a host "restore" or a new room), and the band bar rebuilt while one of its fields has the
// focus.
const test = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser, waitFor } = require('./support/console.js');
const { checkRows } = require('./support/table.js');

test.after(closeBrowser);

const ROOM = {
  version: 1, profileName: 'Typing room', profileAt: null, bypass: false, correctionPct: 50,
  delayLeftMs: 0, delayRightMs: 0.25, outputDb: -1, phaseMode: 'minimum', firQuality: 'medium', safeHeadroom: true,
  bands: [
    { id: 'b0', freqHz: 96, gainDb: -3, q: 0.3, type: 'bell', stereo: 'stereo', on: true },
    { id: 'b1', freqHz: 1250, gainDb: 4, q: 1.41, type: 'bell', stereo: 'right', on: true }
  ],
  baseline: { bands: [], correctionPct: 50, delayLeftMs: 0, delayRightMs: 0.25 }
};

// Every DOM removal that throws is recorded, also where a guard around the caller hides it.
function recordRemovalErrors() {
  window.__domErrors = [];
  const orig = Node.prototype.removeChild;
  Node.prototype.removeChild = function (n) {
    try {
      return orig.call(this, n);
    } catch (e) {
      window.__domErrors.push(e.name);
      throw e;
    }
  };
}

async function restore(c, room) {
  await c.hostSend('restore', JSON.stringify(room || ROOM));
  await waitFor(() => c.page.evaluate(() => window.__probe.state().bands.length > 0), 'the restored room');
}

async function openCell(c, label) {
  await c.page.click('.scell:has-text("' + label + '")');
  await c.page.waitForSelector('.scell.on:has-text("' + label + '")');
}

async function selectBand(c, id) {
  await c.page.evaluate((b) => window.__probe.selectBand(b), id);
  await c.page.waitForSelector('.bandbar .bb-in');
}

async function posts(c) {
  const list = (await c.sent('state')).map((t) => JSON.parse(t));
  await c.clearSent();
  return list;
}

// Where each typed field lives and how its value is read from a posted state.
const FIELDS = {
  barGain: { cell: 'Filters', band: 'b0', sel: '.bandbar input.numfield[aria-label="Gain"]', read: (s) => s.bands[0].gainDb },
  barFreq: { cell: 'Filters', band: 'b0', sel: '.bandbar input.numfield[aria-label="Freq"]', read: (s) => s.bands[0].freqHz },
  barQ: { cell: 'Filters', band: 'b0', sel: '.bandbar input.numfield[aria-label="Q"]', read: (s) => s.bands[0].q },
  delay: { cell: 'Speaker timing', sel: 'input.numfield[aria-label="Left speaker delay"]', read: (s) => s.delayLeftMs },
  trim: { cell: 'Output', sel: 'input.numfield[aria-label="Trim"]', read: (s) => s.outputDb },
  tableGain: { cell: 'Filters', sel: '.bandscroll tbody tr:nth-child(1) input[aria-label="Gain"]', read: (s) => s.bands[0].gainDb, perKey: true },
  tableFreq: { cell: 'Filters', sel: '.bandscroll tbody tr:nth-child(1) input[aria-label="Freq"]', read: (s) => s.bands[0].freqHz, perKey: true }
};

test('a decimal comma is a decimal point in every typed field, in any page language', async () => {
  // posted: the values posted, in order (the table commits on each keystroke that moves the value).
  const cases = [
    { field: 'barGain', text: '-4,5', posted: [-4.5], shows: '-4.5' },
    { field: 'barFreq', text: '96,5', posted: [96.5], shows: '96.5' },
    { field: 'barQ', text: '1,25', posted: [1.25], shows: '1.25' },
    { field: 'delay', text: '0,354', posted: [0.354], shows: '0.354' },
    { field: 'trim', text: '-1,5', posted: [-1.5], shows: '-1.5' },
    { field: 'tableGain', text: '-4,5', posted: [-4, -4.5], shows: '-4,5' },
    { field: 'tableFreq', text: '96,5', posted: [10, 96, 96.5], shows: '96,5' },
    { field: 'barGain', text: '2.5', posted: [2.5], shows: '2.5' }
  ];
  const rows = [];
  for (const lang of ['en', 'de']) {
    await withConsole({ host: true, probe: true }, async (c) => {
      await c.page.evaluate((l) => { document.documentElement.lang = l; }, lang);
      for (const k of cases) {
        const f = FIELDS[k.field];
        await restore(c);
        await openCell(c, f.cell);
        if (f.band) await selectBand(c, f.band);
        await c.clearSent();
        const name = lang + ' ' + k.field + ' "' + k.text + '"';
        if (f.perKey) {
          await c.page.fill(f.sel, '');
          await c.clearSent();
          await c.page.type(f.sel, k.text);
        } else {
          await c.page.click(f.sel);
          await c.page.keyboard.type(k.text);
          await c.page.keyboard.press('Enter');
        }
        await waitFor(async () => (await c.sent('state')).length >= k.posted.length, name + ': posts');
        rows.push({ name, input: k.text, expected: k.posted, actual: (await posts(c)).map(f.read) });
        rows.push({ name: name + ': shows', input: k.text, expected: k.shows, actual: await c.page.$eval(f.sel, (n) => n.value) });
      }
      rows.push({ name: lang + ': page errors', input: lang, expected: [], actual: c.errors });
    });
  }
  checkRows(rows);
});

test('arrow keys step the band table\'s values by their step and commit', async () => {
  const cases = [
    { field: 'tableGain', key: 'ArrowUp', want: -2.9 },
    { field: 'tableGain', key: 'ArrowDown', want: -3.1 },
    { field: 'tableFreq', key: 'ArrowUp', want: 97 },
    { field: 'tableFreq', key: 'ArrowDown', want: 95 }
  ];
  const rows = [];
  await withConsole({ host: true, probe: true }, async (c) => {
    for (const k of cases) {
      const f = FIELDS[k.field];
      await restore(c);
      await openCell(c, f.cell);
      await c.page.focus(f.sel);
      await c.clearSent();
      await c.page.keyboard.press(k.key);
      await waitFor(async () => (await c.sent('state')).length > 0, k.field + ' ' + k.key);
      rows.push({ name: k.field + ' ' + k.key, input: k.key, expected: [k.want], actual: (await posts(c)).map(f.read) });
    }
  });
  checkRows(rows);
});

test('text typed into a screen that a host "restore" replaces is dropped, never posted back', async () => {
  const cases = [
    { field: 'trim', typed: '-7', room: Object.assign({}, ROOM, { outputDb: -3 }), shows: '-3.0', read: (s) => s.outputDb, want: -3 },
    { field: 'delay', typed: '4', room: Object.assign({}, ROOM, { delayLeftMs: 1.5 }), shows: '1.500', read: (s) => s.delayLeftMs, want: 1.5 },
    { field: 'barGain', typed: '-7', room: ROOM, shows: '-3.0', read: (s) => s.bands[0].gainDb, want: -3 }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true }, async (c) => {
      const f = FIELDS[k.field];
      await restore(c);
      await openCell(c, f.cell);
      if (f.band) await selectBand(c, f.band);
      await c.page.click(f.sel);
      await c.page.keyboard.type(k.typed);
      await c.clearSent();
      await c.hostSend('restore', JSON.stringify(k.room));
      await c.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      rows.push({ name: k.field + ': posted', input: k.typed, expected: [], actual: await c.sent('state') });
      rows.push({ name: k.field + ': working state', input: k.typed, expected: k.want, actual: k.read(await c.page.evaluate(() => window.__probe.state())) });
      if (f.band) await selectBand(c, f.band);
      rows.push({ name: k.field + ': shows', input: k.typed, expected: k.shows, actual: await c.page.$eval(f.sel, (n) => n.value) });
      rows.push({ name: k.field + ': page errors', input: k.typed, expected: [], actual: c.errors });
    });
  }
  checkRows(rows);
});

test('text typed into the left delay is not written into the next room dropped on the window', async () => {
  // A plain browser: the room is stored, and storage is where a wrong write would persist.
  const next = JSON.stringify({
    name: 'Next room', createdAt: '2026-06-01T12:00:00.000Z', strength: 0.7, allowBoosts: false,
    match: [{ freqHz: 63, lowHz: 60, highHz: 66, q: 4, boostDbL: 5, boostDbR: 5 }]
  });
  await withConsole({ probe: true, storage: { 'ostrel.plugin.v1': JSON.stringify(ROOM) } }, async (c) => {
    await waitFor(() => c.page.evaluate(() => window.__probe.state().bands.length > 0), 'the stored room');
    await openCell(c, 'Speaker timing');
    await c.page.click(FIELDS.delay.sel);
    await c.page.keyboard.type('4');
    await c.dropFile({ name: 'next.json', text: next });
    await waitFor(async () => (await c.text('#profileName')) === 'Next room', 'the next room');
    const want = await c.page.evaluate((t) => {
      const P = window.OstrelProfile;
      return P.stateForProfile(P.readProfile(t).profile).delayLeftMs;
    }, next);
    const stored = JSON.parse(await c.stored('ostrel.plugin.v1'));
    assert.deepStrictEqual(
      { working: await c.page.evaluate(() => window.__probe.state().delayLeftMs), stored: stored.delayLeftMs, name: stored.profileName },
      { working: want, stored: want, name: 'Next room' });
    assert.strictEqual(await c.page.$eval(FIELDS.delay.sel, (n) => n.value), want.toFixed(3));
    assert.deepStrictEqual(c.errors, []);
  });
});

test('the band bar rebuilt while its field has the focus commits that field once and throws nothing', async () => {
  const cases = [
    { name: 'another band selected', then: 'b1', heading: '1.25k Hz D\u266F6' },
    { name: 'the selection cleared', then: null, heading: null }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true, init: recordRemovalErrors }, async (c) => {
      await restore(c);
      await selectBand(c, 'b0');
      await c.page.click(FIELDS.barGain.sel);
      await c.page.keyboard.type('-7');
      await c.clearSent();
      // The selection moves while the field keeps the focus, as a press on the plot does.
      await c.page.evaluate((id) => window.__probe.selectBand(id), k.then);
      const view = await c.page.evaluate(() => ({
        contents: document.querySelectorAll('.bandbar .bb-in').length,
        hints: document.querySelectorAll('.bandbar .bb-hint').length,
        heading: document.querySelector('.bandbar .bb-id k') ? document.querySelector('.bandbar .bb-id k').textContent : null,
        gains: Array.from(document.querySelectorAll('.bandbar input.numfield[aria-label="Gain"]'), (n) => n.value)
      }));
      rows.push({ name: k.name + ': posted', input: '-7', expected: [-7], actual: (await posts(c)).map((s) => s.bands[0].gainDb) });
      rows.push({
        name: k.name + ': the bar', input: k.then,
        expected: k.then ? { contents: 1, hints: 0, heading: k.heading, gains: ['4.0'] } : { contents: 0, hints: 1, heading: null, gains: [] },
        actual: view
      });
      rows.push({ name: k.name + ': DOM errors', input: k.then, expected: [], actual: await c.page.evaluate(() => window.__domErrors) });
      rows.push({ name: k.name + ': page errors', input: k.then, expected: [], actual: c.errors });
    });
  }
  checkRows(rows);
});

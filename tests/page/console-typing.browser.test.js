'use strict';
// Typed values in a real Chromium inside a stand-in host: a decimal comma in every typed field
// in any page language, arrow steps in the band table, a focused field whose screen is replaced
// (by a host "restore" or a new room), the band bar rebuilt while one of its fields has the
// focus, a field left without an edit while its value changed elsewhere, a rebuild of the same
// state while a field is typed into, and the draft that a field being typed into offers.
const test = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser, waitFor } = require('./support/console.js');
const { checkRows } = require('./support/table.js');
const { recordPlot, nextFrame } = require('./support/plot-draw.js');
const { readPng, countNear } = require('./support/png.js');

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
// The room restored and the field's cell (and band) on show.
async function showField(c, f) {
  await restore(c);
  await openCell(c, f.cell);
  if (f.band) await selectBand(c, f.band);
}

// The field on show and clicked into, as the user starts typing.
async function clickField(c, f) {
  await showField(c, f);
  await c.page.click(f.sel);
}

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
        await showField(c, f);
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
      await clickField(c, f);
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

// ---- leaving a field commits only what was typed --------------------------------------------

const MARGIN = { left: 34, right: 16 };
// The typing room with a gain that one decimal cannot show and a trim the host set.
const FINE = Object.assign({}, ROOM, {
  bands: [Object.assign({}, ROOM.bands[0], { gainDb: -4.25 }), ROOM.bands[1]]
});
const PARAMS = { correctionPct: 50, delayLeftMs: 0, delayRightMs: 0.25, bypass: false };

async function wheelOn(c, selector, times) {
  const b = await c.page.locator(selector).boundingBox();
  await c.page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  for (let i = 0; i < times; i++) await c.page.mouse.wheel(0, -100);
}

// The page position of a band's handle on the plot, from the last frame drawn.
async function handleOf(c, freqHz) {
  const frame = await nextFrame(c.page);
  const g = await c.page.$eval('canvas.eqplot', (e) => {
    const r = e.getBoundingClientRect();
    return { W: e.clientWidth, H: e.clientHeight, left: r.left, top: r.top, pw: r.width, ph: r.height };
  });
  const x = MARGIN.left + Math.log(freqHz / 20) / Math.log(1000) * (g.W - MARGIN.right - MARGIN.left);
  const dot = frame.ops.filter((o) => o.op === 'fill').flatMap((o) => o.arcs).find((a) => a.r >= 6 && Math.abs(a.x - x) < 1e-6);
  assert.ok(dot, 'the handle at ' + freqHz + ' Hz is drawn');
  return { x: g.left + dot.x * g.pw / g.W, y: g.top + dot.y * g.ph / g.H };
}

test('leaving a field whose text was not edited commits nothing and shows the value held', async () => {
  // before: what happens before the field gets the focus; change: while it has the focus;
  // leave: keys or 'click' (elsewhere on the page); want: the value held at the end.
  const cases = [
    { name: 'a host trim, then a click elsewhere', field: 'trim', change: (c) => c.hostSend('params', Object.assign({}, PARAMS, { outputDb: -6 })), leave: 'click', want: -6, shows: '-6.0' },
    { name: 'a host trim, then Enter', field: 'trim', change: (c) => c.hostSend('params', Object.assign({}, PARAMS, { outputDb: -6 })), leave: ['Enter'], want: -6, shows: '-6.0' },
    { name: 'a host delay, then Tab', field: 'delay', change: (c) => c.hostSend('params', Object.assign({}, PARAMS, { delayLeftMs: 2.5, outputDb: -1 })), leave: ['Tab'], want: 2.5, shows: '2.500' },
    { name: 'a Gain knob wheel, then Tab', field: 'barGain', change: (c) => wheelOn(c, '.bandbar .knob3[aria-label="Gain"]', 5), leave: ['Tab'], want: -1, shows: '-1.0' },
    { name: 'the plot wheel on the band\'s Q, then Tab', field: 'barQ1', change: async (c) => { const h = await handleOf(c, 1250); await c.page.mouse.move(h.x, h.y); await c.page.mouse.wheel(0, -100); }, leave: ['Tab'], want: 1.58, shows: '1.58' },
    { name: 'passing from Freq through Gain with Tab', field: 'barFreq', room: FINE, leave: ['Tab', 'Tab', 'Tab'], want: -4.25, read: (s) => s.bands[0].gainDb, shows: '-4.3', showSel: FIELDS.barGain.sel },
    { name: 'a host trim of -1.25, then Trim and Escape', field: 'trim', before: (c) => c.hostSend('params', Object.assign({}, PARAMS, { outputDb: -1.25 })), leave: ['Escape'], want: -1.25, shows: '-1.3' }
  ];
  const fields = Object.assign({}, FIELDS, {
    barQ1: { cell: 'Filters', band: 'b1', sel: FIELDS.barQ.sel, read: (s) => s.bands[1].q }
  });
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true, init: recordPlot }, async (c) => {
      const f = fields[k.field];
      const read = k.read || f.read;
      await restore(c, k.room);
      await openCell(c, f.cell);
      if (f.band) await selectBand(c, f.band);
      if (k.before) await k.before(c);
      await c.page.click(f.sel);
      await c.clearSent();
      if (k.change) await k.change(c);
      await waitFor(async () => read(await c.page.evaluate(() => window.__probe.state())) === k.want, k.name + ': the change');
      await c.clearSent();
      if (k.leave === 'click') await c.page.click('.cellpanelhead');
      else for (const key of k.leave) await c.page.keyboard.press(key);
      await c.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      rows.push({ name: k.name + ': posted on leaving', input: k.leave, expected: [], actual: await c.sent('state') });
      rows.push({ name: k.name + ': held', input: k.leave, expected: k.want, actual: read(await c.page.evaluate(() => window.__probe.state())) });
      rows.push({ name: k.name + ': shows', input: k.leave, expected: k.shows, actual: await c.page.$eval(k.showSel || f.sel, (n) => n.value) });
      rows.push({ name: k.name + ': drafts', input: k.leave, expected: [], actual: await c.sent('draft') });
      rows.push({ name: k.name + ': page errors', input: k.leave, expected: [], actual: c.errors });
    });
  }
  checkRows(rows);
});

// ---- the draft: the text being typed, as the state a commit would give ------------------------

// The events posted since the last clear, as { name, json } with a state's or draft's JSON read.
async function wire(c) {
  return (await c.events()).filter((e) => e.name === 'state' || e.name === 'draft').map((e) => ({
    name: e.name,
    json: e.payload && typeof e.payload.json === 'string' ? JSON.parse(e.payload.json) : e.payload
  }));
}

test('a typed field offers its edited text as a draft, withdraws it for no number, and Enter posts the state with no draft after it', async () => {
  const cases = [
    { field: 'trim', text: '-7,5', want: -7.5, held: -1 },
    { field: 'delay', text: '0,354', want: 0.354, held: 0 },
    { field: 'barGain', text: '-7,5', want: -7.5, held: -3 },
    { field: 'barFreq', text: '99999', want: 24000, held: 96 }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true }, async (c) => {
      const f = FIELDS[k.field];
      await clickField(c, f);
      await c.clearSent();
      await c.page.keyboard.type(k.text);
      let w = await wire(c);
      const last = w[w.length - 1];
      rows.push({ name: k.field + ': typing posts no state', input: k.text, expected: [], actual: w.filter((e) => e.name === 'state') });
      rows.push({ name: k.field + ': the last draft', input: k.text, expected: k.want, actual: last && last.name === 'draft' && last.json.bands ? f.read(last.json) : last });
      rows.push({ name: k.field + ': working state untouched', input: k.text, expected: k.held, actual: f.read(await c.page.evaluate(() => window.__probe.state())) });

      await c.page.keyboard.press('Control+a');
      await c.page.keyboard.type('-');
      w = await wire(c);
      rows.push({ name: k.field + ': "-" withdraws the draft', input: '-', expected: { name: 'draft', json: {} }, actual: w[w.length - 1] });

      await c.page.keyboard.press('Control+a');
      await c.page.keyboard.type(k.text);
      await c.clearSent();
      await c.page.keyboard.press('Enter');
      w = await wire(c);
      const at = w.map((e) => e.name).lastIndexOf('state');
      rows.push({ name: k.field + ': Enter posts', input: k.text, expected: k.want, actual: at >= 0 ? f.read(w[at].json) : null });
      rows.push({ name: k.field + ': nothing after the state', input: k.text, expected: [], actual: w.slice(at + 1) });
      rows.push({ name: k.field + ': page errors', input: k.text, expected: [], actual: c.errors });
    });
  }
  checkRows(rows);
});

test('a knob turned while Gain is edited re-sends the draft with the knob\'s value; a host "restore" withdraws it', async () => {
  await withConsole({ host: true, probe: true }, async (c) => {
    await restore(c);
    await selectBand(c, 'b0');
    await c.page.click(FIELDS.barGain.sel);
    await c.page.keyboard.type('-7,5');
    await c.clearSent();
    await wheelOn(c, '.bandbar .knob3[aria-label="Freq"]', 1);
    await waitFor(async () => (await c.sent('state')).length > 0, 'the knob\'s post');
    const w = await wire(c);
    const state = w.find((e) => e.name === 'state');
    const draft = w[w.length - 1];
    assert.ok(state.json.bands[0].freqHz > 96, 'the knob raised the frequency');
    assert.deepStrictEqual(
      { stateGain: state.json.bands[0].gainDb, last: draft.name, freq: draft.json.bands[0].freqHz, gain: draft.json.bands[0].gainDb },
      { stateGain: -3, last: 'draft', freq: state.json.bands[0].freqHz, gain: -7.5 });
    assert.strictEqual(await c.page.$eval(FIELDS.barGain.sel, (n) => n.value), '-7,5', 'the field keeps what is typed');

    await c.clearSent();
    await c.hostSend('restore', JSON.stringify(ROOM));
    assert.deepStrictEqual(await wire(c), [{ name: 'draft', json: {} }]);
    assert.deepStrictEqual(c.errors, []);
  });
});

test('a refused file drop re-renders without losing the text being typed or the focus', async () => {
  await withConsole({ host: true, probe: true, storage: { 'ostrel.plugin.ui.v1': '1.5' }, viewport: { width: 1680, height: 1290 } }, async (c) => {
    await c.page.evaluate(() => { document.documentElement.lang = 'de'; });
    await restore(c);
    await openCell(c, 'Output');
    await c.page.click(FIELDS.trim.sel);
    await c.page.keyboard.type('-7,5');
    await c.clearSent();
    await c.page.evaluate(() => { window.__oldScreen = document.querySelector('.win'); });
    await c.dropFile({ name: 'notes.json', text: 'not json' });
    await waitFor(() => c.page.evaluate(() => document.querySelector('.win') !== window.__oldScreen), 'the re-render');
    // Read at once, before any fade could end: the new field is in its focused look from the start.
    assert.deepStrictEqual(await c.page.$eval(FIELDS.trim.sel, (n) => ({
      value: n.value, focused: document.activeElement === n,
      fading: n.getAnimations().map((a) => a.transitionProperty), color: getComputedStyle(n).color
    })), { value: '-7,5', focused: true, fading: [], color: 'rgb(220, 75, 46)' });
    assert.deepStrictEqual(await c.sent('state'), []);
    await c.page.mouse.move(5, 5);
    const shot = readPng(await c.screenshot('typing-kept-after-rebuild'));
    const field = await c.box(FIELDS.trim.sel);
    // The field still has the focus and the typed text: a focused field writes it in the accent.
    const ink = countNear(shot, field, [0xdc, 0x4b, 0x2e], 40);
    assert.ok(ink > 30, 'accent pixels of "-7,5" in the Trim field: ' + ink);
    await c.page.keyboard.type('0');
    await c.page.keyboard.press('Enter');
    assert.deepStrictEqual((await posts(c)).map((s) => s.outputDb), [-7.5]);
    assert.deepStrictEqual(c.errors, []);
  });
});

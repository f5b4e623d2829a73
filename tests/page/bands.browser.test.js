'use strict';
// Band editing in a real Chromium: the band bar, its knobs and typed fields, and the band table,
// driven with real pointer, wheel and key events inside a stand-in host. Every "state" the page
// posts is compared with the page-state model's reading of the state before the edit with
// exactly the edit applied, so a control that writes anything else, or posts twice, fails.
const test = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser, waitFor } = require('./support/console.js');
const { checkRows } = require('./support/table.js');
const { recordPlot, nextFrame } = require('./support/plot-draw.js');
const { readPng, countNear } = require('./support/png.js');

test.after(closeBrowser);

// A stored room as the host hands it back: values chosen at and between the limits.
const BANDS = [
  { id: 'b0', freqHz: 96, gainDb: -3, q: 0.3, type: 'bell', stereo: 'stereo', on: true },
  { id: 'b1', freqHz: 1234.56, gainDb: 4, q: 1.41, type: 'bell', stereo: 'right', on: true },
  { id: 'b2', freqHz: 5000, gainDb: -1, q: 24, type: 'bell', stereo: 'stereo', on: false },
  { id: 'b3', freqHz: 10, gainDb: -30, q: 0.1, type: 'bell', stereo: 'left', on: true }
];
const BASELINE_BANDS = [
  { id: 'b0', freqHz: 100, gainDb: -6, q: 1.5, type: 'bell', stereo: 'stereo', on: true },
  { id: 'b1', freqHz: 1250, gainDb: 3, q: 2, type: 'bell', stereo: 'right', on: true },
  { id: 'b2', freqHz: 5000, gainDb: -1, q: 24, type: 'bell', stereo: 'stereo', on: true },
  { id: 'b3', freqHz: 40, gainDb: -8, q: 4, type: 'bell', stereo: 'left', on: true }
];
const ROOM = {
  version: 1, profileName: 'Bench room', profileAt: null, bypass: false, correctionPct: 50,
  delayLeftMs: 0, delayRightMs: 0.25, outputDb: -1, phaseMode: 'minimum', firQuality: 'medium', safeHeadroom: true,
  bands: BANDS,
  baseline: { bands: BASELINE_BANDS, correctionPct: 50, delayLeftMs: 0, delayRightMs: 0.25 }
};

// ---- the console and the model ------------------------------------------------------------

// A browser that refuses every pointer capture (the page must carry on without it).
const REFUSE_CAPTURE = 'Element.prototype.setPointerCapture = function () { throw new DOMException("refused", "NotFoundError"); };';

// Runs fn(c) on a console in a host holding ROOM (restored, so nothing is posted), with band
// `select` chosen as a press on its handle would, and the Filters panel open when `table` is set;
// the console is closed whatever happens.
function withRoom(opts, fn) {
  const o = opts || {};
  const init = o.refuseCapture ? REFUSE_CAPTURE : o.init;
  const viewport = o.viewport || { width: 1120, height: 860 };
  return withConsole({ host: true, probe: true, viewport, init }, async (c) => {
    await c.hostSend('restore', JSON.stringify(ROOM));
    await waitFor(() => c.page.evaluate(() => window.__probe.state().bands.length > 0), 'the restored room');
    if (o.table) {
      await c.page.click('.scell:has-text("Filters")');
      await c.page.waitForSelector('.bandscroll tbody tr');
    }
    if (o.select) await selectBand(c, o.select);
    c.before = await modelOf(c, ROOM);
    assert.deepStrictEqual(await c.sent('state'), [], 'a restored room is not posted back');
    return fn(c);
  });
}

// Input that has reached the page is handled by the second animation frame after it (moves are
// delivered aligned to frames); a check that nothing changed waits for that first.
function settle(c) {
  return c.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
}

async function bandOf(c, id) {
  return c.page.evaluate((b) => window.__probe.state().bands.find((x) => x.id === b), id);
}

// Waits until band id holds value at key (moves arrive aligned to frames), then returns it.
async function reaches(c, id, key, value, what) {
  await waitFor(async () => (await bandOf(c, id))[key] === value, what + ': ' + key + ' ' + value);
  return value;
}

async function selectBand(c, id) {
  await c.page.evaluate((b) => window.__probe.selectBand(b), id);
  await c.page.waitForSelector('.bandbar .bb-in');
}

// The page-state model's JSON reading of a state, as the host would receive it.
function modelOf(c, s) {
  return c.page.evaluate((x) => JSON.parse(window.OstrelProfile.toJson(x)), s);
}

function withBand(s, id, change) {
  const next = JSON.parse(JSON.stringify(s));
  Object.assign(next.bands.find((b) => b.id === id), change);
  return next;
}

// Every post since the last check, read as the host reads it.
async function takePosts(c) {
  const list = (await c.sent('state')).map((t) => JSON.parse(t));
  await c.clearSent();
  return list;
}

// The posts must be exactly the model of `from` with each change applied in turn (one post per
// change); returns the state after the last one.
async function expectPosts(c, id, changes, what) {
  const got = await takePosts(c);
  const want = [];
  let s = c.before;
  for (const ch of changes) {
    s = await modelOf(c, withBand(s, id, ch));
    want.push(s);
  }
  assert.deepStrictEqual(got, want, what);
  c.before = s;
  return s;
}

async function box(c, selector) {
  const b = await c.page.locator(selector).boundingBox();
  assert.ok(b, selector + ' is on the screen');
  return { x: b.x + b.width / 2, y: b.y + b.height / 2, w: b.width, h: b.height };
}

function knobSel(label) { return '.bandbar .knob3[aria-label="' + label + '"]'; }
function fieldSel(label) { return '.bandbar input.numfield[aria-label="' + label + '"]'; }
function rowSel(i) { return '.bandscroll tbody tr:nth-child(' + (i + 1) + ')'; }

async function barView(c) {
  return c.page.evaluate(() => {
    const bar = document.querySelector('.bandbar');
    const q = (s) => bar.querySelector(s);
    if (!q('.bb-in')) return { hint: q('.bb-hint') && q('.bb-hint').textContent, empty: bar.classList.contains('empty') };
    return {
      heading: q('.bb-id k').textContent,
      note: q('.bb-id k em') ? q('.bb-id k em').textContent : null,
      sub: q('.bb-sub').textContent,
      pill: q('.bb-sub .chanpill') ? q('.bb-sub .chanpill').className : null,
      width: q('.inspwidth').textContent,
      on: q('.rowbtn').textContent,
      fields: Array.from(bar.querySelectorAll('input.numfield'), (i) => i.value),
      empty: bar.classList.contains('empty')
    };
  });
}

// ---- the band bar -------------------------------------------------------------------------

test('the band bar shows the selected band, and its × empties it to the hint at the same height', async () => {
  await withRoom({}, async (c) => {
    const hintHeight = (await box(c, '.bandbar')).h;
    const rows = [];
    const cases = [
      { id: 'b0', want: { heading: '96 Hz G2', note: 'G2', sub: 'Bell · both channels', pill: null, width: '3.70 oct wide', on: 'On', fields: ['96', '-3.0', '0.30'], empty: false } },
      { id: 'b1', want: { heading: '1.23k Hz D\u266F6', note: 'D\u266F6', sub: 'Bell · R this side only', pill: 'chanpill r', width: '1.00 oct wide', on: 'On', fields: ['1234.6', '4.0', '1.41'], empty: false } },
      { id: 'b2', want: { heading: '5.0k Hz', note: null, sub: 'Bell · both channels', pill: null, width: '0.06 oct wide', on: 'Off', fields: ['5000', '-1.0', '24.00'], empty: false } },
      { id: 'b3', want: { heading: '10 Hz D\u266F-1', note: 'D\u266F-1', sub: 'Bell · L this side only', pill: 'chanpill l', width: '6.67 oct wide', on: 'On', fields: ['10', '-30.0', '0.10'], empty: false } }
    ];
    for (const k of cases) {
      await selectBand(c, k.id);
      rows.push({ name: k.id, input: k.id, expected: k.want, actual: await barView(c) });
      rows.push({ name: k.id + ' height', input: k.id, expected: hintHeight, actual: (await box(c, '.bandbar')).h });
    }
    checkRows(rows);

    await c.page.click('.bandbar .inspclose');
    assert.deepStrictEqual(await barView(c), { hint: 'No filter selected — click a dot on the curve.', empty: true });
    assert.strictEqual((await box(c, '.bandbar')).h, hintHeight, 'the hint keeps the bar\'s height');
    assert.deepStrictEqual(await c.page.evaluate(() => [window.__probe.selectedBandId(), window.__probe.plotSelected()]), [null, null]);
    // The next screen (another strip cell) keeps the band unselected.
    await c.page.click('.scell:has-text("Output")');
    await c.page.waitForSelector('.scell.on:has-text("Output")');
    assert.strictEqual((await barView(c)).hint, 'No filter selected — click a dot on the curve.');
    assert.deepStrictEqual(await c.sent('state'), [], 'selecting and deselecting post nothing');
    assert.deepStrictEqual(c.errors, []);
  });
});

test('the bar is rebuilt for a change of side or on switch, never for a change of value', async () => {
  await withRoom({ select: 'b0', table: true }, async (c) => {
    const mark = () => c.page.evaluate(() => { document.querySelector('.bandbar .bb-in').__kept = true; });
    const kept = () => c.page.evaluate(() => !!document.querySelector('.bandbar .bb-in').__kept);

    await mark();
    await c.page.fill(fieldSel('Gain'), '-4.5');
    await c.page.press(fieldSel('Gain'), 'Enter');
    await expectPosts(c, 'b0', [{ gainDb: -4.5 }], 'a typed gain');
    assert.ok(await kept(), 'a change of value keeps the bar\'s contents');

    await c.page.selectOption(rowSel(0) + ' select', 'left');
    await expectPosts(c, 'b0', [{ stereo: 'left' }], 'the table\'s Side column');
    assert.ok(!(await kept()), 'a change of side rebuilds the bar');
    const v = await barView(c);
    assert.deepStrictEqual([v.sub, v.pill], ['Bell · L this side only', 'chanpill l']);
    assert.strictEqual(await c.page.$eval(rowSel(0) + ' .swatch', (n) => n.className), 'swatch l');

    await mark();
    await c.page.click('.bandbar .rowbtn');
    await expectPosts(c, 'b0', [{ on: false }], 'the bar\'s switch');
    assert.ok(!(await kept()), 'the on switch rebuilds the bar');
    assert.deepStrictEqual([(await barView(c)).on, await c.page.$eval('.bandbar .rowbtn', (n) => n.className)], ['Off', 'rowbtn']);
    assert.ok(await c.page.$eval(rowSel(0), (n) => n.classList.contains('off')), 'the table row shows the band off');
    assert.deepStrictEqual(c.errors, []);
  });
});

test('typed values: Enter commits clamped, Escape and text that is no number restore, leaving unedited text commits nothing', async () => {
  const cases = [
    { name: 'gain beyond the top', band: 'b0', field: 'Gain', keys: ['999', 'Enter'], shows: '12.0', change: { gainDb: 12 } },
    { name: 'gain below the bottom', band: 'b0', field: 'Gain', keys: ['-45', 'Enter'], shows: '-30.0', change: { gainDb: -30 } },
    { name: 'gain rounded to 0.1', band: 'b0', field: 'Gain', keys: ['2.46', 'Enter'], shows: '2.5', change: { gainDb: 2.5 } },
    { name: 'a lone minus sign', band: 'b0', field: 'Gain', keys: ['-', 'Enter'], shows: '-3.0', change: null },
    { name: 'a lone point', band: 'b0', field: 'Q', keys: ['.', 'Enter'], shows: '0.30', change: null },
    { name: 'Escape after typing', band: 'b0', field: 'Gain', keys: ['5', 'Escape'], shows: '-3.0', change: null },
    { name: 'Q below its range', band: 'b0', field: 'Q', keys: ['0.05', 'Enter'], shows: '0.10', change: { q: 0.1 } },
    { name: 'frequency above its range', band: 'b0', field: 'Freq', keys: ['30000', 'Enter'], shows: '24000', change: { freqHz: 24000 } },
    { name: 'focus and leave keeps the frequency held', band: 'b1', field: 'Freq', keys: ['Tab'], shows: '1234.6', change: null },
    { name: 'arrow up steps and commits', band: 'b0', field: 'Gain', keys: ['ArrowUp'], shows: '-2.9', change: { gainDb: -2.9 } }
  ];
  const rows = [];
  for (const k of cases) {
    await withRoom({ select: k.band }, async (c) => {
      const sel = fieldSel(k.field);
      await c.page.click(sel);
      const typed = k.keys[0].length > 1 && /^[A-Z]/.test(k.keys[0]) ? [] : [k.keys[0]];
      for (const t of typed) {
        // Typing replaces the whole text (the field selects it on focus); nothing is applied yet.
        await c.page.keyboard.type(t);
        rows.push({ name: k.name + ': nothing applied while typing', input: t, expected: [], actual: await c.sent('state') });
      }
      for (const key of k.keys.slice(typed.length)) await c.page.keyboard.press(key);
      const focused = await c.page.$eval(sel, (n) => document.activeElement === n);
      rows.push({ name: k.name + ': shows', input: k.keys, expected: k.shows, actual: await c.page.$eval(sel, (n) => n.value) });
      rows.push({ name: k.name + ': focus', input: k.keys, expected: k.keys.includes('ArrowUp'), actual: focused });
      const got = await takePosts(c);
      const want = k.change ? [await modelOf(c, withBand(c.before, k.band, k.change))] : [];
      rows.push({ name: k.name + ': posted', input: k.keys, expected: want, actual: got });
    });
  }
  checkRows(rows);
});

// ---- knobs ---------------------------------------------------------------------------------

// Presses the knob's centre, moves up by dy in small steps (Shift held when asked), releases.
async function turn(c, label, dy, shift) {
  const k = await box(c, knobSel(label));
  if (shift) await c.page.keyboard.down('Shift');
  await c.page.mouse.move(k.x, k.y);
  await c.page.mouse.down();
  await c.page.mouse.move(k.x, k.y - dy, { steps: Math.max(4, Math.round(Math.abs(dy) / 20)) });
  await c.page.mouse.up();
  if (shift) await c.page.keyboard.up('Shift');
}

test('knob travel: 180 pixels sweep the range, 720 with Shift, and a double-click restores the loaded value', async () => {
  // A tall window, so that 720 pixels of travel stay inside it.
  const cases = [
    { knob: 'Freq', key: 'freqHz', dy: 180, shift: false, want: 24000, reset: 40 },
    { knob: 'Gain', key: 'gainDb', dy: 180, shift: false, want: 12, reset: -8 },
    { knob: 'Gain', key: 'gainDb', dy: 300, shift: false, want: 12, reset: -8 },
    { knob: 'Q', key: 'q', dy: 180, shift: false, want: 24, reset: 4 },
    { knob: 'Freq', key: 'freqHz', dy: 180, shift: true, want: 70, reset: 40 },
    { knob: 'Gain', key: 'gainDb', dy: 180, shift: true, want: -19.5, reset: -8 },
    { knob: 'Gain', key: 'gainDb', dy: 720, shift: true, want: 12, reset: -8 },
    { knob: 'Q', key: 'q', dy: 720, shift: true, want: 24, reset: 4 },
    { knob: 'Q', key: 'q', dy: 90, shift: false, want: 1.55, reset: 4 },
    { knob: 'Gain', key: 'gainDb', dy: 180, shift: false, want: 12, reset: -8, refuse: true }
  ];
  const rows = [];
  for (const k of cases) {
    await withRoom({ select: 'b3', viewport: { width: 1120, height: 1500 }, refuseCapture: k.refuse }, async (c) => {
      const name = k.knob + (k.shift ? ' with Shift ' : ' ') + k.dy + ' px' + (k.refuse ? ', capture refused' : '');
      await turn(c, k.knob, k.dy, k.shift);
      rows.push({ name, input: k.dy, expected: k.want, actual: (await bandOf(c, 'b3'))[k.key] });
      rows.push({ name: name + ': turning ends', input: k.dy, expected: false, actual: await c.page.$eval(knobSel(k.knob), (n) => n.classList.contains('turning')) });
      // Every post holds only this knob's value, each a new one, the last the value reached.
      const posts = await takePosts(c);
      const values = posts.map((p) => p.bands[3][k.key]);
      const others = posts.map((p) => JSON.stringify(withBand(p, 'b3', { [k.key]: c.before.bands[3][k.key] })));
      rows.push({ name: name + ': only the knob\'s value moves', input: k.dy, expected: posts.map(() => JSON.stringify(c.before)), actual: others });
      rows.push({ name: name + ': each post a new value, the last the end', input: k.dy, expected: [true, k.want], actual: [values.every((v, i) => i === 0 || v !== values[i - 1]), values[values.length - 1]] });
      const shown = await c.page.$eval(fieldSel(k.knob), (n) => n.value);
      rows.push({ name: name + ': the field follows', input: k.dy, expected: String(k.want), actual: String(Number(shown)) });

      await c.page.dblclick(knobSel(k.knob));
      const after = await takePosts(c);
      rows.push({ name: name + ': double-click', input: 'dblclick', expected: [k.reset], actual: after.map((p) => p.bands[3][k.key]) });
    });
  }
  checkRows(rows);
});

test('every wheel or key step on a knob moves its value in its direction unless it is at the limit', async () => {
  // Q 0.3 is where a fine step of the travel is smaller than the 0.01 the value is kept to.
  const cases = [
    { name: 'fine wheel up on Q 0.3', knob: 'Q', key: 'q', band: 'b0', input: { wheel: -100, shift: true }, want: 0.31 },
    { name: 'fine wheel down on Q 0.3', knob: 'Q', key: 'q', band: 'b0', input: { wheel: 100, shift: true }, want: 0.29 },
    { name: 'fine key up on Q 0.3', knob: 'Q', key: 'q', band: 'b0', input: { press: 'Shift+ArrowUp' }, want: 0.31 },
    { name: 'fine key left on Q 0.3', knob: 'Q', key: 'q', band: 'b0', input: { press: 'Shift+ArrowLeft' }, want: 0.29 },
    { name: 'coarse wheel up on Q 0.3', knob: 'Q', key: 'q', band: 'b0', input: { wheel: -100 }, want: 0.32 },
    { name: 'horizontal wheel raises', knob: 'Q', key: 'q', band: 'b0', input: { wheel: 0, dx: 100 }, want: 0.32 },
    { name: 'wheel down on Freq 96', knob: 'Freq', key: 'freqHz', band: 'b0', input: { wheel: 120 }, want: 88.8 },
    { name: 'key up on Gain -3', knob: 'Gain', key: 'gainDb', band: 'b0', input: { press: 'ArrowUp' }, want: -2.2 },
    { name: 'key right on Gain -3', knob: 'Gain', key: 'gainDb', band: 'b0', input: { press: 'ArrowRight' }, want: -2.2 },
    { name: 'fine key down on Gain -3', knob: 'Gain', key: 'gainDb', band: 'b0', input: { press: 'Shift+ArrowDown' }, want: -3.1 },
    { name: 'wheel up on Q at its top', knob: 'Q', key: 'q', band: 'b2', input: { wheel: -100 }, want: 24 },
    { name: 'key down on Gain at its bottom', knob: 'Gain', key: 'gainDb', band: 'b3', input: { press: 'ArrowDown' }, want: -30 },
    { name: 'fine key down on Freq at its bottom', knob: 'Freq', key: 'freqHz', band: 'b3', input: { press: 'Shift+ArrowDown' }, want: 10 },
    { name: 'another key is left alone', knob: 'Gain', key: 'gainDb', band: 'b0', input: { press: 'PageUp' }, want: -3 }
  ];
  const rows = [];
  await withRoom({}, async (c) => {
    for (const k of cases) {
      await c.hostSend('restore', JSON.stringify(ROOM));
      await selectBand(c, k.band);
      await c.clearSent();
      c.before = await modelOf(c, ROOM);
      const from = (await bandOf(c, k.band))[k.key];
      if (k.input.wheel !== undefined) {
        const b = await box(c, knobSel(k.knob));
        await c.page.mouse.move(b.x, b.y);
        if (k.input.shift) await c.page.keyboard.down('Shift');
        await c.page.mouse.wheel(k.input.dx || 0, k.input.wheel);
        if (k.input.shift) await c.page.keyboard.up('Shift');
      } else {
        await c.page.focus(knobSel(k.knob));
        await c.page.keyboard.press(k.input.press);
      }
      await settle(c);
      await waitFor(async () => k.want === from || (await c.sent('state')).length > 0, k.name + ': a post');
      const band = await bandOf(c, k.band);
      rows.push({ name: k.name, input: from, expected: k.want, actual: band[k.key] });
      const got = await takePosts(c);
      const want = k.want === from ? [] : [await modelOf(c, withBand(c.before, k.band, { [k.key]: k.want }))];
      rows.push({ name: k.name + ': posted', input: from, expected: want, actual: got });
    }
    // The wheel never scrolls the page under the knob.
    rows.push({ name: 'page scroll', input: 'wheel', expected: 0, actual: await c.page.evaluate(() => window.scrollY + document.scrollingElement.scrollTop) });
  });
  checkRows(rows);
});

// The knob's drawing read back as positions along the sweep: start and end of the fill, and
// where the pointer points. Angles are clockwise from straight up, so n = (angle + 135) / 270.
async function knobGeometry(c, label) {
  return c.page.$eval(knobSel(label), (svg) => {
    const d = svg.querySelector('.k-fill').getAttribute('d');
    const nums = d.match(/-?\d+(\.\d+)?/g).map(Number);
    const at = (x, y) => (Math.atan2(x - 23, 23 - y) * 180 / Math.PI + 135) / 270;
    const m = svg.querySelector('.k-ptr').getAttribute('transform').match(/rotate\(([-\d.]+)/);
    return {
      from: Math.round(at(nums[0], nums[1]) * 1000) / 1000,
      to: Math.round(at(nums[nums.length - 2], nums[nums.length - 1]) * 1000) / 1000,
      large: nums[5],
      pointer: Math.round((Number(m[1]) + 135) / 270 * 1000) / 1000,
      text: svg.getAttribute('aria-valuetext')
    };
  });
}

test('the Gain knob fills from 0 dB, left for a cut and right for a boost; Freq and Q fill from their minimum', async () => {
  const cases = [
    { knob: 'Gain', band: { gainDb: -30 }, want: { from: 0, to: 0.714, large: 1, pointer: 0, text: '-30.0' } },
    { knob: 'Gain', band: { gainDb: -3 }, want: { from: 0.643, to: 0.714, large: 0, pointer: 0.643, text: '-3.0' } },
    { knob: 'Gain', band: { gainDb: 0 }, want: { from: 0.714, to: 0.714, large: 0, pointer: 0.714, text: '0.0' } },
    { knob: 'Gain', band: { gainDb: 6 }, want: { from: 0.714, to: 0.857, large: 0, pointer: 0.857, text: '6.0' } },
    { knob: 'Freq', band: { freqHz: 1000 }, want: { from: 0, to: 0.592, large: 0, pointer: 0.592, text: '1000' } },
    { knob: 'Freq', band: { freqHz: 24000 }, want: { from: 0, to: 1, large: 1, pointer: 1, text: '24000' } },
    { knob: 'Q', band: { q: 1.55 }, want: { from: 0, to: 0.5, large: 0, pointer: 0.5, text: '1.55' } }
  ];
  const rows = [];
  await withRoom({}, async (c) => {
    for (const k of cases) {
      const room = withBand(ROOM, 'b0', k.band);
      await c.hostSend('restore', JSON.stringify(room));
      await selectBand(c, 'b0');
      rows.push({ name: k.knob, input: k.band, expected: k.want, actual: await knobGeometry(c, k.knob) });
    }
  });
  checkRows(rows);
});

// The mouse comes back with no button held: the release happened where the page could not see it.
async function releasedOutside(c, cdp, at) {
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: at.x, y: at.y - 5, button: 'none', buttons: 0 });
}

// The ways a turn loses its pointer. Each runs during a turn that has moved the value, with the
// mouse button still held as far as the page last knew.
const LOSSES = [
  { name: 'the window loses focus', lose: (c) => c.page.evaluate(() => window.dispatchEvent(new Event('blur'))) },
  { name: 'the button is released outside the window', lose: releasedOutside },
  { name: 'the button is released outside the window, capture refused', refuse: true, lose: releasedOutside },
  { name: 'the pointer leaves the window', lose: (c) => c.page.evaluate(() => window.dispatchEvent(new PointerEvent('pointerout', { pointerId: 1, bubbles: true, relatedTarget: null }))) },
  { name: 'the capture is lost', lose: (c) => c.page.evaluate(() => {
    const k = document.querySelector('.knob3.turning');
    k.dispatchEvent(new PointerEvent('lostpointercapture', { pointerId: 1, bubbles: true }));
  }) }
];

test('a knob that loses its pointer ends its turn cleanly and posts each value once', async () => {
  const rows = [];
  for (const loss of LOSSES) {
    await withRoom({ select: 'b0', refuseCapture: loss.refuse }, async (c) => {
      const cdp = await c.context.newCDPSession(c.page);
      const k = await box(c, knobSel('Gain'));
      await c.page.mouse.move(k.x, k.y);
      await c.page.mouse.down();
      await c.page.mouse.move(k.x, k.y - 30, { steps: 3 });
      // 30 of the 180 pixels: a sixth of the 42 dB range, from -3 dB.
      const reached = await reaches(c, 'b0', 'gainDb', 4, loss.name);
      await loss.lose(c, cdp, { x: k.x, y: k.y - 30 });
      // Moves after the loss change nothing.
      await c.page.mouse.move(k.x, k.y - 90, { steps: 3 });
      rows.push({ name: loss.name + ': value kept', input: 30, expected: reached, actual: (await bandOf(c, 'b0')).gainDb });
      rows.push({ name: loss.name + ': not turning', input: 30, expected: false, actual: await c.page.$eval(knobSel('Gain'), (n) => n.classList.contains('turning')) });
      await c.page.mouse.up();
      await settle(c);
      rows.push({ name: loss.name + ': still kept after the release', input: 30, expected: reached, actual: (await bandOf(c, 'b0')).gainDb });
      const posts = (await takePosts(c)).map((p) => p.bands[0].gainDb);
      rows.push({ name: loss.name + ': each value posted once, the last the value reached', input: 30, expected: [true, reached], actual: [new Set(posts).size === posts.length, posts[posts.length - 1]] });
      // A new turn works at once.
      await turn(c, 'Gain', 60, false);
      rows.push({ name: loss.name + ': the next turn', input: 60, expected: true, actual: (await bandOf(c, 'b0')).gainDb > reached });
      assert.deepStrictEqual(c.errors, []);
    });
  }
  checkRows(rows);
});

test('a second touch ends the turn of the first and starts none', async () => {
  await withRoom({ select: 'b0' }, async (c) => {
    const cdp = await c.context.newCDPSession(c.page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 2 });
    const k = await box(c, knobSel('Gain'));
    const q = await box(c, knobSel('Q'));
    const one = (y) => ({ x: k.x, y, id: 1 });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [one(k.y)] });
    for (const dy of [10, 20, 30]) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [one(k.y - dy)] });
    const reached = await reaches(c, 'b0', 'gainDb', 4, 'the first touch turns the knob');
    await c.page.evaluate(() => {
      window.__ups = 0;
      for (const t of ['pointerup', 'pointercancel']) window.addEventListener(t, () => { window.__ups++; }, true);
    });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [one(k.y - 30), { x: q.x, y: q.y, id: 2 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [one(k.y - 80), { x: q.x, y: q.y - 50, id: 2 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    // Both touches' ends have been handled, so every move before them has too.
    await waitFor(() => c.page.evaluate(() => window.__ups >= 2), 'the end of both touches');
    const b = await bandOf(c, 'b0');
    assert.deepStrictEqual([b.gainDb, b.q], [reached, 0.3], 'neither touch turns anything after the second');
    assert.strictEqual(await c.page.$$eval('.knob3.turning', (n) => n.length), 0);
    const posts = (await takePosts(c)).map((p) => p.bands[0].gainDb);
    assert.deepStrictEqual([new Set(posts).size === posts.length, posts[posts.length - 1]], [true, reached]);
  });
});

// ---- the band table ------------------------------------------------------------------------

async function tableRows(c) {
  return c.page.$$eval('.bandscroll tbody tr', (trs) => trs.map((tr) => {
    const td = tr.querySelectorAll('td');
    const btn = td[6].querySelector('button');
    return {
      marks: ['off', 'sel'].filter((m) => tr.classList.contains(m)).join(' '),
      swatch: td[0].querySelector('.swatch').className,
      filter: td[0].textContent,
      inputs: Array.from(tr.querySelectorAll('input'), (i) => i.value),
      gain: ['cut', 'boost'].filter((m) => td[2].classList.contains(m)).join(' '),
      side: td[4].querySelector('select').value,
      applied: td[5].textContent + ' ' + ['cut', 'boost', 'muted'].filter((m) => td[5].classList.contains(m)).join(' '),
      on: [btn.classList.contains('on'), btn.getAttribute('aria-pressed'), btn.title, btn.getAttribute('aria-label')].join(' | ')
    };
  }));
}

test('the band table shows every band, and its row click selects without posting', async () => {
  await withRoom({ table: true }, async (c) => {
    const heads = await c.page.$$eval('.bandscroll thead th', (t) => t.map((n) => n.textContent));
    assert.deepStrictEqual(heads, ['Filter', 'Freq', 'Gain', 'Q', 'Side', 'Applied', 'On']);
    const on = 'true | true | Switch this filter off | Filter on or off';
    checkRows([
      { name: 'rows', input: 'ROOM at 50 %', actual: await tableRows(c), expected: [
        { marks: '', swatch: 'swatch', filter: 'Cut · 96 Hz  G2', inputs: ['96', '-3', '0.3'], gain: 'cut', side: 'stereo', applied: '\u22121.5 dB cut', on },
        { marks: '', swatch: 'swatch r', filter: 'Boost · 1.23k Hz  D\u266F6', inputs: ['1234.56', '4', '1.41'], gain: 'boost', side: 'right', applied: '+2.0 dB boost', on },
        { marks: 'off', swatch: 'swatch', filter: 'Cut · 5.0k Hz', inputs: ['5000', '-1', '24'], gain: 'cut', side: 'stereo', applied: '— muted', on: 'false | false | Switch this filter on | Filter on or off' },
        { marks: '', swatch: 'swatch l', filter: 'Cut · 10 Hz  D\u266F-1', inputs: ['10', '-30', '0.1'], gain: 'cut', side: 'left', applied: '\u221215.0 dB cut', on }
      ] }
    ]);

    // A click on an input selects nothing; one on the row's text selects its band everywhere.
    await c.page.click(rowSel(1) + ' input[aria-label="Q"]');
    assert.strictEqual(await c.page.evaluate(() => window.__probe.selectedBandId()), null);
    await c.page.click(rowSel(1) + ' td:first-child');
    await c.page.waitForSelector('.bandbar .bb-in');
    assert.deepStrictEqual(await c.page.evaluate(() => [window.__probe.selectedBandId(), window.__probe.plotSelected()]), ['b1', 'b1']);
    assert.strictEqual((await tableRows(c))[1].marks, 'sel');
    assert.strictEqual((await barView(c)).heading, '1.23k Hz D\u266F6');
    assert.deepStrictEqual(await c.sent('state'), [], 'a selection posts nothing');

    // Bypass empties the Applied column; the On switch posts its band's switch alone.
    await c.page.click('#bypassBtn');
    assert.deepStrictEqual((await tableRows(c)).map((r) => r.applied), ['— muted', '— muted', '— muted', '— muted']);
    await c.page.click('#bypassBtn');
    await c.clearSent();
    await c.page.click(rowSel(0) + ' button.rowbtn');
    await expectPosts(c, 'b0', [{ on: false }], 'the table\'s On switch');
    const r0 = (await tableRows(c))[0];
    assert.deepStrictEqual([r0.marks, r0.applied, r0.on], ['off', '— muted', 'false | false | Switch this filter on | Filter on or off']);
    assert.deepStrictEqual(c.errors, []);
  });
});

// The scroll box of a table taller than its cap leaves its rows' layout to paint time. The
// plot sizes its canvas during the rebuild, from the layout of that moment: it must be the size
// that the laid-out rows leave, or the first frame is drawn at a wrong size. Every row must still
// be drawn once painted. The row counts lie on both sides of the cap.
test('a band table of any length leaves the plot the size its rows give, and draws every row', async () => {
  for (const n of [4, 6, 7, 24]) {
    await withRoom({ table: true }, async (c) => {
      const bands = Array.from({ length: n }, (_, i) => ({
        id: 'n' + i, freqHz: 40 + 100 * i, gainDb: -2, q: 1, type: 'bell', stereo: 'stereo', on: true
      }));
      await c.hostSend('restore', JSON.stringify(Object.assign({}, ROOM, { bands })));
      await c.page.waitForSelector(rowSel(n - 1));
      const sizes = await c.page.evaluate(async () => {
        const canvasSize = () => {
          const cv = document.querySelector('canvas.eqplot');
          return [cv.width, cv.height];
        };
        [...document.querySelectorAll('.scell')].find((b) => b.querySelector('k').textContent === 'Filters').click();
        const atRebuild = canvasSize();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return { atRebuild, painted: canvasSize() };
      });
      assert.deepStrictEqual(sizes.atRebuild, sizes.painted, n + ' rows: the canvas sized in the rebuild');
      await c.page.evaluate(() => { const b = document.querySelector('.bandscroll'); b.scrollTop = b.scrollHeight; });
      await settle(c);
      const last = await box(c, rowSel(n - 1) + ' td:first-child');
      assert.ok(last.h >= 40, n + ' rows: the last row is drawn (' + last.h + ' px)');
      assert.strictEqual((await tableRows(c)).length, n);
      assert.deepStrictEqual(c.errors, []);
    });
  }
});

test('the table commits every keystroke: typing 120 into Freq applies 10, 12 and 120', async () => {
  const cases = [
    { col: 'Freq', key: 'freqHz', text: '120', want: [{ freqHz: 10 }, { freqHz: 12 }, { freqHz: 120 }] },
    { col: 'Gain', key: 'gainDb', text: '-2.55', want: [{ gainDb: -2 }, { gainDb: -2.5 }] },
    { col: 'Q', key: 'q', text: '3.456', want: [{ q: 3 }, { q: 3.4 }, { q: 3.45 }, { q: 3.46 }] }
  ];
  for (const k of cases) {
    await withRoom({ table: true }, async (c) => {
      const sel = rowSel(0) + ' input[aria-label="' + k.col + '"]';
      await c.page.fill(sel, '');
      await c.clearSent(); // an empty field is no number: nothing was applied
      await c.page.type(sel, k.text);
      await expectPosts(c, 'b0', k.want, k.col + ' typed ' + k.text);
      assert.strictEqual(await c.page.$eval(sel, (n) => n.value), k.text, 'the focused input keeps what is typed');
    });
  }
});

test('a table input that is left shows the band\'s value as held, whatever text was typed', async () => {
  // b0 holds 96 Hz and -3 dB; held: the value after leaving; shows: the input's text then.
  const cases = [
    { col: 'Freq', key: 'freqHz', text: '5', held: 10, shows: '10' },
    { col: 'Freq', key: 'freqHz', text: '99999', held: 24000, shows: '24000' },
    { col: 'Gain', key: 'gainDb', text: '+40', held: 12, shows: '12' },
    { col: 'Gain', key: 'gainDb', text: '-', held: -3, shows: '-3' },
    { col: 'Gain', key: 'gainDb', text: '', held: -3, shows: '-3' }
  ];
  const rows = [];
  for (const leave of ['Tab', 'Enter']) {
    await withRoom({ table: true }, async (c) => {
      for (const k of cases) {
        const sel = rowSel(0) + ' input[aria-label="' + k.col + '"]';
        const name = k.col + ' "' + k.text + '" then ' + leave;
        await c.page.fill(sel, '');
        if (k.text) await c.page.type(sel, k.text);
        await c.page.keyboard.press(leave);
        rows.push({ name: name + ': held', input: k.text, expected: k.held, actual: (await bandOf(c, 'b0'))[k.key] });
        rows.push({ name: name + ': shows', input: k.text, expected: k.shows, actual: await c.page.$eval(sel, (n) => n.value) });
        const posts = await takePosts(c);
        rows.push({ name: name + ': last posted', input: k.text, expected: k.held, actual: posts.length ? posts[posts.length - 1].bands[0][k.key] : (await bandOf(c, 'b0'))[k.key] });
        // Back to the room as restored for the next case.
        await c.page.fill(sel, String(BANDS[0][k.key]));
        await c.page.keyboard.press('Tab');
        await c.clearSent();
      }
      rows.push({ name: leave + ': page errors', input: leave, expected: [], actual: c.errors });
    });
  }
  checkRows(rows);
});

// Where the plot draws the selected handle (radius 8), in page pixels, once two frames in a row
// agree on it and on the canvas's place (opening a panel resizes the plot).
async function selectedHandle(c) {
  const read = async () => {
    const frame = await nextFrame(c.page);
    const op = frame.ops.find((o) => o.op === 'fill' && o.arcs.some((a) => a.r === 8));
    const canvas = await c.page.locator('canvas.eqplot').boundingBox();
    if (!op || !canvas) return null;
    const dot = op.arcs.find((a) => a.r === 8);
    // The frame is in layout pixels; the UI zoom paints them larger or smaller.
    const zoom = canvas.width / await c.page.$eval('canvas.eqplot', (n) => n.clientWidth);
    return { hx: canvas.x + dot.x * zoom, hy: canvas.y + dot.y * zoom };
  };
  let last = await read();
  return waitFor(async () => {
    const now = await read();
    const same = now && last && now.hx === last.hx && now.hy === last.hy;
    last = now;
    return same && now;
  }, 'the selected handle at rest');
}

test('an edit elsewhere updates the table in place, except the input that has the focus', async () => {
  await withRoom({ select: 'b0', table: true, init: recordPlot }, async (c) => {
    const rowsBefore = await c.page.$$eval('.bandscroll tbody tr', (t) => { t.forEach((r) => { r.__kept = true; }); return t.length; });
    // b0's handle on the plot (the selected one, radius 8) dragged up with Shift (gain only)
    // from -3 dB until it is a boost.
    const { hx, hy } = await selectedHandle(c);
    await c.page.keyboard.down('Shift');
    await c.page.mouse.move(hx, hy);
    await c.page.mouse.down();
    await c.page.mouse.move(hx, hy - 90, { steps: 6 });
    await c.page.mouse.up();
    await c.page.keyboard.up('Shift');
    const b0 = await bandOf(c, 'b0');
    assert.ok(b0.gainDb > 1 && b0.freqHz === 96, 'the drag made b0 a boost at 96 Hz: ' + JSON.stringify(b0));
    const half = Math.round(b0.gainDb * 5) / 10;
    const r = (await tableRows(c))[0];
    assert.deepStrictEqual([r.filter, r.gain, r.inputs[1], r.applied],
      ['Boost · 96 Hz  G2', 'boost', String(b0.gainDb), '+' + half.toFixed(1) + ' dB boost']);
    assert.deepStrictEqual(await c.page.$$eval('.bandscroll tbody tr', (t) => t.filter((x) => x.__kept).length), rowsBefore, 'no row rebuilt');

    // With the caret in the row's Gain input, wheel steps on the band bar's knob move the value
    // on while the input keeps its text.
    await c.page.click(rowSel(0) + ' input[aria-label="Gain"]');
    const shown = await c.page.$eval(rowSel(0) + ' input[aria-label="Gain"]', (n) => n.value);
    const k = await box(c, knobSel('Gain'));
    await c.page.mouse.move(k.x, k.y);
    await c.page.mouse.wheel(0, 100);
    await waitFor(async () => (await bandOf(c, 'b0')).gainDb < b0.gainDb, 'a step down');
    assert.strictEqual(await c.page.$eval(rowSel(0) + ' input[aria-label="Gain"]', (n) => n.value), shown);
    assert.strictEqual(shown, String(b0.gainDb));
    assert.deepStrictEqual(c.errors, []);
  });
});

// ---- screenshots ---------------------------------------------------------------------------

// The console's accent, its paper, and the chosen row's tint (the accent at 11 % over the paper).
const ACCENT = [0xdc, 0x4b, 0x2e];
const PAPER = [0xe9, 0xe5, 0xdb];
const ROW_TINT = PAPER.map((v, i) => Math.round(v * 0.89 + ACCENT[i] * 0.11));
const nearRgb = (p, rgb, d) => p.every((v, i) => Math.abs(v - rgb[i]) <= d);

test('screenshots at 1120 x 860 with the demo room: a band selected, and the band table open', async () => {
  await withConsole({ host: true, probe: true }, async (c) => {
    await c.page.evaluate(() => window.__probe.fns.loadDemo());
    await waitFor(() => c.page.evaluate(() => window.__probe.state().bands.length > 3), 'the demo room');
    await selectBand(c, 'b3');
    await c.page.mouse.move(5, 5);
    // The band bar holds the chosen band: its Q knob shows the accent arc.
    const selected = readPng(await c.screenshot('bands-selected'));
    const q = await c.box(knobSel('Q'));
    const arc = countNear(selected, q, ACCENT, 24);
    assert.ok(arc > 0.04 * q.width * q.height, 'accent pixels of the Q knob in the shot: ' + arc);
    await c.page.click('.scell:has-text("Filters")');
    await c.page.waitForSelector('.bandscroll tbody tr');
    await c.page.mouse.move(5, 5);
    // The chosen band's row is tinted, the row after it is not: sampled at the row's left edge,
    // before its colour dot.
    const table = readPng(await c.screenshot('bands-table'));
    const chosen = await c.box('.bandscroll tbody tr.sel');
    const next = await c.box('.bandscroll tbody tr.sel + tr');
    const tint = [table.pixel(chosen.left + 1, chosen.top + chosen.height / 2), table.pixel(next.left + 1, next.top + next.height / 2)]
      .map((p) => p.slice(0, 3));
    assert.ok(nearRgb(tint[0], ROW_TINT, 8) && nearRgb(tint[1], PAPER, 8), 'chosen and next row at their left edge: ' + JSON.stringify(tint));
    const bar = await box(c, '.bandbar');
    const strip = await box(c, '.strip');
    assert.ok(bar.y + bar.h / 2 <= strip.y - strip.h / 2 + 1, 'the band bar sits above the strip');
    assert.deepStrictEqual(c.errors, []);
  });
});

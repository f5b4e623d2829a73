'use strict';
// Drags and steps in a real Chromium inside a stand-in host: a slider drag that leaves the
// window, a delay slider dragged while the delay is beyond its track, the label of a band whose
// handle lies left of the plot area, and Shift + wheel as Linux delivers it (horizontal).
const test = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser, waitFor } = require('./support/console.js');
const { recordPlot, nextFrame } = require('./support/plot-draw.js');
const { checkRows } = require('./support/table.js');

test.after(closeBrowser);

const MARGIN = { left: 34, right: 16 };

function room(changes) {
  return Object.assign({
    version: 1, profileName: 'Gesture room', bypass: false, correctionPct: 50,
    delayLeftMs: 0, delayRightMs: 0, outputDb: 0, phaseMode: 'minimum', firQuality: 'medium', safeHeadroom: true,
    bands: [
      { id: 'b0', freqHz: 96, gainDb: -3, q: 0.3, type: 'bell', stereo: 'stereo', on: true },
      { id: 'b1', freqHz: 1000, gainDb: 2, q: 2, type: 'bell', stereo: 'stereo', on: true }
    ],
    baseline: { bands: [], correctionPct: 50, delayLeftMs: 0, delayRightMs: 0 }
  }, changes || {});
}

async function restore(c, st) {
  await c.hostSend('restore', JSON.stringify(st));
  await waitFor(() => c.page.evaluate(() => window.__probe.state().bands.length > 0), 'the restored room');
}

async function openCell(c, label) {
  await c.page.click('.scell:has-text("' + label + '")');
  await c.page.waitForSelector('.scell.on:has-text("' + label + '")');
}

async function posted(c) {
  return (await c.sent('state')).map((t) => JSON.parse(t));
}

// A range input's geometry: the page x of a value (thumb centre over the width less one thumb).
async function sliderAt(c, label) {
  const loc = c.page.locator('input[type=range][aria-label="' + label + '"]');
  const box = await loc.boundingBox();
  const o = await loc.evaluate((i) => ({ min: +i.min, max: +i.max, w: i.offsetWidth }));
  return { box, y: box.y + box.height / 2, x: (v) => box.x + (7 + (o.w - 14) * (v - o.min) / (o.max - o.min)) * box.width / o.w };
}

test('a slider drag that leaves the window ends at the value of the exit position', async () => {
  // from: where the drag starts; last: the last move inside the window; exit: the move that leaves.
  const cases = [
    { name: 'Amount out to the right', cell: 'Amount', label: 'How much of the room to undo', key: 'correctionPct', from: 50, last: 90, exit: 'right', want: 100 },
    { name: 'Amount out to the left', cell: 'Amount', label: 'How much of the room to undo', key: 'correctionPct', from: 50, last: 10, exit: 'left', want: 0 },
    { name: 'Amount out at the bottom', cell: 'Amount', label: 'How much of the room to undo', key: 'correctionPct', from: 50, last: 70, exit: 'bottom', want: 80 },
    { name: 'Trim out to the right', cell: 'Output', label: 'Trim', key: 'outputDb', from: 0, last: 8, exit: 'right', want: 12 },
    { name: 'Left delay out to the right', cell: 'Speaker timing', label: 'Left speaker delay', key: 'delayLeftMs', from: 1, last: 4, exit: 'right', want: 5 }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true }, async (c) => {
      await restore(c, room({ outputDb: 0 }));
      await openCell(c, k.cell);
      const s = await sliderAt(c, k.label);
      const vp = c.page.viewportSize();
      await c.page.mouse.move(s.x(k.from), s.y);
      await c.page.mouse.down();
      await c.page.mouse.move(s.x(k.last), s.y, { steps: 4 });
      const exit = k.exit === 'right' ? { x: vp.width + 200, y: s.y }
        : k.exit === 'left' ? { x: -200, y: s.y } : { x: s.x(k.want), y: vp.height + 200 };
      await c.page.mouse.move(exit.x, exit.y);
      await c.page.mouse.up();
      await waitFor(async () => {
        const p = await posted(c);
        return p.length && p[p.length - 1][k.key] === k.want;
      }, k.name, 5000).catch(() => null);
      const p = await posted(c);
      rows.push({ name: k.name + ': last posted', input: k.exit, expected: k.want, actual: p.length ? p[p.length - 1][k.key] : null });
      rows.push({ name: k.name + ': held', input: k.exit, expected: k.want, actual: await c.page.evaluate((key) => window.__probe.state()[key], k.key) });
      rows.push({ name: k.name + ': drag ended', input: k.exit, expected: false, actual: await c.page.locator('input[type=range][aria-label="' + k.label + '"]').evaluate((n) => n.classList.contains('dragging')) });
    });
  }
  checkRows(rows);
});

test('a delay slider sets the delay to at most 5 ms while the delay is beyond its track', async () => {
  const cases = [
    { name: 'press on the thumb at the end', delay: 12, to: 5, want: 5 },
    { name: 'drag from the end to 2.5 ms', delay: 12, to: 2.5, want: 2.5 },
    { name: 'a delay of 20 ms pressed at the end', delay: 20, to: 5, want: 5 }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true }, async (c) => {
      await restore(c, room({ delayLeftMs: k.delay }));
      await openCell(c, 'Speaker timing');
      const s = await sliderAt(c, 'Left speaker delay');
      await c.page.mouse.move(s.x(5), s.y);
      await c.page.mouse.down();
      await c.page.mouse.move(s.x(k.to), s.y, { steps: 3 });
      await c.page.mouse.up();
      await waitFor(async () => (await posted(c)).length > 0, k.name, 5000).catch(() => null);
      const p = await posted(c);
      rows.push({ name: k.name, input: k.delay, expected: k.want, actual: p.length ? p[p.length - 1].delayLeftMs : null });
      rows.push({ name: k.name + ': field', input: k.delay, expected: k.want.toFixed(3), actual: await c.page.$eval('input.numfield[aria-label="Left speaker delay"]', (n) => n.value) });
    });
  }
  checkRows(rows);
});

// The canvas's layout size and page place, and the x of a frequency in layout pixels.
async function plotGeometry(c) {
  const g = await c.page.$eval('canvas.eqplot', (e) => {
    const r = e.getBoundingClientRect();
    return { W: e.clientWidth, H: e.clientHeight, left: r.left, top: r.top, pw: r.width, ph: r.height };
  });
  g.x0 = MARGIN.left;
  g.x1 = g.W - MARGIN.right;
  g.xOf = (f) => g.x0 + Math.log(f / 20) / Math.log(1000) * (g.x1 - g.x0);
  return g;
}

test('a band whose handle lies left of the plot area shows its label inside the area when selected or hovered', async () => {
  const cases = [
    { name: '17 Hz selected', band: { freqHz: 17, gainDb: -6, q: 4 }, how: 'select', text: '17 Hz  \u22126.0 dB  Q4.0' },
    { name: '17 Hz hovered', band: { freqHz: 17, gainDb: 5, q: 2 }, how: 'hover', text: '17 Hz  +5.0 dB  Q2.0' },
    { name: '10 Hz selected', band: { freqHz: 10, gainDb: -9, q: 8 }, how: 'select', text: '10 Hz  \u22129.0 dB  Q8.0' }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true, init: recordPlot }, async (c) => {
      const st = room();
      st.bands = [Object.assign({ id: 'b0', type: 'bell', stereo: 'stereo', on: true }, k.band), st.bands[1]];
      await restore(c, st);
      const g = await plotGeometry(c);
      const hx = g.xOf(k.band.freqHz);
      if (k.how === 'select') {
        await c.page.evaluate(() => window.__probe.selectBand('b0'));
      } else {
        // The handle is not drawn but is within reach: the pointer goes where it would be.
        const frame = await nextFrame(c.page);
        const zero = frame.ops.find((o) => o.op === 'text' && o.s === '0');
        const maxDb = Math.max(...frame.ops.filter((o) => o.op === 'text' && /^\+\d+$/.test(o.s)).map((o) => Number(o.s.slice(1))));
        const top = 16;
        const bot = g.H - 26;
        const y = (top + bot) / 2 - k.band.gainDb / maxDb * ((bot - top) / 2);
        assert.ok(zero, 'the plot drew its axis');
        await c.page.mouse.move(g.left + Math.max(1, hx) * g.pw / g.W, g.top + y * g.ph / g.H);
      }
      const frame = await nextFrame(c.page);
      const label = frame.ops.find((o) => o.op === 'text' && o.s === k.text);
      rows.push({ name: k.name + ': label drawn', input: k.band, expected: true, actual: !!label });
      if (label) {
        const w = 8 + 6.1 * k.text.length;
        rows.push({ name: k.name + ': box inside x0..x1', input: k.band, expected: [g.x0, true], actual: [Math.round((label.x - w / 2) * 1000) / 1000, label.x + w / 2 <= g.x1 + 1e-9] });
      }
      // The handle itself stays hidden: nothing is drawn more than 8 px left of the area.
      const dots = [];
      for (const o of frame.ops) if (o.op === 'fill') for (const a of o.arcs) if (a.r >= 6) dots.push(a.x);
      rows.push({ name: k.name + ': no handle drawn beyond the area', input: k.band, expected: [], actual: dots.filter((x) => x < g.x0 - 8) });
      if (k.name === '17 Hz selected') await c.screenshot('console-sub20-band-selected');
    });
  }
  checkRows(rows);
});

test('Shift + wheel on a knob steps finely by the horizontal delta when the vertical one is 0', async () => {
  // On Linux, Chromium and GTK deliver Shift + wheel as a horizontal scroll.
  const cases = [
    { name: 'Shift, horizontal down (positive)', shift: true, dx: 100, dy: 0, want: 0.29 },
    { name: 'Shift, horizontal up (negative)', shift: true, dx: -100, dy: 0, want: 0.31 },
    { name: 'Shift, vertical down', shift: true, dx: 0, dy: 100, want: 0.29 },
    { name: 'no Shift, horizontal only', shift: false, dx: 100, dy: 0, want: 0.32 }
  ];
  const rows = [];
  await withConsole({ host: true, probe: true }, async (c) => {
    for (const k of cases) {
      await restore(c, room());
      await c.page.evaluate(() => window.__probe.selectBand('b0'));
      await c.page.waitForSelector('.bandbar .bb-in');
      await c.clearSent();
      const b = await c.page.locator('.bandbar .knob3[aria-label="Q"]').boundingBox();
      await c.page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
      if (k.shift) await c.page.keyboard.down('Shift');
      await c.page.mouse.wheel(k.dx, k.dy);
      if (k.shift) await c.page.keyboard.up('Shift');
      await waitFor(async () => (await c.sent('state')).length > 0, k.name);
      rows.push({ name: k.name, input: [k.dx, k.dy], expected: [k.want], actual: (await posted(c)).map((s) => s.bands[0].q) });
    }
  });
  checkRows(rows);
});

test('over the plot, a horizontal wheel with Shift still raises Q', async () => {
  await withConsole({ host: true, probe: true, init: recordPlot }, async (c) => {
    await restore(c, room());
    const frame = await nextFrame(c.page);
    const g = await plotGeometry(c);
    const dot = frame.ops.filter((o) => o.op === 'fill').flatMap((o) => o.arcs).find((a) => a.r >= 6 && Math.abs(a.x - g.xOf(1000)) < 1e-6);
    assert.ok(dot, 'the 1 kHz handle is drawn');
    await c.page.mouse.move(g.left + dot.x * g.pw / g.W, g.top + dot.y * g.ph / g.H);
    await c.clearSent();
    await c.page.keyboard.down('Shift');
    await c.page.mouse.wheel(100, 0);
    await c.page.keyboard.up('Shift');
    await waitFor(async () => (await c.sent('state')).length > 0, 'a post');
    assert.deepStrictEqual((await posted(c)).map((s) => s.bands[1].q), [2.24]);
  });
});

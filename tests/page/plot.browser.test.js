'use strict';
// The response plot in headless Chromium: the real page with the stand-in host bridge, driven by
// real pointer, wheel and key input. What the plot drew is read back from its canvas calls
// (support/plot-draw.js); what an edit changed is read from the "state" the page posted, which
// must equal the restored state with exactly the edited band values changed.
const { test, after } = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser, waitFor } = require('./support/console.js');
const { recordPlot, lastFrame, nextFrame } = require('./support/plot-draw.js');
const { checkRows } = require('./support/table.js');
const { readPng } = require('./support/png.js');

after(closeBrowser);

const MINUS = '\u2212';
const MARGIN = { left: 34, right: 16, top: 16, bottom: 26 };

// Three filters spread over the axis: stereo, left only, right only.
const ROOM = {
  profileName: 'Plot room',
  correctionPct: 80,
  bands: [
    { freqHz: 100, gainDb: -6, q: 2 },
    { freqHz: 1000, gainDb: 4, q: 1.5, stereo: 'left' },
    { freqHz: 6000, gainDb: -3, q: 3, stereo: 'right' }
  ]
};

function room(changes) {
  return Object.assign(JSON.parse(JSON.stringify(ROOM)), changes || {});
}

function bell(freqHz, gainDb, more) {
  return Object.assign({ freqHz, gainDb, q: 2 }, more || {});
}

// Runs fn(c) on a console in a stand-in host whose plot records its drawing, with st restored
// when given, once the plot has drawn; the console is closed whatever happens, the set-up
// included. withPlot(st, fn) or withPlot(st, opts, fn).
function withPlot(st, opts, fn) {
  if (typeof opts === 'function') return withPlot(st, null, opts);
  return withConsole(Object.assign({ host: true, init: recordPlot }, opts || {}), async (c) => {
    if (st) await c.hostSend('restore', JSON.stringify(st));
    await waitFor(async () => (await lastFrame(c.page)).frames > 0, 'the first frame of the plot');
    await nextFrame(c.page);
    return fn(c);
  });
}

// The plot's mapping as drawn: canvas sizes from the page, the level range from the highest
// level number of the last frame.
async function geometry(c) {
  const box = await c.page.$eval('canvas.eqplot', (e) => {
    const r = (window.__paintedRect || e.getBoundingClientRect).call(e);
    return { pageX: r.left, pageY: r.top, pw: r.width, ph: r.height, W: e.clientWidth, H: e.clientHeight, bw: e.width, bh: e.height };
  });
  const frame = await lastFrame(c.page);
  const levels = frame.ops.filter((o) => o.op === 'text' && /^[+\u2212]\d+$/.test(o.s)).map((o) => Number(o.s.replace(MINUS, '-')));
  const g = Object.assign(box, { x0: MARGIN.left, x1: box.W - MARGIN.right, top: MARGIN.top, bot: box.H - MARGIN.bottom, maxDb: Math.max(...levels) });
  const span = Math.log(1000);
  g.xOf = (f) => g.x0 + Math.log(f / 20) / span * (g.x1 - g.x0);
  g.freqAt = (x) => 20 * Math.exp((x - g.x0) / (g.x1 - g.x0) * span);
  g.yOf = (d) => (g.top + g.bot) / 2 - d / g.maxDb * ((g.bot - g.top) / 2);
  g.dbAt = (y) => ((g.top + g.bot) / 2 - y) / ((g.bot - g.top) / 2) * g.maxDb;
  // Layout pixels of the plot to the page's pixels (the UI zoom paints the canvas larger).
  g.screen = (x, y) => ({ x: g.pageX + x * g.pw / g.W, y: g.pageY + y * g.ph / g.H });
  g.handle = (b) => ({ x: g.xOf(b.freqHz), y: g.yOf(b.gainDb) });
  return g;
}

// The band the frame shows as selected (the one handle of radius 8), by its position.
function selectedIn(frame, g, bands) {
  const dots = [];
  for (const o of frame.ops) for (const a of o.arcs || []) if (a.r === 8) dots.push(a);
  if (!dots.length) return null;
  const hit = bands.findIndex((b) => Math.hypot(g.xOf(b.freqHz) - dots[0].x, g.yOf(b.gainDb) - dots[0].y) < 0.01);
  return hit < 0 ? 'unknown' : 'b' + hit;
}

function labelsIn(frame) {
  return frame.ops.filter((o) => o.op === 'text').map((o) => o.s);
}

async function modelState(c, st) {
  return c.page.evaluate((text) => JSON.parse(OstrelProfile.toJson(JSON.parse(text))), JSON.stringify(st));
}

async function postedStates(c, atLeast) {
  if (atLeast) await waitFor(async () => (await c.sent('state')).length >= atLeast, atLeast + ' posted states');
  return (await c.sent('state')).map((s) => JSON.parse(s));
}

async function withKeys(page, keys, fn) {
  for (const k of keys || []) await page.keyboard.down(k);
  await fn();
  for (const k of (keys || []).slice().reverse()) await page.keyboard.up(k);
}

function onGrid(v, perUnit) {
  return Math.abs(v * perUnit - Math.round(v * perUnit)) < 1e-6;
}

function near(actual, expected, step) {
  return Math.abs(actual - expected) <= step * 1.0001;
}

test('the axes: level range and number step follow the full correction, not the amount or bypass', async () => {
  const cases = [
    { name: 'no filters', bands: [], maxDb: 12 },
    { name: 'peak 10 dB', bands: [bell(1000, -10, { q: 1 })], maxDb: 12 },
    { name: 'peak 11 dB boost', bands: [bell(1000, 11, { q: 1 })], maxDb: 15 },
    { name: 'peak just under 16 dB: 18, still every 3 dB', bands: [bell(1000, -16, { q: 1 })], maxDb: 18 },
    { name: 'peak 17 dB', bands: [bell(1000, -17, { q: 1 })], maxDb: 21 },
    { name: 'peak 17 dB at 10 % and bypassed', bands: [bell(1000, -17, { q: 1 })], extra: { correctionPct: 10, bypass: true }, maxDb: 21 },
    { name: 'peak 25 dB', bands: [bell(1000, -25, { q: 1 })], maxDb: 27 },
    { name: 'overlapping bells add up', bands: [bell(1000, -9, { q: 1 }), bell(1100, -9, { q: 1 })], maxDb: 21 },
    { name: 'switched-off bands do not count', bands: [bell(1000, -25, { q: 1, on: false }), bell(300, -4)], maxDb: 12 }
  ];
  const rows = [];
  await withPlot(null, async (c) => {
    for (const k of cases) {
      await c.hostSend('restore', JSON.stringify(Object.assign({ profileName: k.name, bands: k.bands }, k.extra || {})));
      const frame = await nextFrame(c.page);
      const g = await geometry(c);
      const texts = frame.ops.filter((o) => o.op === 'text');
      const step = k.maxDb > 18 ? 6 : 3;
      const expected = [];
      for (let d = -k.maxDb; d <= k.maxDb; d += step) {
        if (d !== 0) expected.push({ s: (d > 0 ? '+' : MINUS) + Math.abs(d), x: g.x0 - 6, y: Math.round(g.yOf(d)) + 4 });
      }
      const levels = texts.filter((o) => /^[+\u2212]\d+$/.test(o.s)).map((o) => ({ s: o.s, x: o.x, y: o.y }));
      rows.push({ name: k.name + ' (levels)', input: k.bands, expected, actual: levels });
      const zero = texts.find((o) => o.s === '0');
      rows.push({ name: k.name + ' (0 label)', input: k.bands, expected: { x: g.x0 - 6, y: g.yOf(0) + 3.5, align: 'right' },
        actual: zero && { x: zero.x, y: zero.y, align: zero.align } });
    }
    // The frequency numbers do not depend on the room.
    const g = await geometry(c);
    const hz = [20, 30, 50, 100, 200, 300, 500, 1000, 2000, 3000, 5000, 10000, 20000];
    const names = ['20', '30', '50', '100', '200', '300', '500', '1.0k', '2.0k', '3.0k', '5.0k', '10k', '20k'];
    const frame = await lastFrame(c.page);
    rows.push({
      name: 'frequency numbers', input: hz,
      expected: hz.map((f, i) => ({ s: names[i], x: Math.round(g.xOf(f)) + 0.5, y: g.H - 9 })),
      actual: frame.ops.filter((o) => o.op === 'text' && names.includes(o.s)).map((o) => ({ s: o.s, x: o.x, y: o.y }))
    });
    checkRows(rows);
    assert.deepStrictEqual(await c.sent('state'), [], 'showing a restored room posts nothing');
  });
});

test('the looks: empty, all off, bypassed, split and one curve', async () => {
  await withPlot(null, async (c) => {
    const colour = (name) => c.page.evaluate((n) => {
      const v = getComputedStyle(document.documentElement).getPropertyValue(n).trim();
      const g = document.createElement('canvas').getContext('2d');
      g.strokeStyle = v || { '--ink-accent': '#f2694a', '--chan-l-lift': '#7d92ff', '--chan-r-lift': '#ff8f57' }[n];
      return g.strokeStyle;
    }, name);
    const ACCENT = await colour('--ink-accent');
    const LEFT = await colour('--chan-l-lift');
    const RIGHT = await colour('--chan-r-lift');
    const cases = [
      { name: 'no filters', st: { bands: [] }, curves: [], empty: true, handles: 0 },
      { name: 'all switched off', st: { bands: [bell(100, -6, { on: false }), bell(900, 3, { on: false })] }, curves: [], handles: 2, dim: 2 },
      { name: 'bypassed', st: room({ bypass: true }), curves: [{ width: 2, dash: [5, 5], flat: true }], handles: 3 },
      { name: 'one side only', st: room(), curves: [{ width: 3, style: LEFT }, { width: 3, style: RIGHT }], handles: 3 },
      { name: 'stereo only', st: { correctionPct: 100, bands: [bell(100, -6), bell(900, 3)] }, curves: [{ width: 3.4, style: ACCENT }], handles: 2 },
      { name: 'amount 0: the handles stay, no curve', st: { correctionPct: 0, bands: [bell(100, -6), bell(900, 3)] }, curves: [], handles: 2 }
    ];
    const rows = [];
    for (const k of cases) {
      await c.hostSend('restore', JSON.stringify(Object.assign({ profileName: k.name }, k.st)));
      const frame = await nextFrame(c.page);
      const g = await geometry(c);
      const bands = k.st.bands;
      const curves = frame.ops.filter((o) => o.op === 'stroke' && o.width >= 2 && o.path.length > 200).map((o) => {
        const out = { width: o.width };
        if (o.dash.length) out.dash = o.dash;
        if (o.dash.length) out.flat = o.path.every((p) => Math.abs(p[1] - g.yOf(0)) < 1e-9);
        else out.style = o.style;
        return out;
      });
      rows.push({ name: k.name + ' (curves)', input: k.st, expected: k.curves, actual: curves });
      const dots = [];
      for (const o of frame.ops) if (o.op === 'fill') for (const a of o.arcs) if (a.r >= 6) dots.push({ x: a.x, y: a.y, dim: /0\.18\)$/.test(o.style) });
      rows.push({
        name: k.name + ' (handles at full values)', input: bands,
        expected: bands.map((b) => ({ x: g.xOf(b.freqHz), y: g.yOf(b.gainDb), dim: b.on === false })),
        actual: dots
      });
      rows.push({ name: k.name + ' (empty text)', input: bands, expected: !!k.empty, actual: labelsIn(frame).includes('No filters in this profile') });
    }
    checkRows(rows);
  });
});

// The per-band curve cache must give exactly what the model gives for the whole list, on the
// first frame and after edits that move one band or only the amount.
test('curves: every point is the model response of the band list, the room of the full bands inverted', async () => {
  const st = room();
  st.bands.push(bell(250, 5, { on: false }), bell(60, -4, { type: 'lowshelf' }), bell(2500, -2.5, { q: 0.7 }));
  await withPlot(st, async (c) => {
    const rows = [];
    const compare = async (stage, current, rate) => {
      const frame = await nextFrame(c.page);
      const g = await geometry(c);
      const want = await c.page.evaluate(({ st, fs }) => {
        const P = OstrelProfile;
        const s = P.sanitizeState(st);
        const full = s.bands.filter((b) => b.on);
        const active = P.activeBands(s);
        const out = { freqs: [], room: [], left: [], right: [] };
        for (let i = 0; i < 220; i++) {
          const f = 20 * Math.pow(1000, i / 219);
          out.freqs.push(f);
          out.room.push(-(P.responseDb(full, f, 'left', fs) + P.responseDb(full, f, 'right', fs)) / 2);
          out.left.push(P.responseDb(active, f, 'left', fs));
          out.right.push(P.responseDb(active, f, 'right', fs));
        }
        return out;
      }, { st: current, fs: rate || 48000 });
      const paths = (pred) => frame.ops.filter((o) => o.path && o.path.length === 220 && pred(o)).map((o) => o.path);
      const drawn = {
        room: paths((o) => o.op === 'stroke' && o.width === 1)[0],
        left: paths((o) => o.op === 'stroke' && o.width === 3)[0],
        right: paths((o) => o.op === 'stroke' && o.width === 3)[1]
      };
      for (const k of ['room', 'left', 'right']) {
        rows.push({
          name: stage + ': ' + k, input: current.bands,
          expected: want[k].map((d, i) => [g.xOf(want.freqs[i]), d]),
          actual: drawn[k] && drawn[k].map((p) => [p[0], g.dbAt(p[1])])
        });
      }
      return g;
    };
    const g = await compare('first frame', st);
    const p = g.handle(st.bands[1]);
    const from = g.screen(p.x, p.y);
    const to = g.screen(p.x + 25, p.y + 30);
    await c.page.mouse.move(from.x, from.y);
    await c.page.mouse.down();
    await c.page.mouse.move(to.x, to.y);
    const moved = (await postedStates(c, 1))[0];
    await compare('after a drag step', moved);
    await c.page.mouse.up();
    await c.hostSend('params', { correctionPct: 35, delayLeftMs: 0, delayRightMs: 0, outputDb: 0, bypass: false });
    await compare('after the amount changed', Object.assign({}, moved, { correctionPct: 35 }));
    // Band curves are kept between frames and rebuilds; a new rate must compute them again.
    await c.hostSend('params', { correctionPct: 35, delayLeftMs: 0, delayRightMs: 0, outputDb: 0, bypass: false, sampleRate: 22050 });
    await compare('after the rate changed', Object.assign({}, moved, { correctionPct: 35 }), 22050);
    checkRows(rows, (a, e) => Array.isArray(a) && a.length === e.length &&
      a.every((q, i) => Math.abs(q[0] - e[i][0]) < 1e-9 && Math.abs(q[1] - e[i][1]) < 1e-9));
  });
});

test('lowering the amount scales the curve and leaves every handle where it was', async () => {
  await withPlot({ correctionPct: 100, bands: [bell(300, -9, { q: 2 })] }, async (c) => {
    const depth = async () => {
      const frame = await nextFrame(c.page);
      const g = await geometry(c);
      const curve = frame.ops.find((o) => o.op === 'stroke' && o.width === 3.4);
      const dot = frame.ops.find((o) => o.op === 'fill' && o.arcs.length && o.arcs[0].r === 6).arcs[0];
      return { depth: Math.max(...curve.path.map((p) => p[1])) - g.yOf(0), dot: [dot.x, dot.y] };
    };
    const full = await depth();
    await c.hostSend('params', { correctionPct: 50, delayLeftMs: 0, delayRightMs: 0, outputDb: 0, bypass: false });
    const half = await depth();
    assert.deepStrictEqual(half.dot, full.dot);
    assert.ok(Math.abs(half.depth / full.depth - 0.5) < 0.01, 'depth at 50 % is ' + half.depth + ', at 100 % ' + full.depth);
  });
});

test('press: selects the nearest handle within 16 pixels, deselects on empty space, the earlier band wins a tie', async () => {
  const twins = { profileName: 'Twins', bands: [bell(500, -3, { stereo: 'left' }), bell(500, -3, { stereo: 'right' })] };
  const cases = [
    { name: 'on a handle', st: room(), at: (g, b) => g.handle(b[2]), expect: 'b2' },
    { name: '15.5 px to the right of a handle', st: room(), at: (g, b) => ({ x: g.handle(b[0]).x + 15.5, y: g.handle(b[0]).y }), expect: 'b0' },
    { name: '16.5 px below a handle', st: room(), at: (g, b) => ({ x: g.handle(b[0]).x, y: g.handle(b[0]).y + 16.5 }), expect: null },
    { name: 'empty space after a selection', st: room(), first: (g, b) => g.handle(b[1]), at: (g) => ({ x: g.x1 - 2, y: g.top + 2 }), expect: null },
    { name: 'two handles at the same distance', st: twins, at: (g, b) => g.handle(b[0]), expect: 'b0', label: 'L' },
    { name: 'a switched-off band', st: { bands: [bell(200, -5, { on: false })] }, at: (g, b) => g.handle(b[0]), expect: 'b0' }
  ];
  const rows = [];
  for (const k of cases) {
    await withPlot(k.st, async (c) => {
      const g = await geometry(c);
      const click = async (pt) => {
        const s = g.screen(pt.x, pt.y);
        await c.page.mouse.click(s.x, s.y);
        return nextFrame(c.page);
      };
      if (k.first) await click(k.first(g, k.st.bands));
      const frame = await click(k.at(g, k.st.bands));
      rows.push({ name: k.name, input: k.at(g, k.st.bands), expected: k.expect, actual: selectedIn(frame, g, k.st.bands) });
      if (k.label) {
        rows.push({ name: k.name + ' (label)', input: k.st.bands, expected: true,
          actual: labelsIn(frame).some((s) => s.endsWith('  ' + k.label)) });
      }
      // A click on a handle is a press and a release without travel: it commits the values as
      // they were, and a click elsewhere posts nothing.
      const model = await modelState(c, k.st);
      const posted = await postedStates(c);
      rows.push({ name: k.name + ' (posted)', input: k.st, expected: posted.map(() => model), actual: posted });
    });
  }
  checkRows(rows);
});

// Each drag: grab the band's handle at its centre with some keys held, release those keys, hold
// others, move once to a target, release the button. The posted states are one per move and one
// for the release, each the restored state with only the band's frequency and gain changed.
test('drag: coarse, Shift pin, fine with Alt, Ctrl or Meta, clamps at the edges', async () => {
  const far = 5000;
  const cases = [
    { name: 'coarse', band: 1, to: (g, p) => ({ x: p.x + 40, y: p.y + 25 }), per: 10 },
    { name: 'coarse, stereo band', band: 0, to: (g, p) => ({ x: p.x - 20, y: p.y - 12 }), per: 10 },
    { name: 'Shift at the grab pins the frequency after Shift is released', band: 1, grabKeys: ['Shift'], to: (g, p) => ({ x: p.x + 40, y: p.y - 15 }), per: 10, pinned: true },
    { name: 'Shift pressed after the grab does not pin', band: 1, moveKeys: ['Shift'], to: (g, p) => ({ x: p.x + 40, y: p.y - 15 }), per: 10 },
    { name: 'Alt: a quarter of the travel, in hundredths', band: 1, moveKeys: ['Alt'], to: (g, p) => ({ x: p.x + 60, y: p.y + 33 }), per: 100, k: 0.25 },
    { name: 'Ctrl is fine too', band: 2, moveKeys: ['Control'], to: (g, p) => ({ x: p.x - 50, y: p.y + 21 }), per: 100, k: 0.25 },
    { name: 'Meta is fine too', band: 0, moveKeys: ['Meta'], to: (g, p) => ({ x: p.x + 30, y: p.y - 30 }), per: 100, k: 0.25 },
    { name: 'past the bottom left', band: 0, to: (g, p) => ({ x: p.x - far, y: p.y + far }), exact: { freqHz: 10, gainDb: -30 } },
    { name: 'past the top right', band: 2, to: (g, p) => ({ x: p.x + far, y: p.y - far }), exact: { freqHz: 24000, gainDb: 12 } },
    { name: 'past the edges with Shift held from the grab', band: 2, grabKeys: ['Shift'], to: (g, p) => ({ x: p.x - far, y: p.y - far }), pinned: true, exact: { gainDb: 12 } }
  ];
  const rows = [];
  for (const k of cases) {
    await withPlot(room(), async (c) => {
      const g = await geometry(c);
      const id = 'b' + k.band;
      const band = ROOM.bands[k.band];
      const grab = g.handle(band);
      const target = k.to(g, grab);
      const from = g.screen(grab.x, grab.y);
      const to = g.screen(target.x, target.y);
      await c.page.mouse.move(from.x, from.y);
      await withKeys(c.page, k.grabKeys, () => c.page.mouse.down());
      await withKeys(c.page, k.moveKeys, async () => {
        await c.page.mouse.move(to.x, to.y);
        await postedStates(c, 1);
      });
      await c.page.mouse.up();
      const posted = await postedStates(c, 2);
      const last = posted[posted.length - 1].bands[k.band];
      const f = k.k || 1;
      const want = {
        freqHz: k.pinned ? band.freqHz : Math.min(24000, Math.max(10, g.freqAt(grab.x + f * (target.x - grab.x)))),
        gainDb: Math.min(12, Math.max(-30, g.dbAt(grab.y + f * (target.y - grab.y))))
      };
      Object.assign(want, k.exact || {});
      const per = k.per || 10;
      const checks = {
        freqHz: k.pinned || k.exact && 'freqHz' in k.exact ? last.freqHz === want.freqHz : near(last.freqHz, want.freqHz, 1 / per) && onGrid(last.freqHz, per),
        gainDb: k.exact && 'gainDb' in k.exact ? last.gainDb === want.gainDb : near(last.gainDb, want.gainDb, 1 / per) && onGrid(last.gainDb, per)
      };
      rows.push({ name: k.name + ' (' + id + ')', input: { grab, target, want, got: { freqHz: last.freqHz, gainDb: last.gainDb } },
        expected: { freqHz: true, gainDb: true }, actual: checks });
      const edited = room();
      edited.bands[k.band] = Object.assign({}, band, { freqHz: last.freqHz, gainDb: last.gainDb });
      const model = await modelState(c, edited);
      rows.push({ name: k.name + ' (posted: one move, one release, nothing else changed)', input: edited.bands[k.band], expected: [model, model], actual: posted });
    });
  }
  checkRows(rows);
});

test('drag: each move posts, the crosshair hides while dragging, a room replaced mid-drag is not edited', async () => {
  await withPlot(room(), async (c) => {
    const g = await geometry(c);
    const p = g.handle(ROOM.bands[0]);
    const s = g.screen(p.x, p.y);
    await c.page.mouse.move(s.x, s.y);
    let frame = await nextFrame(c.page);
    assert.ok(frame.ops.some((o) => o.op === 'stroke' && o.dash.join() === '3,3'), 'crosshair over the plot');
    await c.page.mouse.down();
    for (let i = 1; i <= 3; i++) {
      const t = g.screen(p.x + 10 * i, p.y);
      await c.page.mouse.move(t.x, t.y);
      await postedStates(c, i);
    }
    frame = await nextFrame(c.page);
    assert.ok(!frame.ops.some((o) => o.op === 'stroke' && o.dash.join() === '3,3'), 'no crosshair during a drag');
    const during = await postedStates(c, 3);
    assert.deepStrictEqual(during.map((st) => st.bands[0].gainDb), [-6, -6, -6]);
    assert.ok(during[0].bands[0].freqHz < during[1].bands[0].freqHz && during[1].bands[0].freqHz < during[2].bands[0].freqHz,
      'frequency follows each move: ' + during.map((st) => st.bands[0].freqHz));
    // The host replaces the room in the middle of the drag (a new screen and plot): the moves
    // and the release that follow must not edit or post the new room.
    await c.hostSend('restore', JSON.stringify({ profileName: 'Other', bands: [] }));
    await c.clearSent();
    const t = g.screen(p.x + 60, p.y + 20);
    await c.page.mouse.move(t.x, t.y);
    await c.page.mouse.up();
    await nextFrame(c.page);
    assert.deepStrictEqual(await c.sent('state'), []);
    assert.deepStrictEqual(c.errors, []);
  });
});

test('wheel: one Q step per event, fine with Alt, limits, horizontal gestures, empty space scrolls', async () => {
  const cases = [
    { name: 'up', q: 2, dy: -100, expect: 2.24 },
    { name: 'down', q: 2, dy: 100, expect: 1.79 },
    { name: 'a large delta is still one step', q: 2, dy: 1200, expect: 1.79 },
    { name: 'Alt up', q: 2, dy: -100, keys: ['Alt'], expect: 2.04 },
    { name: 'Ctrl down', q: 2, dy: 100, keys: ['Control'], expect: 1.96 },
    { name: 'horizontal gesture raises Q', q: 2, dx: 100, dy: 0, expect: 2.24 },
    { name: 'at the top limit', q: 23, dy: -100, expect: 24 },
    { name: 'stays at the top limit', q: 24, dy: -100, expect: 24 },
    { name: 'at the bottom limit', q: 0.11, dy: 100, expect: 0.1 },
    { name: 'stays at the bottom limit', q: 0.1, dy: 100, expect: 0.1 }
  ];
  const rows = [];
  for (const k of cases) {
    const st = room();
    st.bands[1].q = k.q;
    await withPlot(st, async (c) => {
      const g = await geometry(c);
      const p = g.handle(st.bands[1]);
      const s = g.screen(p.x + 3, p.y - 2);
      await c.page.mouse.move(s.x, s.y);
      await withKeys(c.page, k.keys, () => c.page.mouse.wheel(k.dx || 0, k.dy));
      const posted = await postedStates(c, 1);
      const edited = room();
      edited.bands[1].q = k.expect;
      rows.push({ name: k.name, input: { q: k.q, dx: k.dx || 0, dy: k.dy, keys: k.keys }, expected: [await modelState(c, edited)], actual: posted });
      rows.push({ name: k.name + ' (selects the band)', input: k.q, expected: 'b1', actual: selectedIn(await nextFrame(c.page), g, st.bands) });
    });
  }
  checkRows(rows);

  // Away from every handle the wheel is the page's: not prevented, nothing posted.
  await withPlot(room(), async (c) => {
    await c.page.evaluate(() => {
      window.__wheels = [];
      window.addEventListener('wheel', (e) => window.__wheels.push(e.defaultPrevented));
    });
    const g = await geometry(c);
    const s = g.screen(g.x1 - 3, g.top + 3);
    await c.page.mouse.move(s.x, s.y);
    await c.page.mouse.wheel(0, 100);
    await waitFor(() => c.page.evaluate(() => window.__wheels.length > 0), 'the wheel event');
    assert.deepStrictEqual(await c.page.evaluate(() => window.__wheels), [false]);
    assert.deepStrictEqual(await c.sent('state'), []);
  });
});

test('handles more than 8 pixels beyond the plot area are not drawn', async () => {
  await withPlot(null, async (c) => {
    const g = await geometry(c);
    const at = (x) => Math.round(g.freqAt(x) * 1000) / 1000;
    const cases = [
      { name: '10 Hz', f: 10, drawn: false },
      { name: '9 px left of the area', f: at(g.x0 - 9), drawn: false },
      { name: '7 px left of the area', f: at(g.x0 - 7), drawn: true },
      { name: '20 Hz', f: 20, drawn: true },
      { name: '20 kHz', f: 20000, drawn: true },
      { name: '7 px right of the area', f: at(g.x1 + 7), drawn: true },
      { name: '9 px right of the area', f: at(g.x1 + 9), drawn: false },
      { name: '24 kHz', f: 24000, drawn: g.xOf(24000) <= g.x1 + 8 }
    ];
    // On a narrow canvas a few pixels beyond the right edge lie above the band range, where the
    // state would clamp the band; those rows say nothing about culling.
    for (let i = cases.length - 1; i >= 0; i--) if (cases[i].f > 24000) cases.splice(i, 1);
    const st = { profileName: 'Edges', bands: cases.map((k, i) => bell(k.f, i % 2 ? 2 : -2)) };
    await c.hostSend('restore', JSON.stringify(st));
    const frame = await nextFrame(c.page);
    const g2 = await geometry(c);
    const dots = [];
    for (const o of frame.ops) if (o.op === 'fill') for (const a of o.arcs) if (a.r >= 6) dots.push(a);
    checkRows(cases.map((k, i) => ({
      name: k.name, input: k.f, expected: k.drawn,
      actual: dots.some((d) => Math.abs(d.x - g2.xOf(k.f)) < 1e-6 && Math.abs(d.y - g2.yOf(st.bands[i].gainDb)) < 1e-6)
    })));
  });
});

// Runs in the page before its scripts: element rectangles as WebKitGTK 2.50 reports them under
// CSS zoom (divided by the element's zoom) and no currentCSSZoom; the test keeps the real ones.
function unzoomedRects() {
  const zoom = Object.getOwnPropertyDescriptor(Element.prototype, 'currentCSSZoom');
  const rect = Element.prototype.getBoundingClientRect;
  window.__paintedRect = rect;
  Element.prototype.getBoundingClientRect = function () {
    const r = rect.call(this);
    const z = (zoom && zoom.get.call(this)) || 1;
    return new DOMRect(r.x / z, r.y / z, r.width / z, r.height / z);
  };
  Object.defineProperty(Element.prototype, 'currentCSSZoom', { configurable: true, get: () => undefined });
}

test('at UI scale 1.5 a press on a drawn dot hits that handle anywhere on the axis', async () => {
  const bands = [bell(22, 5), bell(90, -7), bell(700, 2), bell(3000, -9), bell(11000, 6), bell(19000, -4)];
  const engines = [
    { name: 'painted rectangles', init: recordPlot },
    { name: 'unzoomed rectangles', init: '(' + recordPlot + ')();(' + unzoomedRects + ')();' }
  ];
  const rows = [];
  for (const engine of engines) {
    await withPlot({ profileName: 'Wide', bands }, { init: engine.init, storage: { 'ostrel.plugin.ui.v1': '1.5' }, viewport: { width: 1680, height: 1290 } }, async (c) => {
      const g = await geometry(c);
      rows.push({ name: engine.name + ': painted size', input: g.W, expected: 1.5, actual: Math.round(g.pw / g.W * 100) / 100 });
      rows.push({ name: engine.name + ': backing store at the painted size', input: { W: g.W, H: g.H },
        expected: { bw: Math.round(g.W * 1.5), bh: Math.round(g.H * 1.5) }, actual: { bw: g.bw, bh: g.bh } });
      const press = async (x, y) => {
        const s = g.screen(x, y);
        await c.page.mouse.click(s.x, s.y);
        return selectedIn(await nextFrame(c.page), g, bands);
      };
      for (let i = 0; i < bands.length; i++) {
        const p = g.handle(bands[i]);
        const at = engine.name + ', ' + bands[i].freqHz + ' Hz: ';
        rows.push({ name: at + 'on the dot', input: p, expected: 'b' + i, actual: await press(p.x, p.y) });
        rows.push({ name: at + '15.5 layout px above it', input: p, expected: 'b' + i, actual: await press(p.x, p.y - 15.5) });
        rows.push({ name: at + '16.5 layout px above it', input: p, expected: null, actual: await press(p.x, p.y - 16.5) });
      }
    });
  }
  checkRows(rows);
});

test('crosshair readout: frequency, note below 2 kHz, the curve in force, both sides when split', async () => {
  const read = async (c, f) => {
    const g = await geometry(c);
    const s = g.screen(g.xOf(f), (g.top + g.bot) / 2 + 40);
    await c.page.mouse.move(s.x, s.y);
    const frame = await nextFrame(c.page);
    const local = (s.x - g.pageX) * g.W / g.pw;
    const box = frame.ops.filter((o) => o.op === 'text' && / Hz/.test(o.s) && Math.abs(o.y - (g.top + 14)) < 1e-9);
    return { text: box.length === 1 ? box[0].s : box.map((o) => o.s), cf: g.freqAt(local) };
  };
  const model = (c, st, f) => c.page.evaluate(({ st, f }) => {
    const active = OstrelProfile.activeBands(st);
    return { left: OstrelProfile.responseDb(active, f, 'left'), right: OstrelProfile.responseDb(active, f, 'right') };
  }, { st, f });
  const rows = [];
  const split = room();
  const stereo = { correctionPct: 100, bands: [bell(100, -6), bell(3000, 4)] };
  for (const [st, f, pattern] of [
    [stereo, 100, /^(\d+(\.\d)?) Hz {2}(G2|G\u266F2) {3}([+\u2212]\d+\.\d) dB$/],
    [stereo, 3000, /^(\d\.\d+k) Hz {3}([+\u2212]\d+\.\d) dB$/],
    [split, 1000, /^(\d+(\.\d+)?k?) Hz {2}([A-G]\u266F?\d) {3}([+\u2212]?\d+\.\d) dB {2}\/ {2}([+\u2212]?\d+\.\d) dB$/]
  ]) {
    await withPlot(st, async (c) => {
      const r = await read(c, f);
      const m = typeof r.text === 'string' && r.text.match(pattern);
      rows.push({ name: f + ' Hz form', input: st.bands, expected: true, actual: m ? true : r.text });
      if (m) {
        // The plot reads its curves between their points, so allow for that and the rounding.
        const want = await model(c, st, r.cf);
        const got = r.text.match(/([+\u2212]?\d+\.\d) dB/g).map((s) => Number(s.replace(' dB', '').replace(MINUS, '-')));
        rows.push({ name: f + ' Hz values', input: r.cf, expected: st === split ? [want.left, want.right] : [want.left], actual: got });
      }
    });
  }
  checkRows(rows, (a, e) => (typeof e === 'object' && e !== null && Array.isArray(e) && typeof e[0] === 'number')
    ? a.length === e.length && a.every((v, i) => Math.abs(v - e[i]) <= 0.15) : JSON.stringify(a) === JSON.stringify(e));
});

test('an idle plot draws nothing; hover, selection and host changes each repaint', async () => {
  // A fourth band on the left edge of the area, whose handle the pointer can reach from the margin,
  // where no crosshair is drawn.
  const st = room();
  st.bands.push(bell(20, -2));
  await withPlot(st, async (c) => {
    const frames = async () => (await lastFrame(c.page)).frames;
    const idle = async () => {
      const before = await frames();
      // Ten animation frames without input.
      await c.page.evaluate(() => new Promise((r) => {
        let n = 0;
        const step = () => (++n >= 10 ? r() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }));
      return (await frames()) - before;
    };
    const g = await geometry(c);
    assert.strictEqual(await idle(), 0, 'idle after the first paint');
    const rows = [];
    const after = async (name, act) => {
      const before = await frames();
      await act();
      await nextFrame(c.page);
      rows.push({ name: name + ' repaints', input: name, expected: true, actual: (await frames()) > before });
      rows.push({ name: name + ' then idle', input: name, expected: 0, actual: await idle() });
    };
    const h = g.screen(g.handle(ROOM.bands[2]).x, g.handle(ROOM.bands[2]).y);
    await after('pointer over the plot', () => c.page.mouse.move(h.x, h.y));
    await after('press', () => c.page.mouse.down());
    await after('release', () => c.page.mouse.up());
    await after('host params', () => c.hostSend('params', { correctionPct: 30, delayLeftMs: 0, delayRightMs: 0, outputDb: 0, bypass: true }));
    await after('pointer leaves', () => c.page.mouse.move(1, 1));
    const edge = g.handle(st.bands[3]);
    const m = g.screen(edge.x - 10, edge.y);
    await after('pointer onto a handle from the margin', () => c.page.mouse.move(m.x, m.y));
    const frame = await lastFrame(c.page);
    rows.push({ name: 'the hovered handle is drawn larger', input: edge, expected: [7.5],
      actual: frame.ops.filter((o) => o.op === 'fill').flatMap((o) => o.arcs).filter((a) => Math.abs(a.x - edge.x) < 1e-6).map((a) => a.r) });
    checkRows(rows);
  });
});

// Runs in the page before its scripts: a document whose visibility the test switches, with
// animation frames held while it is hidden, as browsers do.
function switchableVisibility() {
  let hidden = false;
  const held = [];
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf((ts) => (hidden ? held.push(fn) : fn(ts)));
  window.__setHidden = (h) => {
    hidden = h;
    document.dispatchEvent(new Event('visibilitychange'));
    if (!h) held.splice(0).forEach((fn) => raf(fn));
  };
}

test('while the document is hidden the plot keeps drawing host changes on a timer', async () => {
  await withPlot(room(), { init: '(' + recordPlot + ')();(' + switchableVisibility + ')();' }, async (c) => {
    const depth = async () => {
      const frame = await lastFrame(c.page);
      const g = await geometry(c);
      const curve = frame.ops.find((o) => o.op === 'stroke' && o.width === 3 && o.path.length > 200);
      return Math.max(...curve.path.map((p) => Math.abs(p[1] - g.yOf(0))));
    };
    const shown = await depth();
    await c.page.evaluate(() => window.__setHidden(true));
    const drawn = (await lastFrame(c.page)).frames;
    await c.hostSend('params', { correctionPct: 20, delayLeftMs: 0, delayRightMs: 0, outputDb: 0, bypass: false });
    await waitFor(async () => (await lastFrame(c.page)).frames > drawn, 'a frame drawn while hidden', 5000);
    const hiddenDepth = await depth();
    assert.ok(Math.abs(hiddenDepth / shown - 0.25) < 0.02, 'curve at 20 % drawn while hidden: ' + hiddenDepth + ' against ' + shown + ' at 80 %');
    await c.page.evaluate(() => window.__setHidden(false));
    const before = (await lastFrame(c.page)).frames;
    const g = await geometry(c);
    const s = g.screen((g.x0 + g.x1) / 2, (g.top + g.bot) / 2);
    await c.page.mouse.move(s.x, s.y);
    await waitFor(async () => (await lastFrame(c.page)).frames > before, 'a frame after the document shows again', 5000);
  });
});

test('screenshot: the demo room with a filter selected', async () => {
  await withPlot(null, async (c) => {
    const text = await c.page.evaluate(() => OstrelProfile.toJson(OstrelProfile.stateForProfile(OstrelProfile.readProfile(OstrelDemoProfile).profile)));
    const st = JSON.parse(text);
    await c.hostSend('restore', text);
    await nextFrame(c.page);
    const g = await geometry(c);
    const i = st.bands.findIndex((b) => b.freqHz > 60 && b.freqHz < 2000);
    const p = g.screen(g.handle(st.bands[i]).x, g.handle(st.bands[i]).y);
    await c.page.mouse.click(p.x, p.y);
    const frame = await nextFrame(c.page);
    assert.strictEqual(selectedIn(frame, g, st.bands), 'b' + i);
    // The shot shows the chosen handle filled with the plot's accent at its centre.
    const shot = readPng(await c.screenshot('plot-demo-selected'));
    const accent = await c.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ink-accent').trim());
    const want = [1, 3, 5].map((at) => parseInt(accent.slice(at, at + 2), 16));
    const seen = shot.pixel(p.x, p.y).slice(0, 3);
    assert.ok(seen.every((v, k) => Math.abs(v - want[k]) <= 16), 'the chosen handle\'s centre in the shot: ' + seen + ', accent ' + accent);
    assert.deepStrictEqual(c.errors, []);
  });
});

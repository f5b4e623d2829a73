'use strict';
// Times the response plot in headless Chromium with a 24-band room and the stand-in host bridge:
// one drag step (the pointer move's handlers, which change the band, post the state and run the
// refreshers, plus the animation frame that draws the result), and counts what an idle second
// draws. Prints one table in the form of page-bench.js (goals judged on the mean).
// Run: node tests/page/bench/plot-bench.js   (or scripts/bench-page.sh)
const { openConsole, closeBrowser, waitFor } = require('../support/console.js');
const { recordPlot } = require('../support/plot-draw.js');

const STEPS = 200;
const DRAG_GOAL_MS = 4;

// Runs in the page before its scripts (after the draw recorder): times each pointer move from the
// first listener (window, capture) to the last (window, bubble), and each animation frame's
// callbacks together (they share one time stamp), noting whether the plot drew in that frame.
function instrument() {
  const t = window.__bench = { moves: [], frames: [], ticks: 0 };
  let start = 0;
  window.addEventListener('pointermove', () => { start = performance.now(); }, true);
  window.addEventListener('pointermove', () => { t.moves.push(performance.now() - start); });
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = function (fn) {
    return raf(function (ts) {
      let frame = t.frames[t.frames.length - 1];
      if (!frame || frame.ts !== ts) {
        frame = { ts, ms: 0, drew: false };
        t.frames.push(frame);
        t.ticks++;
      }
      const drawn = window.__plotDraw.frames;
      const t0 = performance.now();
      try {
        fn(ts);
      } finally {
        frame.ms += performance.now() - t0;
        if (window.__plotDraw.frames !== drawn) frame.drew = true;
      }
    });
  };
}

// 24 filters over the whole axis, both sides and each side alone.
function room24() {
  const sides = ['stereo', 'left', 'right'];
  const bands = [];
  for (let i = 0; i < 24; i++) {
    bands.push({ freqHz: Math.round(25 * Math.pow(1.3, i)), gainDb: (i % 2 ? -1 : 1) * (2 + (i % 5)), q: 1 + (i % 4), stereo: sides[i % 3] });
  }
  return { profileName: 'Twenty-four filters', correctionPct: 80, bands };
}

function stats(list) {
  const sorted = list.slice().sort((a, b) => a - b);
  const mean = list.reduce((s, v) => s + v, 0) / list.length;
  return { mean, median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] };
}

async function main() {
  const c = await openConsole({
    host: true,
    init: '(' + recordPlot + ')();(' + instrument + ')();'
  });
  const st = room24();
  await c.hostSend('restore', JSON.stringify(st));
  await waitFor(() => c.page.evaluate(() => window.__plotDraw.frames > 0), 'the first frame');
  const box = await c.page.$eval('canvas.eqplot', (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, pw: r.width, ph: r.height, W: e.clientWidth, H: e.clientHeight };
  });
  // The 12th band's handle, found from the drawn frame rather than recomputed here.
  const dot = await c.page.evaluate(() => {
    const arcs = [];
    for (const o of window.__plotDraw.ops) if (o.op === 'fill') for (const a of o.arcs) if (a.r >= 6) arcs.push(a);
    return arcs[11];
  });
  const at = (x, y) => ({ x: box.left + x * box.pw / box.W, y: box.top + y * box.ph / box.H });
  const grab = at(dot.x, dot.y);
  await c.page.mouse.move(grab.x, grab.y);
  await c.page.mouse.down();
  await c.clearSent();

  const steps = [];
  for (let i = 1; i <= STEPS; i++) {
    const p = at(dot.x + 120 * Math.sin(i / 9), dot.y + 60 * Math.sin(i / 13));
    const before = await c.page.evaluate(() => ({ moves: window.__bench.moves.length, frames: window.__bench.frames.length }));
    await c.page.mouse.move(p.x, p.y);
    const step = await waitFor(() => c.page.evaluate((b) => {
      const t = window.__bench;
      if (t.moves.length <= b.moves) return null;
      // The move's handlers and the first frame after it that drew the plot.
      const drew = t.frames.slice(b.frames).find((f) => f.drew);
      return drew ? { move: t.moves[t.moves.length - 1], frame: drew.ms } : null;
    }, before), 'drag step ' + i);
    steps.push(step);
  }
  await c.page.mouse.up();
  const posted = (await c.sent('state')).length;

  // Idle: the pointer rests outside the plot, nothing changes for one second.
  await c.page.mouse.move(1, 1);
  await c.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const idle = await c.page.evaluate(() => new Promise((resolve) => {
    const drawn0 = window.__plotDraw.frames;
    const calls0 = window.__plotDraw.calls;
    const ticks0 = window.__bench.ticks;
    setTimeout(() => resolve({
      ticks: window.__bench.ticks - ticks0,
      drawn: window.__plotDraw.frames - drawn0,
      calls: window.__plotDraw.calls - calls0
    }), 1000);
  }));
  const errors = c.errors.slice();
  await c.close();
  await closeBrowser();

  if (errors.length) throw new Error('the page failed: ' + errors.join('\n'));
  if (posted < STEPS) throw new Error('only ' + posted + ' states posted for ' + STEPS + ' drag steps');

  const rows = [
    Object.assign(stats(steps.map((s) => s.move + s.frame)), { name: 'drag step: move handlers + next frame', calls: STEPS, goal: DRAG_GOAL_MS }),
    Object.assign(stats(steps.map((s) => s.move)), { name: '  of which the pointer move (edit, post, refreshers)', calls: STEPS, goal: null }),
    Object.assign(stats(steps.map((s) => s.frame)), { name: '  of which the frame (curves and drawing)', calls: STEPS, goal: null })
  ];
  const pad = (s, n) => String(s).padEnd(n);
  const num = (v) => v.toFixed(3).padStart(10);
  console.log('response plot benchmark (headless Chromium, ' + st.bands.length + ' bands, canvas ' + box.W + ' x ' + box.H + ')');
  console.log(pad('case', 54) + pad('calls', 7) + 'mean ms'.padStart(10) + 'median ms'.padStart(10) + 'worst ms'.padStart(10) + '   goal');
  for (const r of rows) {
    const goal = r.goal === null ? '-' : ('< ' + r.goal + ' ms: ' + (r.mean < r.goal ? 'met' : 'NOT MET'));
    console.log(pad(r.name, 54) + pad(r.calls, 7) + num(r.mean) + num(r.median) + num(r.worst) + '   ' + goal);
  }
  console.log(pad('idle second: animation frames / plot frames drawn / canvas calls', 66) +
    idle.ticks + ' / ' + idle.drawn + ' / ' + idle.calls + '   goal: nothing drawn: ' + (idle.drawn === 0 && idle.calls === 0 ? 'met' : 'NOT MET'));
}

main().catch(async (e) => {
  console.error(e);
  await closeBrowser();
  process.exit(1);
});

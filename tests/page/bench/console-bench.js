'use strict';
// Times the console on the real page in headless Chromium with a 24-band room loaded (in a host,
// through the stand-in bridge): a full render, and one push with its refreshers and the top
// bar's repaint, which is what every pointer move of a drag costs. Prints averages, worst calls
// and goals (met / not met, judged on the average).
// Run: node tests/page/bench/console-bench.js   (or scripts/bench-page.sh)
const { openConsole, closeBrowser } = require('../support/console.js');

const SIDES = ['stereo', 'left', 'right'];

function room24() {
  const bands = [];
  for (let i = 0; i < 24; i++) {
    bands.push({ id: 'b' + i, freqHz: Math.round(25 * Math.pow(2, i / 2.6)), gainDb: -(1 + (i % 6)), q: 1 + (i % 4),
      type: 'bell', stereo: SIDES[i % 3], on: true });
  }
  return { version: 1, profileName: 'Benchmark room', correctionPct: 80, delayLeftMs: 0.25, delayRightMs: 0,
    bands, baseline: { bands, correctionPct: 80, delayLeftMs: 0.25, delayRightMs: 0 } };
}

async function main() {
  const c = await openConsole({ host: true, probe: true });
  try {
    await c.hostSend('restore', JSON.stringify(room24()));
    const rows = await c.page.evaluate(() => {
      const P = window.__probe;
      function time(name, calls, fn, goal) {
        for (let i = 0; i < 5; i++) fn();
        let total = 0;
        let worst = 0;
        for (let i = 0; i < calls; i++) {
          const t0 = performance.now();
          fn();
          const ms = performance.now() - t0;
          total += ms;
          if (ms > worst) worst = ms;
        }
        return { name, calls, mean: total / calls, worst, goal };
      }
      const s = P.state();
      let k = 0;
      const out = [
        time('render: full rebuild, 24 bands', 60, () => P.fns.render(), 16),
        // The same with the style and layout pass the new screen forces before it can be seen.
        time('render + style and layout, 24 bands', 60, () => {
          P.fns.render();
          void document.getElementById('app').offsetHeight;
        }, 16),
        time('push: one drag step, 24 bands', 600, () => {
          s.bands[5].gainDb = -3 - (k++ % 20) / 10;
          P.fns.push();
        }, 2),
        time('push: one output-trim drag step, 24 bands', 600, () => {
          s.outputDb = -(k++ % 20) / 10;
          P.fns.push();
        }, 2)
      ];
      return { rows: out, bands: s.bands.length, refreshers: P.refresherCount() };
    });
    if (rows.bands !== 24) throw new Error('the benchmark room has ' + rows.bands + ' bands');
    if (c.errors.length) throw new Error('page errors: ' + c.errors.join('\n'));
    const pad = (s, n) => String(s).padEnd(n);
    const num = (v) => v.toFixed(3).padStart(10);
    console.log('console benchmark (headless Chromium, 1120 x 860, ' + rows.bands + ' bands, ' + rows.refreshers + ' refreshers)');
    console.log(pad('case', 44) + pad('calls', 7) + 'mean ms'.padStart(10) + 'worst ms'.padStart(10) + '   goal');
    for (const r of rows.rows) {
      console.log(pad(r.name, 44) + pad(r.calls, 7) + num(r.mean) + num(r.worst) + '   < ' + r.goal + ' ms: ' +
        (r.mean < r.goal ? 'met' : 'NOT MET'));
    }
  } finally {
    await c.close();
    await closeBrowser();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

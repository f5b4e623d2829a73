'use strict';
// Times one full rebuild of the console screen (render) in headless Chromium with a 24-band room,
// once with each panel of the settings strip open, through the page's own cell buttons (a click
// on a cell runs render synchronously). Each timing includes the style and layout pass that the
// new screen forces, read back at once, so it is the cost of a rebuild the user would see.
// Prints one table of averages, worst calls and the goal (met / not met, judged on the average).
// Run: node tests/page/bench/strip-bench.js   (or scripts/bench-page.sh)
const { openConsole, closeBrowser } = require('../support/console.js');
const { loadScripts } = require('../support/load.js');
const { room24 } = require('./bench-room.js');
const { scriptsThrough } = require('../support/page-order.js');

const P = loadScripts(scriptsThrough('profile.js')).OstrelProfile;

const CALLS = 40;
const GOAL_MS = 16;

async function main() {
  const c = await openConsole({ host: true });
  try {
    await c.page.waitForSelector('.strip');
    await c.hostSend('restore', room24(P, { isOn: (i) => i % 11 !== 10, extra: { phaseMode: 'linear' } }));
    const labels = await c.page.$$eval('.scell k', (ks) => ks.map((k) => k.textContent));
    const rows = [];
    for (const label of labels) {
      const times = await c.page.evaluate(({ label, calls }) => {
        const cellFor = () => [...document.querySelectorAll('.scell')]
          .find((b) => b.querySelector('k').textContent === label);
        const out = [];
        for (let i = 0; i < calls + 5; i++) {
          const t0 = performance.now();
          cellFor().click();
          void document.body.offsetHeight;
          out.push(performance.now() - t0);
        }
        return out.slice(5); // the first rebuilds warm up the compiler
      }, { label, calls: CALLS });
      const mean = times.reduce((a, b) => a + b, 0) / times.length;
      rows.push({ name: 'render with the ' + label + ' panel open', calls: times.length, mean, worst: Math.max(...times) });
    }
    if (c.errors.length) throw new Error('the page threw: ' + c.errors.join('\n'));
    const pad = (s, n) => String(s).padEnd(n);
    const num = (v) => v.toFixed(3).padStart(10);
    console.log('console render benchmark (headless Chromium, 24-band room, 1120 x 860)');
    console.log(pad('case', 44) + pad('calls', 7) + 'mean ms'.padStart(10) + 'worst ms'.padStart(10) + '   goal');
    for (const r of rows) {
      const goal = '< ' + GOAL_MS + ' ms: ' + (r.mean < GOAL_MS ? 'met' : 'NOT MET');
      console.log(pad(r.name, 44) + pad(r.calls, 7) + num(r.mean) + num(r.worst) + '   ' + goal);
    }
  } finally {
    await c.close();
    await closeBrowser();
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });

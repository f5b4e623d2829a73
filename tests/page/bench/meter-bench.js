'use strict';
// Times one "meter" message of the system-wide host in headless Chromium: the page in its
// system-wide mode with a 24-band room, a running stream and the Routing panel open, each message
// delivered through the page's registered handler as the bridge delivers it, with a figure that
// changes every time. Each message's cost includes the style and layout pass that its repaint
// forces, read back at once. The browser's clock ticks in 0.1 ms, so messages are timed in blocks
// of 50; the goal (met / not met) is judged on the median block, which a busy machine's
// preemptions do not move, and the mean and the worst block are printed beside it.
// Run: node tests/page/bench/meter-bench.js   (or scripts/bench-page.sh)
const { closeBrowser } = require('../support/console.js');
const { openSystemwide, answered } = require('../support/systemwide.js');
const { loadScripts } = require('../support/load.js');
const { room24 } = require('./bench-room.js');

const P = loadScripts([
  'ui/js/biquad.js', 'ui/js/iso226.js', 'ui/js/protocol.js', 'ui/js/arrival.js',
  'ui/js/eq-fit.js', 'ui/js/fabfilter-ffp.js', 'ui/js/profile.js'
]).OstrelProfile;

const BLOCKS = 60;
const PER_BLOCK = 50;
const WARMUP_BLOCKS = 5;
const GOAL_MS = 0.5;

const HOST = {
  platform: 'macos',
  backends: {
    CoreAudio: { inputs: ['Built-in Microphone', 'BlackHole 2ch'], loopbackInputs: ['BlackHole 2ch'], outputs: ['Built-in Speakers', 'USB Interface Out'] }
  },
  selected: { deviceType: 'CoreAudio', inputDevice: 'BlackHole 2ch', outputDevice: 'USB Interface Out', sampleRate: 48000, bufferSize: 256, queueMs: 30 },
  status: { running: true, latencyMs: 23.4, duplex: false, fillFrames: 240, targetFrames: 480, correctionPpm: 3.2, dropouts: 1, overruns: 1 },
  rates: [44100, 48000, 96000],
  bufferSizes: [128, 256, 512],
  library: ['Studio', 'Kitchen'],
  tick: false
};

async function main() {
  const c = await openSystemwide({ host: HOST });
  try {
    await answered(c, 1);
    await c.hostSend('restore', room24(P));
    await c.page.click('.scell:has(k:text-is("Routing"))');
    await c.page.waitForSelector('.routestat');
    const times = await c.page.evaluate(({ blocks, per, warmup }) => {
      const handlers = window.__hostHandlers.meter;
      const base = window.__host.status;
      const out = [];
      let i = 0;
      for (let b = 0; b < blocks + warmup; b++) {
        const t0 = performance.now();
        for (let k = 0; k < per; k++, i++) {
          const payload = Object.assign({}, base, { fillFrames: 200 + (i % 80), correctionPpm: (i % 50) / 10, dropouts: 1 + (i % 3) });
          for (const fn of handlers) fn(payload);
          void document.body.offsetHeight;
        }
        out.push((performance.now() - t0) / per);
      }
      return out.slice(warmup);
    }, { blocks: BLOCKS, per: PER_BLOCK, warmup: WARMUP_BLOCKS });
    if (c.errors.length) throw new Error('the page threw: ' + c.errors.join('\n'));
    const sorted = times.slice().sort((a, b) => a - b);
    const median = sorted[sorted.length >> 1];
    const mean = times.reduce((a, b) => a + b, 0) / times.length;
    const worst = sorted[sorted.length - 1];
    const pad = (s, n) => String(s).padEnd(n);
    const num = (v) => v.toFixed(4).padStart(10);
    console.log('system-wide "meter" benchmark (headless Chromium, 24-band room, Routing panel open, 1120 x 860)');
    console.log(pad('case', 44) + pad('calls', 7) + 'median ms'.padStart(10) + 'mean ms'.padStart(10) +
      'worst ms'.padStart(10) + '   goal');
    console.log(pad('one "meter" message, repaint and layout', 44) + pad(times.length * PER_BLOCK, 7) + num(median) +
      num(mean) + num(worst) + '   < ' + GOAL_MS + ' ms: ' + (median < GOAL_MS ? 'met' : 'NOT MET'));
  } finally {
    await c.close();
    await closeBrowser();
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });

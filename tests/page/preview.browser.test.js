'use strict';
// The browser preview in a real Chromium: the page's own scripts, in page order, render the
// preview graph into an offline audio context, and the rendered channels are compared with the
// page's response model. The runtime creates its context with the page's AudioContext
// constructor at first use, so the page swaps in an offline one before the first audition.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT } = require('./support/load.js');

const CHROMIUM = '/usr/bin/chromium';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const PAGE_ORDER = [
  'ui/js/biquad.js', 'ui/js/iso226.js', 'ui/js/protocol.js', 'ui/js/arrival.js', 'ui/js/eq-fit.js',
  'ui/js/fabfilter-ffp.js', 'ui/js/profile.js', 'plugin/ui/demo-profile.js', 'plugin/ui/runtime.js'
];
const RATE = 48000;
const SECONDS = 3;
const N = 4096;

// ---- analysis in Node ------------------------------------------------------------------------

function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const ang = -2 * Math.PI / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const wr = Math.cos(ang * k), wi = Math.sin(ang * k);
        const ar = re[i + k + len / 2], ai = im[i + k + len / 2];
        const tr = ar * wr - ai * wi, ti = ar * wi + ai * wr;
        re[i + k + len / 2] = re[i + k] - tr;
        im[i + k + len / 2] = im[i + k] - ti;
        re[i + k] += tr;
        im[i + k] += ti;
      }
    }
  }
}

// Averaged cross-spectrum estimate of |L/R| in dB per bin over [from, to) seconds. Both channels
// carry the same noise, so the ratio is the difference of the two channels' filter responses.
function transferDb(left, right, from, to) {
  const sLR = new Float64Array(N / 2), sRR = new Float64Array(N / 2);
  const win = Array.from({ length: N }, (_, i) => 0.5 - 0.5 * Math.cos(2 * Math.PI * i / N));
  for (let start = Math.floor(from * RATE); start + N <= Math.floor(to * RATE); start += N / 2) {
    const lr = new Float64Array(N), li = new Float64Array(N), rr = new Float64Array(N), ri = new Float64Array(N);
    for (let i = 0; i < N; i++) {
      lr[i] = left[start + i] * win[i];
      rr[i] = right[start + i] * win[i];
    }
    fft(lr, li);
    fft(rr, ri);
    for (let k = 0; k < N / 2; k++) {
      sLR[k] += Math.hypot(lr[k] * rr[k] + li[k] * ri[k], li[k] * rr[k] - lr[k] * ri[k]);
      sRR[k] += rr[k] * rr[k] + ri[k] * ri[k];
    }
  }
  return (f) => {
    const k = Math.round(f * N / RATE);
    return 20 * Math.log10(sLR[k] / sRR[k]);
  };
}

function rmsDb(x, from, to) {
  let s = 0, n = 0;
  for (let i = Math.floor(from * RATE); i < Math.floor(to * RATE); i++) {
    s += x[i] * x[i];
    n++;
  }
  return 10 * Math.log10(s / n);
}

// ---- the browser -----------------------------------------------------------------------------

async function withPage(fn) {
  const { chromium } = require('playwright-core');
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body></body></html>');
    await page.evaluate(() => {
      window.__offline = null;
      window.__frames = 0;
      // An offline context takes graph changes made while it renders only at its suspend
      // points, so the runtime's own resume (it resumes a context it finds suspended) must not
      // restart rendering in the middle of a rebuild; the test resumes once the apply is done.
      // Before rendering starts the real resume runs, and the browser refuses it.
      window.__started = false;
      window.AudioContext = function () {
        const ctx = new OfflineAudioContext(2, window.__frames, 48000);
        const realResume = ctx.resume.bind(ctx);
        ctx.resume = () => (window.__started ? Promise.resolve() : realResume());
        ctx.resumeRendering = realResume;
        window.__offline = ctx;
        return ctx;
      };
    });
    for (const file of PAGE_ORDER) await page.addScriptTag({ path: path.join(ROOT, file) });
    return await fn(page, errors);
  } finally {
    await browser.close();
  }
}


const STATE = {
  correctionPct: 100,
  bands: [
    { freqHz: 1000, gainDb: -12, q: 2, stereo: 'left' },
    { freqHz: 4000, gainDb: 6, q: 1.5, stereo: 'right' },
    { freqHz: 200, gainDb: -8, q: 3 }
  ]
};
const REBUILD_AT = 1.5;

// Renders the preview of STATE for SECONDS into an offline context. The noise comes from the
// runtime's own generator over a seeded random source, so two renders play the same noise.
// With rebuild, a left-only layout change at REBUILD_AT rebuilds the graph under playing noise.
function render(rebuild) {
  return withPage(async (page, errors) => {
    const out = await page.evaluate(async ({ state, frames, rebuildAt, rebuild }) => {
      let seed = 12345;
      Math.random = () => {
        seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
        return seed / 4294967296;
      };
      window.__frames = frames;
      const R = window.OstrelRuntime;
      const P = window.OstrelProfile;
      R.apply(state);
      R.audition('pink');
      const ctx = window.__offline;
      if (rebuild) {
        ctx.suspend(rebuildAt).then(() => {
          const next = JSON.parse(JSON.stringify(state));
          next.bands.push({ freqHz: 12000, gainDb: -3, q: 4, stereo: 'left' });
          R.apply(next);
          ctx.resumeRendering();
        });
      }
      window.__started = true;
      const buf = await ctx.startRendering();
      const active = P.activeBands(state);
      return {
        rate: buf.sampleRate,
        channels: buf.numberOfChannels,
        left: Array.from(buf.getChannelData(0)),
        right: Array.from(buf.getChannelData(1)),
        model: [200, 250, 500, 1000, 2000, 4000, 8000].map((f) => ({
          f, left: P.responseDb(active, f, 'left', 48000), right: P.responseDb(active, f, 'right', 48000)
        })),
        auditioning: R.auditioning()
      };
    }, { state: STATE, frames: RATE * SECONDS, rebuildAt: REBUILD_AT, rebuild });
    return Object.assign(out, { errors });
  });
}

test('the preview renders both channels through their own bands and keeps its level on rebuild',
  { timeout: 120000 }, async () => {
    // The project's installer provides the browser; its absence is a broken set-up, not a skip.
    assert.ok(fs.existsSync(CHROMIUM), CHROMIUM + ' is missing: run scripts/install-deps.sh');
    const steady = await render(false);
    const rebuilt = await render(true);

    for (const r of [steady, rebuilt]) {
      assert.deepStrictEqual(r.errors, [], 'no page errors (a refused resume must stay quiet)');
      assert.deepStrictEqual([r.rate, r.channels, r.auditioning], [RATE, 2, 'pink']);
    }

    // Channel 1 carries the noise: half-level pink noise is far above silence.
    const levels = { left: rmsDb(steady.left, 0.2, SECONDS), right: rmsDb(steady.right, 0.2, SECONDS) };
    assert.ok(levels.left > -40 && levels.right > -40, 'channel levels ' + JSON.stringify(levels) + ' dBFS');

    // Left over right against the model's two curves; the shared bell cancels in the ratio,
    // so what shows is each side's own bell.
    const H = transferDb(steady.left, steady.right, 0.2, SECONDS);
    const rows = steady.model.map((m) => ({ f: m.f, expected: m.left - m.right, actual: H(m.f) }));
    const bad = rows.filter((r) => !(Math.abs(r.actual - r.expected) <= 0.5));
    assert.deepStrictEqual(bad.map((r) => r.f + ' Hz: expected ' + r.expected.toFixed(2) + ' dB, rendered ' + r.actual.toFixed(2) + ' dB'), []);
    assert.ok(rows.find((r) => r.f === 1000).expected < -10 && rows.find((r) => r.f === 4000).expected < -5, 'the table tests both sides');

    // The same noise through the same right-hand chain: after the rebuild the right channel
    // plays at the level it had without one (a rebuild at unity gain would be 6 dB louder).
    const same = { before: rmsDb(rebuilt.right, 0.2, REBUILD_AT), steadyBefore: rmsDb(steady.right, 0.2, REBUILD_AT),
      after: rmsDb(rebuilt.right, REBUILD_AT + 0.1, SECONDS), steadyAfter: rmsDb(steady.right, REBUILD_AT + 0.1, SECONDS) };
    assert.ok(Math.abs(same.before - same.steadyBefore) < 0.01, 'renders play the same noise: ' + JSON.stringify(same));
    assert.ok(Math.abs(same.after - same.steadyAfter) < 0.1, 'level kept across the rebuild: ' + JSON.stringify(same));
  });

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
const { scriptsThrough } = require('./support/page-order.js');

const CHROMIUM = '/usr/bin/chromium';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const PAGE_ORDER = scriptsThrough('runtime.js');
const RATE = 48000;
const SECONDS = 3;
const N = 16384;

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

// Lag (in samples, 0..maxLag) at which y best matches x over [from, to) seconds.
function lagOf(x, y, from, to, maxLag) {
  let best = 0, bestSum = -Infinity;
  for (let lag = 0; lag <= maxLag; lag++) {
    let sum = 0;
    for (let i = Math.floor(from * RATE); i < Math.floor(to * RATE); i++) sum += x[i] * y[i + lag];
    if (sum > bestSum) {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}

// Averaged cross-spectrum estimate of |Y/X| in dB per bin over [from, to) seconds, with y read
// lag samples later than x, so the channel's delay does not smear the estimate.
function transferDb(x, y, lag, from, to) {
  const sXY = new Float64Array(N / 2), sXX = new Float64Array(N / 2);
  const win = Array.from({ length: N }, (_, i) => 0.5 - 0.5 * Math.cos(2 * Math.PI * i / N));
  for (let start = Math.floor(from * RATE); start + N <= Math.floor(to * RATE); start += N / 2) {
    const xr = new Float64Array(N), xi = new Float64Array(N), yr = new Float64Array(N), yi = new Float64Array(N);
    for (let i = 0; i < N; i++) {
      xr[i] = x[start + i] * win[i];
      yr[i] = y[start + lag + i] * win[i];
    }
    fft(xr, xi);
    fft(yr, yi);
    for (let k = 0; k < N / 2; k++) {
      sXY[k] += Math.hypot(yr[k] * xr[k] + yi[k] * xi[k], yi[k] * xr[k] - yr[k] * xi[k]);
      sXX[k] += xr[k] * xr[k] + xi[k] * xi[k];
    }
  }
  return (f) => {
    const k = Math.round(f * N / RATE);
    return 20 * Math.log10(sXY[k] / sXX[k]);
  };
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
      window.__sources = [];
      window.__filters = [];
      window.AudioContext = function () {
        const ctx = new OfflineAudioContext(2, window.__frames, 48000);
        const made = (list, create) => function () {
          const node = create.apply(ctx, arguments);
          list.push(node);
          return node;
        };
        ctx.createBufferSource = made(window.__sources, ctx.createBufferSource);
        ctx.createBiquadFilter = made(window.__filters, ctx.createBiquadFilter);
        ctx.createIIRFilter = made(window.__filters, ctx.createIIRFilter);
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


// Each side has bands of its own and a shared one; the right high shelf has a Q far from the
// browser's own shelf slope, and the delays are whole samples at 48 kHz (12 and 72).
const STATE = {
  correctionPct: 100,
  delayLeftMs: 0.25,
  delayRightMs: 1.5,
  outputDb: -6,
  bands: [
    { freqHz: 1000, gainDb: -12, q: 2, stereo: 'left' },
    { freqHz: 4000, gainDb: 6, q: 1.5, stereo: 'right' },
    { freqHz: 200, gainDb: -8, q: 3 },
    { freqHz: 7000, gainDb: 4, q: 3.5, type: 'highshelf', stereo: 'right' }
  ]
};
// At TUNE_AT a gain and the trim glide (same layout); at REBUILD_AT a new left band and moved
// delays rebuild the graph.
const TUNE_AT = 1.0;
const REBUILD_AT = 2.0;
const SETTLE = 0.15;
const tuned = Object.assign(JSON.parse(JSON.stringify(STATE)), { outputDb: -3 });
tuned.bands[2].gainDb = -4;
const rebuilt = Object.assign(JSON.parse(JSON.stringify(tuned)), { delayLeftMs: 1, delayRightMs: 0.5 });
rebuilt.bands.push({ freqHz: 12000, gainDb: -3, q: 4, stereo: 'left' });
const PHASES = [
  { name: 'as applied', state: STATE, from: 0.2, to: TUNE_AT },
  { name: 'after tuning', state: tuned, from: TUNE_AT + SETTLE, to: REBUILD_AT },
  { name: 'after the rebuild', state: rebuilt, from: REBUILD_AT + SETTLE, to: SECONDS - 0.1 }
];
const FREQS = [100, 200, 500, 1000, 2000, 4000, 7000, 10000, 12000, 16000];

// Renders the preview for SECONDS into an offline context through the real scripts. The noise
// comes from the runtime's own generator over a seeded random source. Returns the noise, both
// channels, and per phase the model each channel should follow: the input level 0.5, the trim
// and each band as the plug-in designs it (cookbook coefficients, frequency up to 0.49 of the
// rate, Q 0.05..40), with shelves included. The filter nodes of the last graph are checked
// against the same model through the browser's own frequency response.
function render() {
  return withPage(async (page, errors) => {
    const out = await page.evaluate(async ({ phases, frames, freqs }) => {
      let seed = 12345;
      Math.random = () => {
        seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
        return seed / 4294967296;
      };
      window.__frames = frames;
      const R = window.OstrelRuntime;
      const P = window.OstrelProfile;
      const B = window.OstrelBiquad;
      const design = (b) => {
        const f = Math.min(Math.max(b.freqHz, 1), 0.49 * 48000);
        const q = Math.min(Math.max(b.q, 0.05), 40);
        const fn = b.type === 'lowshelf' ? B.designLowShelf : b.type === 'highshelf' ? B.designHighShelf : B.designPeak;
        return fn(f, 48000, q, b.gainDb);
      };
      const bandsOn = (state, ch) => P.activeBands(state).filter((b) => b.stereo === 'stereo' || b.stereo === ch);
      const modelDb = (state, ch, f) => 20 * Math.log10(0.5) + P.sanitizeState(state).outputDb +
        bandsOn(state, ch).reduce((sum, b) => sum + B.magnitudeDb(design(b), f, 48000), 0);

      R.apply(phases[0].state);
      R.audition('pink');
      const ctx = window.__offline;
      const at = (t, state) => ctx.suspend(t).then(() => {
        R.apply(state);
        ctx.resumeRendering();
      });
      at(phases[1].from - 0.15, phases[1].state);
      at(phases[2].from - 0.15, phases[2].state);
      window.__started = true;
      const buf = await ctx.startRendering();

      // The last graph's filters are the last ones made, the left chain's first.
      const last = phases[2].state;
      const perChannel = ['left', 'right'].map((ch) => bandsOn(last, ch));
      const made = window.__filters.slice(-(perChannel[0].length + perChannel[1].length));
      const grid = new Float32Array(Array.from({ length: 120 }, (_, i) => 20 * Math.pow(1000, i / 119)));
      let k = 0;
      const nodeErrors = perChannel.map((bands, c) => {
        const sum = new Float64Array(grid.length);
        for (let i = 0; i < bands.length; i++) {
          const mag = new Float32Array(grid.length), phase = new Float32Array(grid.length);
          made[k++].getFrequencyResponse(grid, mag, phase);
          for (let j = 0; j < grid.length; j++) sum[j] += 20 * Math.log10(mag[j]);
        }
        let worst = 0;
        for (let j = 0; j < grid.length; j++) {
          worst = Math.max(worst, Math.abs(sum[j] - (modelDb(last, c ? 'right' : 'left', grid[j]) - 20 * Math.log10(0.5) - P.sanitizeState(last).outputDb)));
        }
        return worst;
      });

      return {
        rate: buf.sampleRate,
        channels: buf.numberOfChannels,
        noise: Array.from(window.__sources[window.__sources.length - 1].buffer.getChannelData(0).slice(0, frames)),
        left: Array.from(buf.getChannelData(0)),
        right: Array.from(buf.getChannelData(1)),
        models: phases.map((ph) => ({
          delays: P.delayUs(ph.state),
          rows: freqs.map((f) => ({ f, left: modelDb(ph.state, 'left', f), right: modelDb(ph.state, 'right', f) }))
        })),
        nodeErrors,
        auditioning: R.auditioning()
      };
    }, { phases: PHASES, frames: RATE * SECONDS, freqs: FREQS });
    return Object.assign(out, { errors });
  });
}

test('the preview plays each channel through its bands, trim and delay, and follows tuning and rebuilds',
  { timeout: 120000 }, async () => {
    // The project's installer provides the browser; its absence is a broken set-up, not a skip.
    assert.ok(fs.existsSync(CHROMIUM), CHROMIUM + ' is missing: run scripts/install-deps.sh');
    const r = await render();
    assert.deepStrictEqual(r.errors, [], 'no page errors (a refused resume must stay quiet)');
    assert.deepStrictEqual([r.rate, r.channels, r.auditioning], [RATE, 2, 'pink']);

    // Each filter node of the last graph against the plug-in's magnitude, both channels.
    assert.ok(r.nodeErrors.every((e) => e < 0.1), 'largest node error per channel ' + JSON.stringify(r.nodeErrors) + ' dB');

    const bad = [];
    PHASES.forEach((ph, i) => {
      const model = r.models[i];
      for (const ch of ['left', 'right']) {
        const wantLag = Math.round((ch === 'left' ? model.delays.leftUs : model.delays.rightUs) * RATE / 1e6);
        const lag = lagOf(r.noise, r[ch], ph.from, ph.from + 0.3, 160);
        if (lag !== wantLag) bad.push(ph.name + ', ' + ch + ': delay ' + lag + ' samples, expected ' + wantLag);
        const H = transferDb(r.noise, r[ch], lag, ph.from, ph.to);
        for (const row of model.rows) {
          const got = H(row.f);
          if (!(Math.abs(got - row[ch]) <= 0.3)) {
            bad.push(ph.name + ', ' + ch + ' at ' + row.f + ' Hz: expected ' + row[ch].toFixed(2) + ' dB, rendered ' + got.toFixed(2) + ' dB');
          }
        }
      }
    });
    assert.deepStrictEqual(bad, []);

    // The phases differ where the changes are, so each check above could tell them apart.
    const at = (i, ch, f) => r.models[i].rows.find((row) => row.f === f)[ch];
    assert.ok(Math.abs(at(1, 'left', 200) - at(0, 'left', 200)) > 2, 'tuning moves the shared band and the trim');
    assert.ok(Math.abs(at(2, 'left', 12000) - at(1, 'left', 12000)) > 2, 'the rebuild adds a left band');
  });

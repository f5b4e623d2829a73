'use strict';
// The two stylesheets on the real console in headless Chromium: the design tokens, the window
// scaling as one object, bypass draining the whole shell, fonts without network, and the layout
// staying put (band bar, band table, narrow windows). Colours on screen are read back from
// one-pixel screenshots, so a rule that exists but does not paint is caught too.
const { describe, it, after } = require('node:test');
const assert = require('node:assert');
const zlib = require('node:zlib');
const { openConsole, closeBrowser, waitFor } = require('./support/console.js');
const { loadScripts } = require('./support/load.js');
const { scriptsThrough } = require('./support/page-order.js');

const model = loadScripts(scriptsThrough('demo-profile.js'));
const P = model.OstrelProfile;

after(closeBrowser);

// token, console value, shared sheet value ('' where the token is the console's own).
const TOKENS = [
  ['--paper', '#e9e5db', '#e9e7e1'],
  ['--bg', '#e9e5db', '#f6f4ef'],
  ['--panel', '#e9e5db', '#ffffff'],
  ['--panel2', '#e9e5db', '#f6f4ef'],
  ['--sink', '#cdc7b8', '#dedad1'],
  ['--text', '#1a1815', '#14161b'],
  ['--muted', '#26231e', '#1e2128'],
  ['--faint', '#4a4640', '#363b44'],
  ['--body', '#4a4640', '#3c424c'],
  ['--line', 'rgba(0, 0, 0, .10)', 'rgba(0, 0, 0, .07)'],
  ['--edge', 'rgba(0, 0, 0, .20)', 'rgba(0, 0, 0, .12)'],
  ['--accent', '#dc4b2e', '#2340ff'],
  ['--accent2', 'rgba(220, 75, 46, .11)', '#eef0ff'],
  ['--beam', '#dc4b2e', '#2340ff'],
  ['--good', '#1f6f6a', '#1f8a54'],
  ['--bad', '#e4592b', '#e4592b'],
  ['--bad-text', '#a83a12', '#bf4413'],
  ['--bad2', '#f7e8de', '#fdf1ea'],
  ['--confirm', '#1a6560', '#1a7a49'],
  ['--confirm2', '#e4eeec', '#eaf4ee'],
  ['--ink', '#16181c', '#16181d'],
  ['--ink-text', '#ece8de', '#e6eef2'],
  ['--ink-muted', '#9c968b', '#9aa3b2'],
  ['--ink-label', '#7d776c', '#5b6472'],
  ['--ink-accent', '#f2694a', '#8fa0ff'],
  ['--radius', '16px', '16px'],
  ['--sans', '"Space Grotesk", -apple-system, "Segoe UI", Roboto, system-ui, sans-serif',
    '"Space Grotesk", -apple-system, "Segoe UI", Roboto, system-ui, sans-serif'],
  ['--chan-l', '#2340ff', ''],
  ['--chan-r', '#e4592b', ''],
  ['--chan-l-soft', 'rgba(35, 64, 255, .12)', ''],
  ['--chan-r-soft', 'rgba(228, 89, 43, .13)', ''],
  ['--alert', '#1a1815', ''],
  ['--well', '#16181c', ''],
  ['--chan-l-lift', '#7d92ff', ''],
  ['--chan-r-lift', '#ff8f57', ''],
  ['--ui', '1', ''],
  ['--dim', '#847f75', ''],
  ['--dimmer', '#b3ada1', '']
];
// The plot reads these from the root's computed style and adds its own alpha to them, which
// only works on a plain #rrggbb value.
const PLOT_TOKENS = ['--ink-accent', '--chan-l-lift', '--chan-r-lift', '--ink-text', '--ink-muted', '--well'];

// A small loaded room: three bands, one per side.
function room(over) {
  const bands = [
    { freqHz: 40, gainDb: -6, q: 3, stereo: 'stereo', on: true },
    { freqHz: 120, gainDb: -4, q: 2, stereo: 'left', on: true },
    { freqHz: 900, gainDb: 2, q: 1, stereo: 'right', on: true }
  ];
  const s = { profileName: 'Test room', correctionPct: 70, bands, baseline: { bands, correctionPct: 70 } };
  return P.toJson(Object.assign(s, over || {}));
}

async function consoleWith(stateJson, opts) {
  const c = await openConsole(Object.assign({ host: true }, opts || {}));
  await c.page.waitForSelector('.strip');
  if (stateJson) await c.hostSend('restore', stateJson);
  return c;
}

// The colour of one screen pixel. A one-pixel PNG has one row of one pixel, for which every PNG
// row filter predicts zero, so the inflated bytes after the filter byte are the pixel itself.
async function pixel(page, x, y) {
  const png = await page.screenshot({ clip: { x: Math.floor(x), y: Math.floor(y), width: 1, height: 1 } });
  const idat = [];
  for (let off = 8; off < png.length;) {
    const len = png.readUInt32BE(off);
    if (png.toString('ascii', off + 4, off + 8) === 'IDAT') idat.push(png.subarray(off + 8, off + 8 + len));
    off += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  return [raw[1], raw[2], raw[3]];
}
const chroma = (rgb) => Math.max(...rgb) - Math.min(...rgb);

async function rect(page, selector) {
  return page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  });
}

describe('design tokens', () => {
  it('the root holds every token at the console value', async () => {
    const c = await consoleWith(null);
    const seen = await c.page.evaluate((tokens) => {
      // Colours are compared as the browser resolves them, so #e9e5db and rgb(233, 229, 219) agree.
      const probe = document.createElement('i');
      document.body.appendChild(probe);
      const colour = (v) => { probe.style.color = ''; probe.style.color = v; return probe.style.color ? getComputedStyle(probe).color : null; };
      const root = getComputedStyle(document.documentElement);
      return tokens.map(([name, want]) => {
        const got = root.getPropertyValue(name).trim();
        return { name, raw: got, got: colour(got) || got, want: colour(want) || want };
      });
    }, TOKENS);
    await c.close();
    const norm = (v) => v.replace(/["']/g, '').replace(/\s*,\s*/g, ',');
    const wrong = seen.filter((t) => norm(t.got) !== norm(t.want));
    assert.deepStrictEqual(wrong, [], 'tokens off their console value');
    const notPlain = seen.filter((t) => PLOT_TOKENS.includes(t.name) && !/^#[0-9a-f]{6}$/i.test(t.raw));
    assert.deepStrictEqual(notPlain, [], 'plot colours that are not plain #rrggbb');
  });

  it('the shared sheet holds the family values; the console moves them in one block at its top', async () => {
    const c = await consoleWith(null);
    const sheets = await c.page.evaluate((names) => {
      const byFile = {};
      // The page's own two sheets; the web-font sheet is another origin's and unreadable.
      for (const sheet of document.styleSheets) {
        if (!sheet.href || !sheet.href.startsWith(location.origin)) continue;
        const file = (sheet.href || '').replace(/^.*\//, '').replace(/\?.*$/, '');
        const rules = Array.from(sheet.cssRules).filter((r) => r.style);
        byFile[file] = rules.map((r) => ({
          selector: r.selectorText,
          tokens: names.filter((n) => r.style.getPropertyValue(n) !== '')
            .map((n) => [n, r.style.getPropertyValue(n).trim()])
        }));
      }
      return byFile;
    }, TOKENS.map((t) => t[0]));
    await c.close();

    const sharedRoot = sheets['app.css'].filter((r) => r.tokens.length);
    assert.strictEqual(sharedRoot.length, 1, 'app.css defines its tokens in one :root rule');
    assert.strictEqual(sharedRoot[0].selector, ':root');
    const norm = (v) => v.replace(/\s+/g, '').replace(/0?\.(\d)0?\b/g, '.$1');
    const shared = Object.fromEntries(sharedRoot[0].tokens);
    const sharedWrong = TOKENS.filter(([n, , want]) => norm(shared[n] || '') !== norm(want))
      .map(([n, , want]) => ({ token: n, want, got: shared[n] || '' }));
    assert.deepStrictEqual(sharedWrong, [], 'app.css token values (console-only tokens absent)');

    const consoleRules = sheets['plugin.css'];
    assert.strictEqual(consoleRules[0].selector, ':root', 'the theme block opens plugin.css');
    assert.deepStrictEqual(consoleRules[0].tokens.map((t) => t[0]).sort(), TOKENS.map((t) => t[0]).sort());
    const elsewhere = consoleRules.slice(1).filter((r) => r.tokens.length).map((r) => r.selector);
    assert.deepStrictEqual(elsewhere, [], 'plugin.css rules outside the theme block that set tokens');
  });
});

describe('the window scales as one object through --ui', () => {
  const CASES = [
    { pref: '1', width: 1120, height: 860, ui: 1, stageFits: true },
    { pref: '1.25', width: 1120, height: 860, ui: 1.25, stageFits: true },
    { pref: '1.5', width: 1120, height: 860, ui: 1.5, stageFits: false },
    { pref: 'fit', width: 720, height: 520, ui: 0.75, stageFits: false }
  ];
  for (const k of CASES) {
    it(`window size "${k.pref}" in ${k.width} x ${k.height}`, async () => {
      const c = await consoleWith(room(), { viewport: { width: k.width, height: k.height },
        storage: { 'ostrel.plugin.ui.v1': k.pref } });
      const m = await c.page.evaluate(() => {
        const shell = document.querySelector('.shell').getBoundingClientRect();
        const stage = document.querySelector('.stage');
        const canvas = document.querySelector('.plotwrap canvas');
        return {
          ui: getComputedStyle(document.documentElement).getPropertyValue('--ui').trim(),
          shell: [shell.top, shell.left, shell.width, shell.height],
          page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
          stageOverflow: stage.scrollHeight - stage.clientHeight,
          topbar: document.querySelector('.topbar').getBoundingClientRect().height,
          canvas: canvas.getBoundingClientRect().width / canvas.clientWidth
        };
      });
      await c.close();
      assert.strictEqual(Number(m.ui), k.ui);
      assert.deepStrictEqual(m.shell.map((v) => Math.round(v)), [0, 0, k.width, k.height], 'the shell covers the window exactly');
      assert.deepStrictEqual(m.page, [k.width, k.height], 'the document never scrolls');
      if (k.stageFits) assert.ok(m.stageOverflow <= 0, 'the stage needs no scroll bar, overflow ' + m.stageOverflow);
      assert.ok(Math.abs(m.topbar - 58 * k.ui) < 0.5, 'top bar painted at ' + m.topbar);
      assert.ok(Math.abs(m.canvas - k.ui) < 0.01, 'plot painted at ' + m.canvas + ' times its layout size');
    });
  }

  // Chromium zooms viewport units with the element and WebKitGTK (the plug-in's web view) does
  // not, so a vh or vw length inside the zoomed shell would size the window differently there.
  it('no rule that reaches into the shell sizes with viewport units', async () => {
    const c = await consoleWith(room());
    const offenders = await c.page.evaluate(() => {
      const shell = document.querySelector('.shell');
      const found = [];
      const walk = (rules) => {
        for (const r of rules) {
          if (r.cssRules && !r.style) { walk(r.cssRules); continue; }
          if (!r.style || !/\d(vh|vw|vmin|vmax|[dls]vh|[dls]vw)\b/.test(r.style.cssText)) continue;
          const hits = Array.from(document.querySelectorAll(r.selectorText.replace(/::?(before|after|-webkit-[\w-]+|-moz-[\w-]+)/g, '')));
          if (hits.some((e) => e === shell || shell.contains(e))) found.push(r.selectorText + ' { ' + r.style.cssText + ' }');
        }
      };
      for (const sheet of document.styleSheets) {
        if (sheet.href && sheet.href.startsWith(location.origin)) walk(sheet.cssRules);
      }
      return found;
    });
    await c.close();
    assert.deepStrictEqual(offenders, []);
  });
});

describe('bypass drains the whole window', () => {
  // The loaded room's accent rule in the rail, a corner of the scope well, the bypass button.
  async function look(page) {
    const roomBox = await rect(page, '.room.on');
    const well = await rect(page, '.curvewrap');
    return {
      accent: await pixel(page, roomBox.left + 0.5, roomBox.top + roomBox.height / 2),
      well: await pixel(page, well.left + 4, well.bottom - 4),
      button: await page.$eval('#bypassBtn', (b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color])
    };
  }

  it('fades every hue but keeps the well dark, over about a quarter second', async () => {
    const c = await consoleWith(room());
    const before = await look(c.page);
    const started = await c.page.evaluate(() => {
      document.getElementById('bypassBtn').click();
      return document.querySelector('.shell').getAnimations().map((a) => [a.transitionProperty, a.effect.getTiming().duration, a.effect.getTiming().easing]);
    });
    assert.deepStrictEqual(started, [['filter', 280, 'cubic-bezier(0.4, 0, 0.2, 1)']]);
    await c.page.waitForFunction(() => document.querySelector('.shell').getAnimations().length === 0);
    const after = await look(c.page);
    await c.close();

    assert.ok(chroma(before.accent) > 100, 'accent before: ' + before.accent);
    assert.ok(chroma(after.accent) < 45, 'accent after: ' + after.accent);
    for (const w of [before.well, after.well]) assert.ok(Math.max(...w) < 40, 'well stays dark: ' + w);
    assert.deepStrictEqual(before.button[0], 'rgba(0, 0, 0, 0)', 'the resting bypass button has no fill');
    assert.deepStrictEqual(after.button, ['rgb(26, 24, 21)', 'rgb(233, 229, 219)'], 'engaged: --alert fill, --panel text');
  });

  it('is instant with reduced motion', async () => {
    const c = await consoleWith(room());
    await c.page.emulateMedia({ reducedMotion: 'reduce' });
    const m = await c.page.evaluate(() => {
      document.getElementById('bypassBtn').click();
      const shell = document.querySelector('.shell');
      return { running: shell.getAnimations().length, filter: getComputedStyle(shell).filter };
    });
    await c.close();
    assert.deepStrictEqual(m, { running: 0, filter: 'saturate(0.15)' });
  });
});

describe('fonts without network', () => {
  it('every element ends its font stack in a system face and the page lays out its text', async () => {
    const c = await consoleWith(room());
    const m = await c.page.evaluate(async () => {
      await document.fonts.ready;
      const generic = new Set(['sans-serif', 'serif', 'monospace', 'system-ui', 'cursive', 'fantasy']);
      const bad = [];
      for (const e of document.querySelectorAll('body, body *')) {
        const stack = getComputedStyle(e).fontFamily.split(',').map((f) => f.trim().replace(/["']/g, ''));
        if (!generic.has(stack[stack.length - 1])) bad.push(e.tagName + '.' + e.className + ': ' + stack.join(','));
      }
      return {
        bad,
        body: getComputedStyle(document.body).fontFamily,
        brand: document.querySelector('.brand span').getBoundingClientRect().width,
        loaded: Array.from(document.fonts).some((f) => f.status === 'loaded')
      };
    });
    const fontRequests = c.requests.filter((u) => /fonts\.(googleapis|gstatic)\.com/.test(u));
    await c.close();
    assert.ok(fontRequests.length > 0, 'the page asked for the web font (and was refused)');
    assert.deepStrictEqual(m.bad, []);
    assert.match(m.body, /^"?Space Grotesk"?,/);
    assert.strictEqual(m.loaded, false, 'no web font arrived');
    assert.ok(m.brand > 40, 'brand text laid out in a system face, width ' + m.brand);
  });
});

describe('the layout stays put', () => {
  it('selecting and deselecting a filter leaves the band bar at its one height', async () => {
    const c = await consoleWith(room(), { probe: true });
    const heights = async () => c.page.evaluate(() => [
      document.querySelector('.bandbar').getBoundingClientRect().height,
      document.querySelector('.strip').getBoundingClientRect().top
    ]);
    const hint = await heights();
    await c.page.evaluate(() => window.__probe.selectBand('b1'));
    await c.page.waitForSelector('.bandbar .knobrow');
    const band = await heights();
    await c.page.click('.inspclose');
    await c.page.waitForSelector('.bandbar .bb-hint');
    const again = await heights();
    await c.close();
    // 95 px of contents, 10 + 12 px of padding and the hairline below.
    assert.deepStrictEqual([hint, band, again], [[118, hint[1]], [118, hint[1]], [118, hint[1]]]);
  });

  it('24 filters scroll inside the Filters panel and the strip stays on the window', async () => {
    const bands = Array.from({ length: 24 }, (_, i) => ({ freqHz: 30 * Math.pow(1.3, i), gainDb: -3, q: 2, stereo: 'stereo', on: true }));
    const c = await consoleWith(room({ bands, baseline: { bands, correctionPct: 70 } }));
    await c.page.click('.scell:nth-child(5)');
    await c.page.waitForSelector('.bandscroll tbody tr:nth-child(24)');
    const m = await c.page.evaluate(() => {
      const box = document.querySelector('.bandscroll');
      const stage = document.querySelector('.stage');
      return {
        box: [box.clientHeight, box.scrollHeight],
        stageOverflow: stage.scrollHeight - stage.clientHeight,
        strip: document.querySelector('.strip').getBoundingClientRect().bottom
      };
    });
    await c.close();
    assert.ok(m.box[0] <= 260 && m.box[1] > m.box[0], 'table box ' + m.box);
    assert.ok(m.stageOverflow <= 0, 'stage overflow ' + m.stageOverflow);
    assert.ok(m.strip < 860, 'strip bottom at ' + m.strip);
  });

  // At scale 1, so that only the media queries move things.
  const NARROW = [
    { width: 1120, columns: 2, railRow: false, knobsBelow: false },
    { width: 860, columns: 1, railRow: true, knobsBelow: false },
    { width: 600, columns: 1, railRow: true, knobsBelow: true }
  ];
  for (const k of NARROW) {
    it(`window ${k.width} px wide`, async () => {
      const c = await consoleWith(room({ delayLeftMs: 12.345, delayRightMs: 20 }),
        { probe: true, viewport: { width: k.width, height: 860 }, storage: { 'ostrel.plugin.ui.v1': '1' } });
      await c.page.evaluate(() => window.__probe.selectBand('b1'));
      await c.page.waitForSelector('.bandbar .knobrow');
      const m = await c.page.evaluate(() => {
        const box = (s) => document.querySelector(s).getBoundingClientRect();
        const timing = document.querySelectorAll('.scell')[2];
        const b = timing.querySelector('b'), u = timing.querySelector('u');
        return {
          columns: getComputedStyle(document.querySelector('.conbody')).gridTemplateColumns.split(' ').length,
          railRow: getComputedStyle(document.querySelector('.conrail')).flexDirection === 'row',
          roomWidth: box('.room.on').width,
          knobsBelow: box('.knobrow').top >= box('.bb-id').bottom,
          value: { cut: b.scrollWidth > b.clientWidth, ellipsis: getComputedStyle(b).textOverflow },
          unit: { below: u.getBoundingClientRect().top >= b.getBoundingClientRect().bottom - 1, cut: u.scrollWidth > u.clientWidth }
        };
      });
      await c.screenshot('stylesheet-' + k.width);
      await c.close();
      assert.strictEqual(m.columns, k.columns);
      assert.strictEqual(m.railRow, k.railRow);
      if (k.railRow) assert.strictEqual(Math.round(m.roomWidth), 190);
      assert.strictEqual(m.knobsBelow, k.knobsBelow);
      assert.strictEqual(m.value.ellipsis, 'ellipsis');
      assert.deepStrictEqual(m.unit, { below: true, cut: false });
      if (k.width === 600) assert.strictEqual(m.value.cut, true, 'the long delay pair is cut at 600 px');
    });
  }
});

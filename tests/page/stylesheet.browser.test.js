'use strict';
// The two stylesheets on the real console in headless Chromium: the design tokens, the window
// scaling as one object, bypass draining the whole shell, fonts without network, and the layout
// staying put (band bar, band table, narrow windows). Colours on screen are read back from
// one-pixel screenshots, so a rule that exists but does not paint is caught too.
const { describe, it, after } = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser, pageFile } = require('./support/console.js');
const { decodePng, readPng } = require('./support/png.js');
const { loadScripts } = require('./support/load.js');
const { checkRows } = require('./support/table.js');
const { scriptsThrough } = require('./support/page-order.js');

const model = loadScripts(scriptsThrough('demo-profile.js'));
const P = model.OstrelProfile;

after(closeBrowser);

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

// Runs fn(c) on the console in a stand-in host, with stateJson restored when given; the console
// is closed whatever fn does, and fn's result is returned.
function withStyled(stateJson, opts, fn) {
  return withConsole(Object.assign({ host: true }, opts || {}), async (c) => {
    await c.page.waitForSelector('.strip');
    if (stateJson) await c.hostSend('restore', stateJson);
    return fn(c);
  });
}

// The colour of one screen pixel, from a one-pixel screenshot.
async function pixel(page, x, y) {
  const png = decodePng(await page.screenshot({ clip: { x: Math.floor(x), y: Math.floor(y), width: 1, height: 1 } }));
  return png.pixel(0, 0).slice(0, 3);
}
const chroma = (rgb) => Math.max(...rgb) - Math.min(...rgb);

async function rect(page, selector) {
  return page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  });
}

// Every style rule of the page's own two sheets, media and keyframe blocks opened, per file: its
// selector, whether it stands at the top level, the custom properties it declares with their
// values, and its var() references, each marked with whether it carries a fallback. Runs in the
// page; the web-font sheet is another origin's and unreadable.
function readSheets() {
  const out = {};
  for (const sheet of document.styleSheets) {
    if (!sheet.href || !sheet.href.startsWith(location.origin)) continue;
    const rules = [];
    const walk = (list, top) => {
      for (const r of list) {
        if (r.style) {
          const declares = {};
          for (let i = 0; i < r.style.length; i++) {
            const n = r.style[i];
            if (n.startsWith('--')) declares[n] = r.style.getPropertyValue(n).trim();
          }
          const uses = [];
          r.style.cssText.replace(/var\(\s*(--[\w-]+)\s*(,?)/g, (m, n, comma) => { uses.push([n, comma === ',']); return m; });
          rules.push({ selector: r.selectorText || r.keyText || '', top, declares, uses });
        }
        if (r.cssRules) walk(r.cssRules, false);
      }
    };
    walk(sheet.cssRules, true);
    out[sheet.href.replace(/^.*\//, '').replace(/\?.*$/, '')] = rules;
  }
  return out;
}

// The root's computed value of each named token and, for a colour, its [r, g, b, a] as the
// browser resolves it. Runs in the page.
function resolveTokens(names) {
  const probe = document.createElement('i');
  document.body.appendChild(probe);
  const root = getComputedStyle(document.documentElement);
  const out = {};
  for (const name of names) {
    const raw = root.getPropertyValue(name).trim();
    probe.style.color = '';
    probe.style.color = raw;
    const m = probe.style.color && /^rgba?\(([^)]*)\)$/.exec(getComputedStyle(probe).color);
    const rgba = m ? m[1].split(',').map(Number) : null;
    if (rgba && rgba.length === 3) rgba.push(1);
    out[name] = { raw, rgba };
  }
  probe.remove();
  return out;
}

// The tokens the console script reads from the root's computed style (the plot's colours).
const SCRIPT_READS = Array.from(pageFile('plugin.js').matchAll(/\btok\('(--[\w-]+)'/g), (m) => m[1]);

// WCAG relative luminance and contrast of opaque colours.
function luminance([r, g, b]) {
  const lin = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
function hueOf([r, g, b]) {
  const max = Math.max(r, g, b), d = max - Math.min(r, g, b);
  if (!d) return 0;
  const h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return (h * 60 + 360) % 360;
}
const sameRgb = (a, b) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];

describe('design tokens', () => {
  it('every token the sheets and the console script use is defined in each palette, and the console values win', async () => {
    const { sheets, resolved } = await withStyled(null, {}, async (c) => {
      const sheets = await c.page.evaluate(readSheets);
      const names = Object.keys(sheets['plugin.css'][0].declares);
      return { sheets, resolved: await c.page.evaluate(resolveTokens, names) };
    });

    // The shared palette: one top-level :root rule, complete for the shared sheet's own rules.
    const sharedDecl = sheets['app.css'].filter((r) => Object.keys(r.declares).length);
    assert.deepStrictEqual(sharedDecl.map((r) => [r.selector, r.top]), [[':root', true]], 'app.css declares its tokens in one :root rule');
    const shared = sharedDecl[0].declares;
    const unbound = (rules, defined) => Array.from(new Set(rules.flatMap((r) => r.uses)
      .filter(([n, fallback]) => !fallback && !defined.has(n)).map(([n]) => n))).sort();
    assert.deepStrictEqual(unbound(sheets['app.css'], new Set(Object.keys(shared))), [], 'app.css uses tokens its palette lacks');

    // The console palette: the first rule of plugin.css, the only one that sets a palette token,
    // and it moves every shared token, so no family value shows in the console.
    const themeRule = sheets['plugin.css'][0];
    assert.deepStrictEqual([themeRule.selector, themeRule.top], [':root', true], 'the theme block opens plugin.css');
    const theme = themeRule.declares;
    const others = sheets['plugin.css'].slice(1);
    assert.deepStrictEqual(others.filter((r) => Object.keys(r.declares).some((n) => n in theme)).map((r) => r.selector), [],
      'plugin.css rules outside the theme block that set palette tokens');
    assert.deepStrictEqual(Object.keys(shared).filter((n) => !(n in theme)), [], 'shared tokens the console leaves at the family value');

    // Everything either sheet uses without a fallback, and every token the script reads, is in
    // the console palette or set on the elements by a rule of its own (--bbh on the band bar).
    const onElements = new Set(others.flatMap((r) => Object.keys(r.declares)));
    const defined = new Set(Object.keys(theme).concat(Array.from(onElements)));
    assert.deepStrictEqual(unbound(sheets['app.css'].concat(sheets['plugin.css']), defined), [], 'tokens used but never defined');
    assert.ok(SCRIPT_READS.length > 0, 'the console script reads its plot colours through tok()');
    assert.deepStrictEqual(SCRIPT_READS.filter((n) => !(n in theme)), [], 'tokens the script reads that the palette lacks');

    const squash = (v) => v.replace(/\s+/g, ' ');
    const lost = Object.keys(theme).filter((n) => squash(resolved[n].raw) !== squash(theme[n]))
      .map((n) => ({ token: n, root: resolved[n].raw, theme: theme[n] }));
    assert.deepStrictEqual(lost, [], 'root tokens that do not hold the console value');
  });

  it('the console palette keeps the relations its design rests on', async () => {
    const t = await withStyled(null, {}, async (c) => {
      const names = Object.keys((await c.page.evaluate(readSheets))['plugin.css'][0].declares);
      return c.page.evaluate(resolveTokens, names);
    });
    const rgb = (n) => {
      assert.ok(t[n] && t[n].rgba, n + ' is a colour: ' + JSON.stringify(t[n]));
      return t[n].rgba;
    };
    const ratio = (fg, bg) => Math.round(contrast(rgb(fg), rgb(bg)) * 100) / 100;
    const below = (names, bg, min) => names.map((n) => [n, ratio(n, bg)]).filter(([, r]) => r < min);
    const tintOf = (tint, base) => (sameRgb(rgb(tint), rgb(base)) && rgb(tint)[3] <= 0.2 ? [] : [tint, rgb(tint), base, rgb(base)]);
    // Each row lists what breaks its rule; a sound palette breaks none.
    const rows = [
      ['one surface: the ground, the shell and the card surfaces are one colour',
        () => ['--bg', '--panel', '--panel2'].filter((n) => !sameRgb(rgb(n), rgb('--paper')))],
      ['the selected tint is the accent at a low alpha', () => tintOf('--accent2', '--accent')],
      ['the beacon light is the accent', () => (sameRgb(rgb('--beam'), rgb('--accent')) ? [] : [rgb('--beam')])],
      ['the speaker tints are the speaker colours at a low alpha', () => tintOf('--chan-l-soft', '--chan-l').concat(tintOf('--chan-r-soft', '--chan-r'))],
      ['the speakers never share the accent', () => ['--chan-l', '--chan-r'].filter((n) => sameRgb(rgb(n), rgb('--accent')))],
      ['caution is near-black, not a hue', () => {
        const a = rgb('--alert').slice(0, 3);
        return (Math.max(...a) - Math.min(...a) <= 16 && ratio('--alert', '--bg') >= 7) ? [] : [a];
      }],
      ['inverted surfaces land on the scope well', () => (sameRgb(rgb('--ink'), rgb('--well')) ? [] : [rgb('--ink'), rgb('--well')])],
      ['warning text is the warning hue darkened', () => {
        const dh = Math.abs(hueOf(rgb('--bad-text')) - hueOf(rgb('--bad')));
        return (Math.min(dh, 360 - dh) <= 10 && luminance(rgb('--bad-text')) < luminance(rgb('--bad'))) ? [] : [rgb('--bad-text'), rgb('--bad')];
      }],
      ['text on the ground reads at 4.5:1', () => below(['--text', '--muted', '--faint', '--body', '--bad-text', '--confirm'], '--bg', 4.5)],
      ['text on the well reads at 4.5:1', () => below(['--ink-text', '--ink-muted'], '--well', 4.5)],
      ['the curves stand out from the well at 3:1', () => below(['--ink-accent', '--chan-l-lift', '--chan-r-lift'], '--well', 3)],
      ['the plot adds its own alpha, so what it reads is plain #rrggbb',
        () => SCRIPT_READS.filter((n) => !/^#[0-9a-f]{6}$/i.test(t[n] ? t[n].raw : ''))]
    ];
    checkRows(rows.map(([name, broken]) => ({ name, input: name, expected: [], actual: broken() })));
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
      await withStyled(room(), { viewport: { width: k.width, height: k.height }, storage: { 'ostrel.plugin.ui.v1': k.pref } }, async (c) => {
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
        assert.strictEqual(Number(m.ui), k.ui);
        assert.deepStrictEqual(m.shell.map((v) => Math.round(v)), [0, 0, k.width, k.height], 'the shell covers the window exactly');
        assert.deepStrictEqual(m.page, [k.width, k.height], 'the document never scrolls');
        if (k.stageFits) assert.ok(m.stageOverflow <= 0, 'the stage needs no scroll bar, overflow ' + m.stageOverflow);
        assert.ok(Math.abs(m.topbar - 58 * k.ui) < 0.5, 'top bar painted at ' + m.topbar);
        assert.ok(Math.abs(m.canvas - k.ui) < 0.01, 'plot painted at ' + m.canvas + ' times its layout size');
      });
    });
  }

  // Chromium zooms viewport units with the element and WebKitGTK (the plug-in's web view) does
  // not, so a vh or vw length inside the zoomed shell would size the window differently there.
  it('no rule that reaches into the shell sizes with viewport units', async () => {
    await withStyled(room(), {}, async (c) => {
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
      assert.deepStrictEqual(offenders, []);
    });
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
    await withStyled(room(), {}, async (c) => {
      const before = await look(c.page);
      const started = await c.page.evaluate(() => {
        document.getElementById('bypassBtn').click();
        return document.querySelector('.shell').getAnimations().map((a) => [a.transitionProperty, a.effect.getTiming().duration, a.effect.getTiming().easing]);
      });
      assert.deepStrictEqual(started, [['filter', 280, 'cubic-bezier(0.4, 0, 0.2, 1)']]);
      await c.page.waitForFunction(() => document.querySelector('.shell').getAnimations().length === 0);
      const after = await look(c.page);

      assert.ok(chroma(before.accent) > 100, 'accent before: ' + before.accent);
      assert.ok(chroma(after.accent) < 45, 'accent after: ' + after.accent);
      for (const w of [before.well, after.well]) assert.ok(Math.max(...w) < 40, 'well stays dark: ' + w);
      assert.deepStrictEqual(before.button[0], 'rgba(0, 0, 0, 0)', 'the resting bypass button has no fill');
      assert.deepStrictEqual(after.button, ['rgb(26, 24, 21)', 'rgb(233, 229, 219)'], 'engaged: --alert fill, --panel text');
    });
  });

  it('is instant with reduced motion', async () => {
    await withStyled(room(), {}, async (c) => {
      await c.page.emulateMedia({ reducedMotion: 'reduce' });
      const m = await c.page.evaluate(() => {
        document.getElementById('bypassBtn').click();
        const shell = document.querySelector('.shell');
        return { running: shell.getAnimations().length, filter: getComputedStyle(shell).filter };
      });
      assert.deepStrictEqual(m, { running: 0, filter: 'saturate(0.15)' });
    });
  });
});

describe('fonts without network', () => {
  it('every element ends its font stack in a system face and the page lays out its text', async () => {
    await withStyled(room(), {}, async (c) => {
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
      assert.ok(fontRequests.length > 0, 'the page asked for the web font (and was refused)');
      assert.deepStrictEqual(m.bad, []);
      assert.match(m.body, /^"?Space Grotesk"?,/);
      assert.strictEqual(m.loaded, false, 'no web font arrived');
      assert.ok(m.brand > 40, 'brand text laid out in a system face, width ' + m.brand);
    });
  });
});

describe('the layout stays put', () => {
  it('selecting and deselecting a filter leaves the band bar at its one height', async () => {
    await withStyled(room(), { probe: true }, async (c) => {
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
      // 95 px of contents, 10 + 12 px of padding and the hairline below.
      assert.deepStrictEqual([hint, band, again], [[118, hint[1]], [118, hint[1]], [118, hint[1]]]);
    });
  });

  it('24 filters scroll inside the Filters panel and the strip stays on the window', async () => {
    const bands = Array.from({ length: 24 }, (_, i) => ({ freqHz: 30 * Math.pow(1.3, i), gainDb: -3, q: 2, stereo: 'stereo', on: true }));
    await withStyled(room({ bands, baseline: { bands, correctionPct: 70 } }), {}, async (c) => {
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
      assert.ok(m.box[0] <= 260 && m.box[1] > m.box[0], 'table box ' + m.box);
      assert.ok(m.stageOverflow <= 0, 'stage overflow ' + m.stageOverflow);
      assert.ok(m.strip < 860, 'strip bottom at ' + m.strip);
    });
  });

  // At scale 1, so that only the media queries move things.
  const NARROW = [
    { width: 1120, columns: 2, railRow: false, knobsBelow: false },
    { width: 860, columns: 1, railRow: true, knobsBelow: false },
    { width: 600, columns: 1, railRow: true, knobsBelow: true }
  ];
  for (const k of NARROW) {
    it(`window ${k.width} px wide`, async () => {
      await withStyled(room({ delayLeftMs: 12.345, delayRightMs: 20 }), { probe: true, viewport: { width: k.width, height: 860 }, storage: { 'ostrel.plugin.ui.v1': '1' } }, async (c) => {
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
            room: [box('.room.on').left, box('.room.on').top + box('.room.on').height / 2],
            knobsBelow: box('.knobrow').top >= box('.bb-id').bottom,
            value: { cut: b.scrollWidth > b.clientWidth, ellipsis: getComputedStyle(b).textOverflow },
            unit: { below: u.getBoundingClientRect().top >= b.getBoundingClientRect().bottom - 1, cut: u.scrollWidth > u.clientWidth }
          };
        });
        // What the shot shows: the loaded room's accent rule on the left edge of its entry, where
        // the layout put the entry.
        const shot = readPng(await c.screenshot('stylesheet-' + k.width));
        const rule = shot.pixel(m.room[0] + 0.5, m.room[1]).slice(0, 3);
        assert.ok(chroma(rule) > 100 && rule[0] > 180, 'accent rule of the loaded room in the shot: ' + rule);
        assert.strictEqual(m.columns, k.columns);
        assert.strictEqual(m.railRow, k.railRow);
        if (k.railRow) assert.strictEqual(Math.round(m.roomWidth), 190);
        assert.strictEqual(m.knobsBelow, k.knobsBelow);
        assert.strictEqual(m.value.ellipsis, 'ellipsis');
        assert.deepStrictEqual(m.unit, { below: true, cut: false });
        if (k.width === 600) assert.strictEqual(m.value.cut, true, 'the long delay pair is cut at 600 px');
      });
    });
  }
});

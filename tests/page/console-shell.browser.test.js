'use strict';
// The shell and the console's shared pieces in Chromium: loading with no network or a hanging
// font service, the cache tag on every address, outside text kept as text, storage that cannot
// be read, a screen build that throws, the UI scale, the Enter key, the formatters.
const test = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser, pageFile } = require('./support/console.js');
const { table } = require('./support/table.js');
const { readPng, countNear } = require('./support/png.js');
const { computeTag } = require('../../scripts/page-files.js');

test.after(closeBrowser);

// The console's accent, and the left and right speakers' colours on the scope well.
const ACCENT = [0xdc, 0x4b, 0x2e];
const CHAN_L_LIFT = [0x7d, 0x92, 0xff];
const CHAN_R_LIFT = [0xff, 0x8f, 0x57];

const GLOBALS = ['OstrelBiquad', 'OstrelIso226', 'OstrelProtocol', 'OstrelArrival', 'OstrelEqFit', 'OstrelFFP',
  'OstrelProfile', 'OstrelDemoProfile', 'OstrelRuntime'];

function session(name) {
  return JSON.stringify({ name, strength: 0.7, match: [45, 96, 172].map((f) => ({
    freqHz: f, lowHz: f * 0.95, highHz: f * 1.05, q: 4, boostDbL: 5, boostDbR: 5 })) });
}

test('with no network the shell loads every file under one tag and shows the top bar in system fonts', async () => {
  await withConsole({ host: true }, async (c) => {
    await c.page.waitForLoadState('load');
    const tag = computeTag();
    const addresses = await c.page.evaluate(() => Array.from(document.querySelectorAll('script[src], link[rel="stylesheet"]'),
      (n) => n.getAttribute('src') || n.getAttribute('href')).filter((a) => !/^https:/.test(a)));
    assert.deepStrictEqual(addresses.map((a) => a.replace(/^[^?]*\?v=/, '')), Array(12).fill(tag),
      'every stylesheet and script address carries the tag: ' + addresses.join(' '));
    for (const a of addresses) assert.ok(c.requests.includes('http://tessary.test/' + a), a + ' was requested');
    const page = await c.page.evaluate((globals) => {
      const bar = document.querySelector('.topbar').getBoundingClientRect();
      const word = document.querySelector('.wordmark').getBoundingClientRect();
      return {
        globals: globals.filter((g) => !window[g]),
        sheets: Array.from(document.styleSheets, (s) => (s.href || '').replace(/^.*\//, '').replace(/\?.*$/, '')),
        fontFaces: document.fonts.size,
        webFontMedia: document.getElementById('webFont').media,
        bar: bar.width > 0 && bar.height > 0,
        word: word.width > 0 && word.height > 0,
        family: getComputedStyle(document.querySelector('.wordmark')).fontFamily
      };
    }, GLOBALS);
    assert.deepStrictEqual(page.globals, [], 'globals missing');
    assert.ok(page.sheets.includes('app.css') && page.sheets.includes('plugin.css'), 'both stylesheets: ' + page.sheets);
    assert.strictEqual(page.fontFaces, 0, 'no web font arrived');
    assert.strictEqual(page.webFontMedia, 'print', 'the font sheet stays switched off when it fails');
    assert.ok(page.bar && page.word, 'the top bar is drawn');
    assert.match(page.family, /system-ui, sans-serif$/, 'the font stack ends in system faces');
    assert.deepStrictEqual(c.errors, []);
    assert.deepStrictEqual(await c.events(), [{ name: 'ready', payload: {} }]);
  });
});

test('a font service that never answers delays neither the scripts, "ready" nor the first render', async () => {
  await withConsole({ host: true, font: 'hang' }, async (c) => {
    assert.deepStrictEqual(await c.events(), [{ name: 'ready', payload: {} }]);
    const seen = await c.page.evaluate(() => ({
      screen: !!document.querySelector('#app .win'),
      chrome: document.getElementById('profileMeta').textContent,
      // The load event waits for the hanging sheet: proof that the request is still open.
      readyState: document.readyState
    }));
    assert.deepStrictEqual(seen, { screen: true, chrome: 'Load a profile to correct your room', readyState: 'interactive' });
    assert.ok(c.requests.some((u) => u.startsWith('https://fonts.googleapis.com/css2?family=Space+Grotesk')),
      'the font was asked for');
  });
});

test('a font that arrives is switched on', async () => {
  await withConsole({ font: 'body { --probe-font: 1; }' }, async (c) => {
    await c.page.waitForFunction(() => document.getElementById('webFont').media === 'all');
  });
});

test('before the console script runs the top bar shows its first texts', async () => {
  await withConsole({ files: { 'plugin.js': '' } }, async (c) => {
    assert.deepStrictEqual(await c.page.evaluate(() => ({
      name: document.getElementById('profileName').textContent,
      meta: document.getElementById('profileMeta').textContent,
      bypass: document.getElementById('bypassBtn').textContent,
      pressed: document.getElementById('bypassBtn').getAttribute('aria-pressed'),
      title: document.title,
      app: document.getElementById('app').childNodes.length,
      input: [document.getElementById('fileInput').accept, document.getElementById('fileInput').parentNode === document.body]
    })), { name: 'No room loaded', meta: 'Load a profile to correct your room', bypass: 'Bypass', pressed: 'false',
      title: 'Velmora \u2014 Tessary', app: 0, input: ['.json,application/json', true] });
  });
});

test('room names, file names and saved-room keys with markup are shown as text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>Bold</b> & Co';
  await withConsole({
    storage: { 'ostrel.profiles.v1': JSON.stringify({ [evil + ' saved']: JSON.parse(session('')) }) },
    init: () => { window.__pwned = 0; }
  }, async (c) => {
    await c.dropFile({ name: evil + '.json', text: session('') });
    await c.page.waitForFunction(() => document.getElementById('profileName').textContent !== 'No room loaded');
    const seen = await c.page.evaluate(() => ({
      pwned: window.__pwned,
      markup: document.querySelectorAll('img').length +
        Array.from(document.querySelectorAll('b'), (b) => b.textContent).filter((t) => t === 'Bold').length,
      name: document.getElementById('profileName').textContent,
      head: document.querySelector('.curvehead .h1').textContent,
      rail: Array.from(document.querySelectorAll('.conrail .roomname'), (n) => n.textContent)
    }));
    assert.strictEqual(seen.pwned, 0);
    assert.strictEqual(seen.markup, 0, 'no element made from outside text');
    assert.strictEqual(seen.name, evil);
    assert.strictEqual(seen.head, evil);
    assert.ok(seen.rail.includes(evil + ' saved'), 'saved room listed by its key: ' + JSON.stringify(seen.rail));
  });
});

test('a stored state that cannot be read stays in storage until the first edit saves over it', async () => {
  const cases = ['{"version":1,', '[1,2]', '42', 'null', '"Den"'].map((t) => ({ name: t, input: t, want: {
    bootStored: t, name: 'No room loaded', afterEdit: { bypass: true, bands: 0 } } }));
  const rows = new Map();
  for (const k of cases) {
    await withConsole({ storage: { 'ostrel.plugin.v1': k.input } }, async (c) => {
      const bootStored = await c.stored('ostrel.plugin.v1');
      const name = await c.text('#profileName');
      await c.page.click('#bypassBtn');
      const after = JSON.parse(await c.stored('ostrel.plugin.v1'));
      rows.set(k.input, { bootStored, name, afterEdit: { bypass: after.bypass, bands: after.bands.length }, errors: c.errors });
    });
  }
  table(cases, (input) => {
    const r = rows.get(input);
    assert.deepStrictEqual(r.errors, []);
    return { bootStored: r.bootStored, name: r.name, afterEdit: r.afterEdit };
  });
});

test('storage that throws on every use leaves the console working', async () => {
  await withConsole({
    init: () => {
      const no = () => { throw new Error('storage is off'); };
      Storage.prototype.getItem = no;
      Storage.prototype.setItem = no;
    }
  }, async (c) => {
    await c.page.click('#bypassBtn');
    assert.strictEqual(await c.text('#bypassBtn'), 'Bypassed');
    assert.strictEqual(await c.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ui').trim()), '1');
    assert.deepStrictEqual(c.errors, []);
  });
});

test('saved rooms: only a plain object is a room map, and any name is a room\'s', async () => {
  const room = JSON.parse(session('Den'));
  const cases = [
    { name: 'missing', input: null, want: [] },
    { name: 'a map', input: JSON.stringify({ Den: room, Attic: room }), want: ['Attic', 'Den'] },
    { name: 'not JSON', input: '{"Den":', want: [] },
    { name: 'an array', input: JSON.stringify([room, room]), want: [] },
    { name: 'a number', input: '7', want: [] },
    { name: '__proto__ among the names', input: '{"Den":' + JSON.stringify(room) + ',"__proto__":' + JSON.stringify(room) + '}', want: ['Den', '__proto__'] },
    { name: 'constructor among the names', input: JSON.stringify({ constructor: room }), want: ['constructor'] }
  ];
  const rows = new Map();
  for (const k of cases) {
    await withConsole({ probe: true, storage: k.input === null ? undefined : { 'ostrel.profiles.v1': k.input } }, async (c) => {
      rows.set(k.input, {
        keys: await c.page.evaluate(() => Object.keys(window.__probe.fns.savedProfiles()).sort()),
        rail: await c.page.evaluate(() => Array.from(document.querySelectorAll('.conrail .roomname'), (n) => n.textContent).sort()),
        errors: c.errors
      });
    });
  }
  table(cases, (input) => {
    const r = rows.get(input);
    assert.deepStrictEqual(r.errors, []);
    assert.deepStrictEqual(r.rail, r.keys, 'the rail lists the map');
    return r.keys;
  });
});

// plugin.js with one step of the screen build that throws while window.__failRender is set.
const FAILING = pageFile('plugin.js').replace(/function settingsStrip\(\) \{/,
  '$& if (window.__failRender) throw new Error("strip broke");');

test('a screen build that throws at boot leaves one line and a lit load button, and loading still works', async () => {
  assert.notStrictEqual(FAILING, pageFile('plugin.js'), 'the build step to break exists');
  await withConsole({ host: true, files: { 'plugin.js': FAILING }, init: () => { window.__failRender = true; } }, async (c) => {
    const seen = await c.page.evaluate(() => ({
      line: document.querySelector('#app .warnbox').textContent,
      lit: Array.from(document.querySelectorAll('.lit'), (n) => n.textContent)
    }));
    assert.deepStrictEqual(seen, { line: 'The console could not be drawn (strip broke).', lit: ['Load a room profile'] });
    assert.deepStrictEqual((await c.events()).map((e) => e.name), ['ready']);
    // Enter presses the lit button, which opens the picker.
    await c.chooseFile(() => c.page.keyboard.press('Enter'), { name: 'Den.json', text: session('Den') });
    await c.page.waitForFunction(() => window.__sent.some((e) => e.name === 'state'));
    assert.strictEqual(await c.text('#profileName'), 'Den', 'the room was taken although its screen failed too');
    await c.page.evaluate(() => { window.__failRender = false; });
    await c.page.click('#app button.linkish');
    await c.page.waitForFunction(() => !!document.querySelector('#app .conrail'));
    assert.deepStrictEqual(c.errors, []);
  });
});

test('a rebuild that throws keeps the previous screen working; a new room never shows the old screen', async () => {
  await withConsole({ host: true, probe: true, files: { 'plugin.js': FAILING } }, async (c) => {
    await c.dropFile({ name: 'a.json', text: session('Room A') });
    await c.page.waitForFunction(() => document.querySelector('.curvehead .h1').textContent === 'Room A');
    const screen = await c.page.$('#app .win');
    await c.page.evaluate(() => { window.__failRender = true; window.__probe.fns.render(); });
    assert.ok(await screen.evaluate((n) => n.isConnected), 'the previous screen stays');
    await c.page.click('#bypassBtn');
    assert.strictEqual(await c.page.$eval('.plotread', (n) => n.textContent), 'Bypassed', 'its readouts still follow edits');
    await c.page.click('#bypassBtn');
    assert.ok(await c.page.evaluate(() => window.__probe.refresherCount() > 1));

    await c.dropFile({ name: 'b.json', text: session('Room B') });
    await c.page.waitForFunction(() => document.getElementById('profileName').textContent === 'Room B');
    assert.strictEqual(await screen.evaluate((n) => n.isConnected), false, 'the screen of the old room is gone');
    assert.strictEqual(await c.page.$eval('#app .warnbox', (n) => n.textContent), 'The console could not be drawn (strip broke).');
    const states = (await c.sent('state')).map((t) => JSON.parse(t));
    assert.deepStrictEqual(states.map((s) => [s.profileName, s.bypass]),
      [['Room A', false], ['Room A', true], ['Room A', false], ['Room B', false]]);
    assert.deepStrictEqual(c.errors, []);
  });
});

test('the window-size choice sets --ui: a number as given, fit to the window, clamped, 1 for nonsense', async () => {
  const cases = [
    { name: '1.5 in a small window', input: { pref: '1.5', w: 800, h: 600 }, want: '1.5' },
    { name: '1.25 at design size', input: { pref: '1.25', w: 1120, h: 860 }, want: '1.25' },
    { name: 'fit at design size', input: { pref: 'fit', w: 1120, h: 860 }, want: '1' },
    { name: 'no choice stored is fit', input: { pref: null, w: 1400, h: 1200 }, want: '1.25' },
    { name: 'fit is clamped below', input: { pref: 'fit', w: 720, h: 520 }, want: '0.75' },
    { name: 'fit is clamped above', input: { pref: 'fit', w: 2400, h: 1600 }, want: '1.75' },
    { name: 'fit rounds to three decimals', input: { pref: 'fit', w: 1000, h: 860 }, want: '0.893' },
    { name: 'not a number', input: { pref: 'huge', w: 1120, h: 860 }, want: '1' },
    { name: 'zero', input: { pref: '0', w: 1120, h: 860 }, want: '1' },
    { name: 'beyond the bounds', input: { pref: '3', w: 1120, h: 860 }, want: '1.75' }
  ];
  const rows = new Map();
  for (const k of cases) {
    const { pref, w, h } = k.input;
    await withConsole({ viewport: { width: w, height: h }, storage: pref === null ? undefined : { 'ostrel.plugin.ui.v1': pref } }, async (c) => {
      rows.set(k.input, await c.page.evaluate(() => document.documentElement.style.getPropertyValue('--ui')));
    });
  }
  table(cases, (input) => rows.get(input));
});

test('a window-size choice is kept in storage and follows the window when it is fit', async () => {
  await withConsole({ probe: true }, async (c) => {
    const ui = () => c.page.evaluate(() => document.documentElement.style.getPropertyValue('--ui'));
    await c.page.setViewportSize({ width: 1680, height: 1290 });
    await c.page.waitForFunction(() => document.documentElement.style.getPropertyValue('--ui') === '1.5');
    await c.page.evaluate(() => window.__probe.fns.setUiPref('1.25'));
    assert.deepStrictEqual([await ui(), await c.stored('ostrel.plugin.ui.v1')], ['1.25', '1.25']);
    const stored = JSON.parse(await c.stored('ostrel.plugin.v1'));
    assert.strictEqual(Object.keys(stored).some((k) => /ui|scale/i.test(k)), false, 'the scale is not page state');
  });
});

test('Enter presses the lit control, but not from inside a field or on a button', async () => {
  await withConsole({ host: true }, async (c) => {
    let choosers = 0;
    c.page.on('filechooser', () => { choosers++; });
    await c.page.focus('#app input');
    await c.page.keyboard.press('Enter');
    await c.page.focus('#bypassBtn');
    await c.page.keyboard.press('Enter'); // the focused button itself takes this one
    assert.strictEqual(await c.text('#bypassBtn'), 'Bypassed');
    await c.page.evaluate(() => document.activeElement.blur());
    await c.chooseFile(() => c.page.keyboard.press('Enter'), { name: 'Den.json', text: session('Den') });
    assert.strictEqual(choosers, 1, 'only the Enter outside a field opened the picker');
  });
});

test('formatters, colours and el give their exact texts', async () => {
  await withConsole({ probe: true }, async (c) => {
    const call = (fn, args) => c.page.evaluate(({ fn, args }) => window.__probe.fns[fn].apply(null, args), { fn, args });
    const cases = [
      ['fmtHz', [1000], '1.0k'], ['fmtHz', [1250], '1.25k'], ['fmtHz', [2000], '2.0k'], ['fmtHz', [10000], '10k'],
      ['fmtHz', [12500], '12.5k'], ['fmtHz', [12345], '12.3k'], ['fmtHz', [999.96], '1000'], ['fmtHz', [96.25], '96.3'],
      ['fmtHz', [20], '20'],
      ['fmtDb', [-0.04], '\u22120.0'], ['fmtDb', [0], '0.0'], ['fmtDb', [3.456, 2], '+3.46'], ['fmtDb', [-12], '\u221212.0'],
      ['fmtDb', [0.04, 0], '+0'],
      ['noteName', [440], 'A4'], ['noteName', [96], 'G2'], ['noteName', [27.5], 'A0'], ['noteName', [277.18], 'C\u266F4'],
      ['noteName', [16.35], 'C0'], ['noteName', [15], 'B-1'],
      ['mmFor', [0.354], '121.4'], ['mmFor', [5], '1715'], ['mmFor', [0.001], '0.3'], ['mmFor', [0], '0'],
      ['hexA', ['#f2694a', 0.5], 'rgba(242,105,74,0.5)'], ['hexA', ['#abc', 1], 'rgba(170,187,204,1)'],
      ['hexA', ['rgba(1,2,3,0.4)', 0.5], 'rgba(1,2,3,0.4)'], ['hexA', ['', 0.5], ''],
      ['clamp', [5, 0, 3], 3], ['clamp', [-1, 0, 3], 0], ['clamp', [2, 0, 3], 2]
    ].map(([fn, args, want]) => ({ name: fn, input: { fn, args }, want }));
    const rows = new Map();
    for (const k of cases) rows.set(k.input, await call(k.input.fn, k.input.args));
    table(cases, (input) => rows.get(input));

    const built = await c.page.evaluate(() => {
      let clicked = 0;
      const n = window.__probe.fns.el('div', { 'class': 'x', html: '<b>no</b>', text: '<i>as text</i>', onClick: () => { clicked++; }, title: null },
        ['a', null, false, document.createElement('hr'), 'b']);
      n.onclick();
      return { html: n.innerHTML, cls: n.className, title: n.hasAttribute('title'), clicked };
    });
    assert.deepStrictEqual(built, { html: '&lt;i&gt;as text&lt;/i&gt;a<hr>b', cls: 'x', title: false, clicked: 1 });
  });
});

const boxOf = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, height: r.height };
});

test('the console at 1120 x 860, empty and with the demo room (screenshots kept in test-results/)', async () => {
  await withConsole({ host: true }, async (c) => {
    await c.page.evaluate(() => document.fonts.ready);
    // The empty console lights its load button: the shot shows the accent rim just outside it.
    const lit = await boxOf(c.page, '.beacon.lit');
    const empty = readPng(await c.screenshot('console-empty-1120x860'));
    const rim = empty.pixel(lit.left - 1, lit.top + lit.height / 2).slice(0, 3);
    assert.ok(rim.every((v, i) => Math.abs(v - ACCENT[i]) <= 12), 'accent rim of the lit load button in the shot: ' + rim);

    await c.page.click('text=Try the demo room');
    await c.page.waitForFunction(() => window.__sent.some((e) => e.name === 'state'));
    await c.page.evaluate(() => document.fonts.ready);
    // The demo room corrects the speakers differently: the shot shows both speakers' curves on
    // the scope well, each in its own colour.
    const plot = await boxOf(c.page, '.plotwrap canvas');
    const demo = readPng(await c.screenshot('console-demo-1120x860'));
    const curves = { left: countNear(demo, plot, CHAN_L_LIFT, 24), right: countNear(demo, plot, CHAN_R_LIFT, 24) };
    assert.ok(curves.left > 300 && curves.right > 300, 'pixels of the speakers\' curves in the shot: ' + JSON.stringify(curves));
    assert.deepStrictEqual(await c.page.evaluate(() => Array.from(document.querySelectorAll('.lit'), (n) => n.textContent)), [],
      'a loaded room lights nothing');
    assert.deepStrictEqual(c.errors, []);
  });
});

'use strict';
// The settings strip, its panels and the rail, driven in headless Chromium with real pointer and
// key events through the stand-in host bridge. Every posted "state" is compared with the page
// state model: exactly the fields the edit should change, nothing else.
const { describe, it, after } = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser, waitFor } = require('./support/console.js');
const { loadScripts } = require('./support/load.js');
const { scriptsThrough } = require('./support/page-order.js');
const { readPng, countNear } = require('./support/png.js');
const { checkRows } = require('./support/table.js');

const model = loadScripts(scriptsThrough('demo-profile.js'));
const P = model.OstrelProfile;
const DEMO = JSON.parse(JSON.stringify(model.OstrelDemoProfile));
const MINUS = '\u2212';

after(closeBrowser);

// A small loaded room: three bands, one per side, a measured left delay, its own baseline.
function room(over) {
  const bands = [
    { freqHz: 40, gainDb: -6, q: 3, stereo: 'stereo', on: true },
    { freqHz: 120, gainDb: -4, q: 2, stereo: 'left', on: true },
    { freqHz: 900, gainDb: 2, q: 1, stereo: 'right', on: true }
  ];
  const s = {
    profileName: 'Test room', correctionPct: 70, delayLeftMs: 0.354, delayRightMs: 0,
    bands, baseline: { bands, correctionPct: 70, delayLeftMs: 0.354, delayRightMs: 0 }
  };
  return JSON.parse(P.toJson(Object.assign(s, over || {})));
}

// The state exactly as the host must receive it after `before` was changed by `changes`.
function expected(before, changes) {
  return JSON.parse(P.toJson(Object.assign(JSON.parse(JSON.stringify(before)), changes)));
}

// Runs fn(c) on the console in a stand-in host with state restored when given and nothing
// posted yet; the console is closed whatever happens, the set-up included.
// withRoom(state, fn) or withRoom(state, opts, fn).
function withRoom(state, opts, fn) {
  if (typeof opts === 'function') return withRoom(state, null, opts);
  return withConsole(Object.assign({ host: true }, opts || {}), async (c) => {
    await c.page.waitForSelector('.strip');
    if (state) await c.hostSend('restore', P.toJson(state));
    await c.clearSent();
    return fn(c);
  });
}

async function posted(c) {
  return (await c.sent('state')).map((t) => JSON.parse(t));
}

async function cells(c) {
  return c.page.$$eval('.scell', (bs) => bs.map((b) => ({
    label: b.querySelector('k').textContent,
    value: b.querySelector('b').textContent,
    unit: b.querySelector('u') ? b.querySelector('u').textContent : null,
    warn: b.classList.contains('warn'),
    open: b.getAttribute('aria-expanded') === 'true'
  })));
}

async function cell(c, label) {
  return (await cells(c)).find((x) => x.label === label);
}

async function openPanel(c, label) {
  await c.page.click('.scell:has(k:text-is("' + label + '"))');
  assert.strictEqual(await c.text('.cellpanelhead'), label);
}

// What the rail and the Amount panel read, in one object.
async function readouts(c) {
  return c.page.evaluate(() => {
    const t = (sel) => { const e = document.querySelector(sel); return e ? e.textContent : null; };
    const foot = document.querySelectorAll('.conrailfoot');
    return {
      note: t('.amountnote'), big: t('.bignum.pct'), headroom: t('.hrread'),
      headroomNote: t('label.crow .k small'),
      roomPct: t('.room.on .roompct'), roomSub: t('.room.on .roomout'),
      foot: foot.length ? [...foot[foot.length - 1].childNodes].map((n) => (n.nodeName === 'BR' ? '\n' : n.textContent)).join('') : null
    };
  });
}

// A range input's geometry, so a test can aim the pointer at a value exactly as the page maps
// positions to values (thumb centre travelling over the width less one thumb).
async function sliderAt(c, label) {
  const loc = c.page.locator('input[type=range][aria-label="' + label + '"]');
  await loc.scrollIntoViewIfNeeded();
  const box = await loc.boundingBox();
  const o = await loc.evaluate((i) => ({ min: +i.min, max: +i.max, w: i.offsetWidth }));
  const y = box.y + box.height / 2;
  const x = (v) => box.x + (7 + (o.w - 14) * (v - o.min) / (o.max - o.min)) * box.width / o.w;
  return { loc, x, y };
}

describe('settings strip', () => {
  it('opens Amount first, keeps a clicked cell open, and stays closed after Hide until a cell is clicked', async () => {
    await withRoom(room(), async (c) => {
      assert.deepStrictEqual((await cells(c)).filter((x) => x.open).map((x) => x.label), ['Amount']);
      await c.page.$eval('.cellpanel', (p) => { p.dataset.old = '1'; });
      await openPanel(c, 'Amount');
      assert.strictEqual(await c.page.$('.cellpanel[data-old]'), null, 'clicking the open cell rebuilds the screen');

      await c.page.click('.panelhide');
      assert.strictEqual(await c.page.$('.cellpanel'), null);
      assert.ok((await cells(c)).every((x) => !x.open));
      await c.page.click('#bypassBtn');                          // an edit
      await c.hostSend('restore', P.toJson(room()));             // a rebuild
      assert.strictEqual(await c.page.$('.cellpanel'), null, 'Hide survives edits and rebuilds');

      // The underline is put back where it ended (Amount) and then sent to the new cell.
      await c.page.evaluate(() => {
        window.__bar = [];
        // Each record's old value is the style before that change, so the records and the final
        // style give every transform the bar went through, in order.
        new MutationObserver((ms) => ms.forEach((m) => {
          if (!m.target.classList.contains('stripbar')) return;
          window.__bar.push(m.oldValue || '');
        })).observe(document.getElementById('app'),
          { attributes: true, subtree: true, attributeFilter: ['style'], attributeOldValue: true });
      });
      const left = (n) => c.page.$eval('.scell:nth-child(' + n + ')', (b) =>
        Math.round(b.getBoundingClientRect().left - b.parentNode.getBoundingClientRect().left));
      const amountX = await left(1);
      await openPanel(c, 'Phase');
      const phaseX = await left(2);
      const moves = await waitFor(() => c.page.evaluate(() => {
        const seen = [];
        const bar = document.querySelector('.stripbar');
        window.__bar.concat([bar.getAttribute('style') || '']).forEach((style) => {
          const m = /translateX\([^)]*\)/.exec(style);
          if (m && seen[seen.length - 1] !== m[0]) seen.push(m[0]);
        });
        return seen.length >= 2 ? seen : null;
      }), 'the underline to move');
      assert.deepStrictEqual(moves, ['translateX(' + amountX + 'px)', 'translateX(' + phaseX + 'px)']);
      assert.deepStrictEqual(await posted(c), [expected(room(), { bypass: true })]);
    });
  });

  it('shows the cells, notes and rail entries of a state as it is built', async () => {
    const cases = [
      { name: 'bypassed', state: { bypass: true },
        cells: { Amount: ['Bypassed', null, true] },
        read: { note: 'bypassed', headroom: 'bypassed', headroomNote: 'this correction only cuts',
          roomSub: '3 filters \u00b7 bypassed', foot: '3 filters fitted\nbypassed' } },
      { name: 'minimum phase, no delay', state: { delayLeftMs: 0 },
        cells: { Phase: ['Minimum', '0.31 ms', false], 'Speaker timing': ['0.00 / 0.00', 'ms', false] } },
      { name: 'linear phase at medium', state: { phaseMode: 'linear', delayLeftMs: 0 },
        cells: { Phase: ['Linear', '192 ms', false] } },
      { name: 'delays and trim', state: { delayLeftMs: 0.354, delayRightMs: 12.5, outputDb: -3 },
        cells: { 'Speaker timing': ['0.35 / 12.50', 'ms', false], Output: [MINUS + '3.0', 'dB', false] } },
      { name: 'one band switched off', state: { correctionPct: 100 },
        edit: (s) => { s.bands[1].on = false; },
        cells: { Amount: ['100', '%', false], Filters: ['2', 'of 3', false] },
        read: { note: 'the full measured correction', roomSub: '3 filters', foot: '3 filters fitted\n2 in force at 100%' } },
      { name: 'safe headroom off', state: { safeHeadroom: false },
        read: { headroom: 'off', headroomNote: 'a boost can clip' } },
      { name: 'a boost to attenuate for', state: {},
        read: { headroom: MINUS + '1.40 dB', headroomNote: 'attenuating so nothing can clip' } }
    ];
    await withRoom(room(), async (c) => {
      for (const k of cases) {
        const s = room(k.state);
        if (k.edit) k.edit(s);
        await c.hostSend('restore', P.toJson(s));
        for (const [label, [value, unit, warn]] of Object.entries(k.cells || {})) {
          const got = await cell(c, label);
          assert.deepStrictEqual([got.value, got.unit, got.warn], [value, unit, warn], k.name + ': cell ' + label);
        }
        const r = await readouts(c);
        for (const [key, want] of Object.entries(k.read || {})) assert.strictEqual(r[key], want, k.name + ': ' + key);
      }
    });
  });

  it('follows every change from the host at once, without a rebuild and without posting', async () => {
    await withRoom(room(), async (c) => {
      await c.page.$eval('.strip', (s) => { s.dataset.old = '1'; });
      const notes = [[0, 'nothing applied'], [39, 'a light touch'], [40, 'the usual working range'],
        [85, 'the usual working range'], [86, 'almost all of it'], [99, 'almost all of it'],
        [100, 'the full measured correction']];
      for (const [pct, note] of notes) {
        await c.hostSend('params', { correctionPct: pct, delayLeftMs: 1.5, delayRightMs: 0, outputDb: 2, bypass: false });
        const r = await readouts(c);
        assert.deepStrictEqual([r.note, r.big, r.roomPct, (await cell(c, 'Amount')).value], [note, pct + '%', pct + '%', String(pct)], 'amount ' + pct);
      }
      assert.strictEqual((await cell(c, 'Speaker timing')).value, '1.50 / 0.00');
      assert.strictEqual((await cell(c, 'Output')).value, '+2.0');
      assert.strictEqual(await c.page.$eval('input[aria-label="How much of the room to undo"]', (i) => i.value), '100');

      await c.hostSend('params', { correctionPct: 50, bypass: true });
      assert.deepStrictEqual(await cell(c, 'Amount'), { label: 'Amount', value: 'Bypassed', unit: null, warn: true, open: true });
      assert.strictEqual((await readouts(c)).roomSub, '3 filters \u00b7 bypassed');
      await c.hostSend('params', { correctionPct: 50, bypass: false });
      assert.deepStrictEqual([(await cell(c, 'Amount')).unit, (await cell(c, 'Amount')).warn], ['%', false]);
      assert.ok(await c.page.$('.strip[data-old]'), 'the strip was not rebuilt');
      assert.deepStrictEqual(await c.sent('state'), []);
    });
  });
});

describe('Amount panel', () => {
  for (const view of [{ width: 1120, height: 860, ui: '1' }, { width: 720, height: 520, ui: '0.75' }]) {
  it('drags 65 to 80 at UI scale ' + view.ui + ' with every readout following, each post changing only the amount; double-click returns to the baseline', async () => {
    const start = room({ correctionPct: 65 });
    await withRoom(start, { viewport: { width: view.width, height: view.height } }, async (c) => {
      assert.strictEqual(await c.page.evaluate(() => document.documentElement.style.getPropertyValue('--ui')), view.ui);
      const s = await sliderAt(c, 'How much of the room to undo');
      await c.page.mouse.move(s.x(65), s.y);
      await c.page.mouse.down();
      await c.page.mouse.move(s.x(80), s.y, { steps: 5 });
      const mid = await readouts(c);
      assert.deepStrictEqual([mid.big, mid.note, mid.foot], ['80%', 'the usual working range', '3 filters fitted\n3 in force at 80%']);
      await c.page.mouse.up();
      const list = await posted(c);
      assert.ok(list.length >= 1);
      const values = list.map((p) => p.correctionPct);
      assert.strictEqual(values[values.length - 1], 80);
      assert.strictEqual(new Set(values).size, values.length, 'no value posted twice: ' + values);
      list.forEach((p) => assert.deepStrictEqual(p, expected(start, { correctionPct: p.correctionPct })));

      await c.clearSent();
      await s.loc.dblclick({ position: { x: (await s.loc.boundingBox()).width * 0.8, y: 5 } });
      const after = await posted(c);
      assert.deepStrictEqual(after[after.length - 1], expected(start, { correctionPct: 70 }));
      assert.strictEqual((await readouts(c)).big, '70%');
    });
  });
  }

  it('steps with the keyboard, and from a value the host sent meanwhile', async () => {
    const start = room({ correctionPct: 65 });
    await withRoom(start, async (c) => {
      const slider = c.page.locator('input[aria-label="How much of the room to undo"]');
      await slider.focus();
      await c.page.keyboard.press('ArrowRight');
      await c.page.keyboard.press('ArrowRight');
      assert.deepStrictEqual(await posted(c), [expected(start, { correctionPct: 66 }), expected(start, { correctionPct: 67 })]);
      await c.clearSent();
      await c.hostSend('params', { correctionPct: 30, delayLeftMs: 0.354, delayRightMs: 0, outputDb: 0, bypass: false });
      assert.deepStrictEqual([await slider.inputValue(), (await readouts(c)).big], ['30', '30%']);
      await c.page.keyboard.press('ArrowRight');
      assert.deepStrictEqual(await posted(c), [expected(start, { correctionPct: 31 })]);
    });
  });

  it('a slider held by the pointer ignores the host; released, it follows the host and steps from there', async () => {
    // host: the params message (the other host values as the room holds them); shows: the
    // slider while held and after release; step: the value ArrowRight posts after release.
    const start = room({ correctionPct: 65, outputDb: -1 });
    const params = (over) => Object.assign({ correctionPct: 65, delayLeftMs: 0.354, delayRightMs: 0, outputDb: -1, bypass: false }, over);
    const cases = [
      { panel: 'Amount', label: 'How much of the room to undo', from: 65, to: 80, key: 'correctionPct', host: params({ correctionPct: 30 }), held: '80', shows: '30', step: 31 },
      { panel: 'Output', label: 'Trim', from: -1, to: 3, key: 'outputDb', host: params({ outputDb: -6 }), held: '3', shows: '-6', step: -5.9 }
    ];
    const rows = [];
    for (const k of cases) {
      await withRoom(start, async (c) => {
        if (k.panel !== 'Amount') await openPanel(c, k.panel);
        const s = await sliderAt(c, k.label);
        await c.page.mouse.move(s.x(k.from), s.y);
        await c.page.mouse.down();
        await c.page.mouse.move(s.x(k.to), s.y, { steps: 5 });
        await c.hostSend('params', k.host);
        rows.push({ name: k.label + ': held', input: k.host, expected: k.held, actual: await s.loc.inputValue() });
        await c.page.mouse.up();
        await c.clearSent();
        await c.hostSend('params', k.host);
        rows.push({ name: k.label + ': released', input: k.host, expected: k.shows, actual: await s.loc.inputValue() });
        await c.page.keyboard.press('ArrowRight');
        rows.push({ name: k.label + ': ArrowRight posts', input: k.host, expected: [k.step], actual: (await posted(c)).map((p) => p[k.key]) });
      });
    }
    checkRows(rows);
  });

  it('Safe headroom flips from anywhere on its row and posts only that switch', async () => {
    await withRoom(room(), async (c) => {
      await c.page.click('label.crow .k');
      assert.deepStrictEqual(await posted(c), [expected(room(), { safeHeadroom: false })]);
      assert.strictEqual((await readouts(c)).headroom, 'off');
    });
  });
});

describe('slider that loses its pointer', () => {
  const losses = [
    { name: 'the window loses focus', lose: (c) => c.page.evaluate(() => window.dispatchEvent(new Event('blur'))) },
    // Leaving the window to the left ends the drag at the track's start, where the pointer left.
    { name: 'the pointer leaves the window', ends: 0, lose: (c, s) => c.page.mouse.move(-20, s.y) },
    { name: 'the button is released where the page cannot see it', lose: async (c, s) => {
      const cdp = await c.context.newCDPSession(c.page);
      await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: s.x(85), y: s.y, button: 'none', buttons: 0 });
    } },
    { name: 'the capture is lost', lose: (c) => c.page.evaluate(() => {
      const i = document.querySelector('input[aria-label="How much of the room to undo"]');
      i.dispatchEvent(new PointerEvent('lostpointercapture', { pointerId: 1 }));
    }) }
  ];
  for (const k of losses) {
    it('ends the drag cleanly when ' + k.name, async () => {
      const start = room({ correctionPct: 65 });
      await withRoom(start, async (c) => {
        const s = await sliderAt(c, 'How much of the room to undo');
        await c.page.mouse.move(s.x(65), s.y);
        await c.page.mouse.down();
        await c.page.mouse.move(s.x(72), s.y, { steps: 3 });
        await k.lose(c, s);
        await c.page.mouse.move(s.x(90), s.y, { steps: 3 });
        await c.page.mouse.up();
        await c.page.mouse.move(s.x(20), s.y, { steps: 3 });
        const ends = k.ends === undefined ? 72 : k.ends;
        const values = (await posted(c)).map((p) => p.correctionPct);
        assert.strictEqual(values[values.length - 1], ends, 'posted ' + values);
        assert.strictEqual(values.filter((v) => v === ends).length, 1, 'the last value posted once: ' + values);
        assert.strictEqual((await readouts(c)).big, ends + '%');
        // Not stuck: the next press drags again.
        await c.page.mouse.move(s.x(72), s.y);
        await c.page.mouse.down();
        await c.page.mouse.move(s.x(60), s.y, { steps: 3 });
        await c.page.mouse.up();
        assert.strictEqual((await c.lastState()).correctionPct, 60);
      });
    });
  }

  it('ends a touch drag when a second finger lands, and that finger starts nothing', async () => {
    await withRoom(room({ correctionPct: 65 }), async (c) => {
      const s = await sliderAt(c, 'How much of the room to undo');
      const cdp = await c.context.newCDPSession(c.page);
      const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
      await touch('touchStart', [{ x: s.x(65), y: s.y, id: 1 }]);
      await touch('touchMove', [{ x: s.x(50), y: s.y, id: 1 }]);
      await touch('touchStart', [{ x: s.x(50), y: s.y, id: 1 }, { x: s.x(90), y: s.y, id: 2 }]);
      await touch('touchMove', [{ x: s.x(30), y: s.y, id: 1 }, { x: s.x(95), y: s.y, id: 2 }]);
      await touch('touchEnd', []);
      const values = (await posted(c)).map((p) => p.correctionPct);
      assert.deepStrictEqual(values, [50]);
      assert.strictEqual((await readouts(c)).big, '50%');
    });
  });
});

describe('Phase panel', () => {
  it('adds and removes the Resolution row, posts each new choice once and nothing for the chosen one', async () => {
    const start = room();
    await withRoom(start, async (c) => {
      await openPanel(c, 'Phase');
      await c.page.click('.segbtn:text-is("Minimum")');
      assert.deepStrictEqual(await posted(c), []);
      await c.page.click('.segbtn:text-is("Linear")');
      assert.ok(await c.page.$('.crow.sub .segbtn:text-is("Normal").on'));
      assert.strictEqual(await c.text('.bignum.lat'), '193ms'); // 0.354 ms of delay, 15 samples, 8192 + 1024 of FIR
      await c.page.click('.segbtn:text-is("Linear")');
      await c.page.click('.segbtn:text-is("Long")');
      await c.page.click('.segbtn:text-is("Long")');
      await c.page.click('.segbtn:text-is("Minimum")');
      assert.strictEqual(await c.page.$('.crow.sub'), null);
      assert.deepStrictEqual(await posted(c), [
        expected(start, { phaseMode: 'linear' }),
        expected(start, { phaseMode: 'linear', firQuality: 'high' }),
        expected(start, { phaseMode: 'minimum', firQuality: 'high' })
      ]);
    });
  });

  it('warns when the resolution is too coarse for the narrowest filter in force', async () => {
    const warning = 'Too short for your narrowest filter (13.3 Hz) \u2014 it will come out wider and shallower than the curve shows.';
    const cases = [
      { name: 'linear, low, 40 Hz at Q 3', state: { phaseMode: 'linear', firQuality: 'low' }, q: 3, want: warning },
      { name: 'linear, low, 40 Hz at Q 2', state: { phaseMode: 'linear', firQuality: 'low' }, q: 2, want: null },
      { name: 'linear, medium, 40 Hz at Q 3', state: { phaseMode: 'linear', firQuality: 'medium' }, q: 3, want: null },
      { name: 'minimum phase', state: { phaseMode: 'minimum', firQuality: 'low' }, q: 3, want: null },
      { name: 'bypassed', state: { phaseMode: 'linear', firQuality: 'low', bypass: true }, q: 3, want: null }
    ];
    await withRoom(room(), async (c) => {
      await openPanel(c, 'Phase');
      for (const k of cases) {
        const s = room(Object.assign({ correctionPct: 100 }, k.state));
        s.bands = [Object.assign(s.bands[0], { freqHz: 40, q: k.q })];
        await c.hostSend('restore', P.toJson(s));
        const box = await c.page.$eval('.warnbox.slim', (w) => (w.style.display === 'none' ? null : w.textContent));
        assert.strictEqual(box, k.want, k.name);
      }
    });
  });
});

describe('Speaker timing panel', () => {
  it('shows the travel, keeps a typed 12 ms past the slider travel, and the slider sets at most 5 ms', async () => {
    const start = room();
    await withRoom(start, async (c) => {
      await openPanel(c, 'Speaker timing');
      assert.deepStrictEqual(await c.page.$$eval('.cellpanel .crow .k small', (e) => e.map((x) => x.textContent)),
        ['121.4 mm of speaker travel', '0 mm of speaker travel']);
      const field = c.page.locator('input.numfield[aria-label="Left speaker delay"]');
      await field.fill('12');
      await field.press('Enter');
      assert.deepStrictEqual(await posted(c), [expected(start, { delayLeftMs: 12 })]);
      assert.strictEqual(await field.inputValue(), '12.000');
      const s = await sliderAt(c, 'Left speaker delay');
      assert.strictEqual(await s.loc.inputValue(), '5');
      assert.strictEqual((await cell(c, 'Speaker timing')).value, '12.00 / 0.00');

      await c.clearSent();
      await c.page.mouse.move(s.x(5), s.y);
      await c.page.mouse.down();
      await c.page.mouse.move(s.x(4.5), s.y, { steps: 3 });
      await c.page.mouse.move(s.x(6) + 40, s.y, { steps: 3 });
      await c.page.mouse.up();
      const list = await posted(c);
      assert.ok(list.length >= 1);
      list.forEach((p) => {
        assert.ok(p.delayLeftMs <= 5, 'slider gave ' + p.delayLeftMs);
        assert.deepStrictEqual(p, expected(start, { delayLeftMs: p.delayLeftMs }));
      });
      assert.strictEqual(await field.inputValue(), '5.000');

      await c.clearSent();
      await s.loc.dblclick({ position: { x: 30, y: 5 } });
      const back = await posted(c);
      assert.deepStrictEqual(back[back.length - 1], expected(start, { delayLeftMs: 0.354 }));
      assert.strictEqual(await field.inputValue(), '0.354');
    });
  });
});

describe('Output panel', () => {
  it('commits the typed trim rounded, double-click returns to 0 dB, and the window size posts nothing', async () => {
    const start = room();
    await withRoom(start, async (c) => {
      await openPanel(c, 'Output');
      const field = c.page.locator('input.numfield[aria-label="Trim"]');
      await field.fill('-3.46');
      await field.press('Enter');
      assert.deepStrictEqual(await posted(c), [expected(start, { outputDb: -3.5 })]);
      assert.strictEqual((await cell(c, 'Output')).value, MINUS + '3.5');
      await c.clearSent();
      await c.page.locator('input[type=range][aria-label="Trim"]').dblclick({ position: { x: 10, y: 5 } });
      const back = await posted(c);
      assert.deepStrictEqual(back[back.length - 1], expected(start, { outputDb: 0 }));

      await c.clearSent();
      for (const [label, ui] of [['150%', '1.5'], ['Fit', '1']]) {
        await c.page.click('.segbtn:text-is("' + label + '")');
        assert.strictEqual(await c.page.evaluate(() => document.documentElement.style.getPropertyValue('--ui')), ui);
        assert.ok(await c.page.$('.segbtn.on:text-is("' + label + '")'));
      }
      assert.deepStrictEqual(await c.sent('state'), [], 'window size never reaches the host');
      assert.strictEqual(await c.page.$eval('.utilrow', (r) => r.children.length), 0, 'no noise inside a host');
    });
  });

  it('offers the preview noises outside a host, the playing one marked, with a Stop', async () => {
    await withConsole({ host: false }, async (c) => {
      await c.page.waitForSelector('.strip');
      await openPanel(c, 'Output');
      const buttons = () => c.page.$$eval('.utilrow button', (bs) => bs.map((b) => b.textContent + (b.classList.contains('sel') ? ' [sel]' : '')));
      assert.deepStrictEqual(await buttons(), ['\u25b6 Pink noise', '\u25b6 Brown noise']);
      await c.page.click('.utilrow button:has-text("Brown noise")');
      assert.deepStrictEqual(await buttons(), ['\u25b6 Pink noise', '\u23f9 Brown noise [sel]', '\u23f9 Stop']);
      await c.page.click('.utilrow button:has-text("Stop")');
      assert.deepStrictEqual(await buttons(), ['\u25b6 Pink noise', '\u25b6 Brown noise']);
    });
  });
});

describe('rail', () => {
  it('shows a failed load above the lit load button, and the note when there are no other rooms', async () => {
    await withRoom(null, async (c) => {
      await c.dropFile({ name: 'notes.json', text: 'not json at all' });
      // The file is read asynchronously: wait for the rebuilt rail before looking at it.
      await c.page.waitForSelector('.conrail .warnbox');
      const rail = await c.page.$eval('.conrail', (r) => [...r.children].map((e) =>
        e.className + (e.classList.contains('beacon') ? ':' + e.textContent : '')));
      const err = rail.indexOf('warnbox');
      assert.ok(err > 0 && rail[err + 1] === 'beacon block lit:Load a room profile', rail.join(' | '));
      const message = P.readProfile('not json at all', { name: 'notes' }).error;
      assert.ok(message);
      assert.strictEqual(await c.text('.conrail .warnbox'), message);
      assert.ok((await c.text('.conrail')).includes('No other rooms yet. Export a map as JSON from the measuring app and drop it on this window.'));
      assert.deepStrictEqual(await c.sent('state'), []);
    });
  });

  it('lists saved rooms once each, in code-unit order, as text, and loads one on click', async () => {
    const unnamed = Object.assign({}, DEMO, { name: '' });
    const saved = { Zed: unnamed, 'Test room': unnamed, '<img src=x onerror="window.__hit=1">': unnamed, Alpha: unnamed };
    await withRoom(room({ profileName: 'Test room' }), { storage: { 'ostrel.profiles.v1': JSON.stringify(saved) } }, async (c) => {
      const names = await c.page.$$eval('.conrail .room .roomname', (e) => e.map((x) => x.textContent));
      assert.deepStrictEqual(names, ['Test room', '<img src=x onerror="window.__hit=1">', 'Alpha', 'Zed']);
      assert.strictEqual(await c.page.$('.conrail img'), null);
      assert.strictEqual(await c.page.$$eval('.room:not(.on) .roomout', (e) => e.every((x) => x.textContent === 'measured in this browser')), true);
      assert.ok(!(await c.text('.conrail')).includes('No other rooms yet'));
      await c.page.click('.room:has-text("Alpha")');
      assert.strictEqual((await c.lastState()).profileName, 'Alpha');
      assert.strictEqual(await c.page.$eval('.room.on .roomname', (e) => e.textContent), 'Alpha');
    });
  });

  it('sets a room name from outside as text', async () => {
    const name = '<b>Studio</b> & "Booth"';
    await withRoom(room({ profileName: name }), async (c) => {
      assert.strictEqual(await c.page.$eval('.room.on .roomname', (e) => e.textContent), name);
      assert.strictEqual(await c.page.$('.conrail b'), null);
    });
  });

  it('Reset posts the room back at its baseline; Unload posts the default state with the default host values', async () => {
    const start = room({ correctionPct: 40, delayLeftMs: 2, outputDb: -6, bypass: true });
    await withRoom(start, async (c) => {
      await c.page.click('.conrailacts button:has-text("Reset to the profile")');
      assert.deepStrictEqual(await posted(c), [expected(start, { correctionPct: 70, delayLeftMs: 0.354 })]);
      await c.clearSent();
      await c.page.click('.conrailacts button:has-text("Unload this room")');
      const list = await posted(c);
      assert.deepStrictEqual(list, [JSON.parse(P.toJson(P.defaultState()))]);
      assert.deepStrictEqual([list[0].correctionPct, list[0].delayLeftMs, list[0].delayRightMs, list[0].outputDb, list[0].bypass, list[0].bands],
        [65, 0, 0, 0, false, []]);
      assert.strictEqual(await c.page.$('.room.on'), null);
      assert.ok(await c.page.$('.conrail .beacon.lit .primary'));
    });
  });
});

describe('screenshots', () => {
  // Artefacts under test-results/, to be looked at; each shot is also read back for one fact it
  // must show (what), measured by fact and judged by holds, so a shot of the wrong screen fails.
  const ACCENT = [0xdc, 0x4b, 0x2e];
  const ALERT = [0x1a, 0x18, 0x15];
  // The share of box b's pixels in colour rgb.
  const share = (shot, b, rgb) => countNear(shot, b, rgb, 24) / ((Math.floor(b.right) - Math.ceil(b.left)) * (Math.floor(b.bottom) - Math.ceil(b.top)));
  const shots = [
    { name: 'strip-band-selected', viewport: { width: 1120, height: 860 },
      act: async (c) => {
        await openPanel(c, 'Filters');
        await c.page.click('.bandtable tbody tr:nth-child(3) td.filter');
        await openPanel(c, 'Amount');
      },
      what: 'the chosen band in the band bar, its Q knob with the accent arc',
      fact: async (c, shot) => share(shot, await c.box('.bandbar .knob3[aria-label="Q"]'), ACCENT),
      holds: (v) => v > 0.04 },
    { name: 'strip-band-table', viewport: { width: 1120, height: 860 }, act: (c) => openPanel(c, 'Filters'),
      what: 'the open table, the first band\'s switch on in the accent',
      fact: async (c, shot) => share(shot, await c.box('.bandtable tbody tr:first-child .rowbtn'), ACCENT),
      holds: (v) => v > 0.3 },
    { name: 'strip-bypassed', viewport: { width: 1120, height: 860 }, act: (c) => c.page.click('#bypassBtn'),
      what: 'the pressed Bypass button filled dark, inside its rounded corners',
      fact: async (c, shot) => {
        const b = await c.box('#bypassBtn');
        return shot.pixel(b.left + 4, b.top + b.height / 2).slice(0, 3);
      },
      holds: (p) => p.every((v, i) => Math.abs(v - ALERT[i]) <= 12) },
    { name: 'strip-ui-0.75', viewport: { width: 720, height: 520 }, act: async () => {},
      what: 'the whole console in the small window: the safe-headroom box at the strip\'s foot, ticked in the accent',
      fact: async (c, shot) => share(shot, await c.box('.crow:has-text("Safe headroom") input[type="checkbox"]'), ACCENT),
      holds: (v) => v > 0.3 }
  ];
  for (const k of shots) {
    it('takes ' + k.name + ' with the demo room', async () => {
      await withConsole({ host: true, viewport: k.viewport }, async (c) => {
        await c.page.click('.conrail button:text-is("Try the demo room")');
        await c.page.waitForSelector('.room.on');
        await k.act(c);
        // Let the finite transitions (underline, drain) settle; the beacon's sweep never ends.
        await c.page.evaluate(() => new Promise(requestAnimationFrame));
        await c.page.evaluate(() => Promise.all(document.getAnimations()
          .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity)
          .map((a) => a.finished.catch(() => null))));
        const shot = readPng(await c.screenshot(k.name));
        const seen = await k.fact(c, shot);
        assert.ok(k.holds(seen), k.name + ' shows ' + k.what + '; measured ' + JSON.stringify(seen));
        assert.deepStrictEqual(c.errors, []);
      });
    });
  }
});

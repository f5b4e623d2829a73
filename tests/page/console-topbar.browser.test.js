'use strict';
// The top bar's geometry at every UI scale choice in the narrowest windows, the family's base
// button fill on the console, and screenshots of the top bar at 100 %, 125 % and 150 %.
const test = require('node:test');
const { withConsole, closeBrowser, waitFor } = require('./support/console.js');
const { checkRows } = require('./support/table.js');

test.after(closeBrowser);

// A long room name, so the chip asks for all of its 560 px, and bypass on, so the button reads
// "Bypassed" (its longer text, on a solid fill).
const ROOM = {
  version: 1, profileName: 'A listening room with a name far too long for any top bar to show whole',
  bypass: true, correctionPct: 65, delayLeftMs: 0, delayRightMs: 0, outputDb: 0, phaseMode: 'minimum',
  firQuality: 'medium', safeHeadroom: true,
  bands: [{ id: 'b0', freqHz: 96, gainDb: -3, q: 2, type: 'bell', stereo: 'stereo', on: true }]
};

// The window's smallest size (the editor's limit), the narrowest that still shows the profile
// chip (above 900 px) and the two sizes the fault was seen at.
const WINDOWS = [
  { width: 720, height: 520 },
  { width: 901, height: 700 },
  { width: 960, height: 700 },
  { width: 1120, height: 860 }
];
const SCALES = ['fit', '1', '1.25', '1.5'];

// The top bar's parts in viewport pixels, and whether the brand and button groups were cut.
function topbarView() {
  const r = (sel) => {
    const n = document.querySelector(sel);
    if (!n || getComputedStyle(n).display === 'none') return null;
    const b = n.getBoundingClientRect();
    return { l: b.left, r: b.right, t: b.top, b: b.bottom };
  };
  const groups = document.querySelectorAll('.topbar > .row');
  return {
    vw: window.innerWidth,
    bar: r('.topbar'),
    brand: r('.topbar .brand'),
    wordmark: r('.topbar .wordmark'),
    chip: r('#profileChip'),
    chipLabel: r('#profileChip k'),
    load: r('#loadBtn'),
    bypass: r('#bypassBtn'),
    cut: Array.from(groups, (g) => g.scrollWidth > g.clientWidth + 0.5),
    text: document.getElementById('bypassBtn').textContent
  };
}

// Every fault of the layout as a sentence; none for a good one. Half a pixel of slack for rounding.
function faults(v) {
  const out = [];
  const e = 0.5;
  if (v.cut.some(Boolean)) out.push('a group is narrower than its content');
  if (v.wordmark.r > (v.chip ? v.chip.l : v.load.l) + e) out.push('the word mark runs into what follows it');
  if (v.chip && v.chipLabel.l < v.wordmark.r - e) out.push('"PROFILE" overlaps the word mark');
  if (v.chip && v.chip.r > v.load.l + e) out.push('the chip runs under "Load profile"');
  if (v.load.r > v.bypass.l + e) out.push('"Load profile" overlaps Bypass');
  if (v.bypass.r > v.vw + e) out.push('Bypass ends past the window (' + v.bypass.r + ' > ' + v.vw + ')');
  if (v.bypass.r > v.bar.r + e || v.brand.l < v.bar.l - e) out.push('an item lies outside the top bar');
  if (v.bypass.b > v.bar.b + e || v.bypass.t < v.bar.t - e) out.push('Bypass is taller than the bar');
  return out;
}

test('the top bar keeps the brand and both buttons whole at every UI scale; only the chip gives way', async () => {
  const rows = [];
  for (const scale of SCALES) {
    await withConsole({ host: true, probe: true, storage: { 'ostrel.plugin.ui.v1': scale }, viewport: WINDOWS[0] }, async (c) => {
      await c.hostSend('restore', JSON.stringify(ROOM));
      await waitFor(async () => (await c.text('#bypassBtn')) === 'Bypassed', 'the bypassed room');
      for (const w of WINDOWS) {
        await c.page.setViewportSize(w);
        await c.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const v = await c.page.evaluate(topbarView);
        rows.push({ name: 'scale ' + scale + ' in ' + w.width + ' x ' + w.height, input: { scale, w }, expected: [], actual: faults(v) });
        if (w.width === 901 && scale !== 'fit') await c.screenshot('console-topbar-' + Math.round(Number(scale) * 100) + '-901x700');
        if (w.width === 720 && scale !== 'fit') await c.screenshot('console-topbar-' + Math.round(Number(scale) * 100) + '-720x520');
      }
      rows.push({ name: 'scale ' + scale + ': page errors', input: scale, expected: [], actual: c.errors });
    });
  }
  checkRows(rows);
});

test('the family\'s base button is white on the console', async () => {
  // The browser preview's noise buttons are base buttons (no component class of their own).
  await withConsole({ probe: true, storage: { 'ostrel.plugin.v1': JSON.stringify(Object.assign({}, ROOM, { bypass: false })) } }, async (c) => {
    await c.page.click('.scell:has-text("Output")');
    await c.page.waitForSelector('.utilrow button');
    const fills = await c.page.$$eval('.utilrow button:not(.warm)', (list) => list.map((b) => [b.textContent, getComputedStyle(b).backgroundColor]));
    checkRows(fills.map(([name, fill]) => ({ name, input: name, expected: 'rgb(255, 255, 255)', actual: fill })));
    if (!fills.length) throw new Error('no base buttons found');
  });
});

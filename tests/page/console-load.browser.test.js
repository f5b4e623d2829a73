'use strict';
// Loading a room into the console in a host: by the picker, by a drop, the demo; the naming rule,
// what carries over, the selection, and the files that are refused.
const test = require('node:test');
const assert = require('node:assert');
const { withConsole, closeBrowser } = require('./support/console.js');
const { table } = require('./support/table.js');

test.after(closeBrowser);

// A measured session in the measuring application's shape: four room modes, one filter each.
function session(name, modes) {
  const match = (modes || [45, 63, 96, 172]).map((f, i) => ({
    freqHz: f, lowHz: f * 0.95, highHz: f * 1.05, q: 4 + i * 0.3, boostDbL: 6 - i, boostDbR: 6 - i
  }));
  const s = { createdAt: '2026-06-01T12:00:00.000Z', strength: 0.7, allowBoosts: false, match };
  if (name !== undefined) s.name = name;
  return JSON.stringify(s);
}

const ROOM = {
  version: 1, profileName: 'Old room', bypass: true, correctionPct: 90, delayLeftMs: 0, delayRightMs: 0,
  outputDb: -3, phaseMode: 'linear', firQuality: 'high', safeHeadroom: false,
  bands: [45, 63, 96].map((f, i) => ({ id: 'b' + i, freqHz: f, gainDb: -5, q: 4, type: 'bell', stereo: 'stereo', on: true }))
};

// The state the page's own model makes of a file's text, for comparison with what was posted.
async function expectedState(c, text, name) {
  return c.page.evaluate(({ text, name }) => {
    const P = window.OstrelProfile;
    return JSON.parse(P.toJson(P.stateForProfile(P.readProfile(text, { name }).profile)));
  }, { text, name });
}

async function posted(c) {
  return (await c.sent('state')).map((t) => JSON.parse(t));
}

async function railWarning(c) {
  return c.page.evaluate(() => Array.from(document.querySelectorAll('#app .conrail .warnbox'), (n) => n.textContent));
}

test('the picker and a drop each post exactly one "state" with the room\'s bands', async () => {
  const text = session('Untitled room');
  const ways = {
    picker: (c) => c.chooseFile(() => c.page.click('#loadBtn'), { name: 'Living Room.JSON', text }),
    drop: (c) => c.dropFile({ name: 'Living Room.JSON', text })
  };
  for (const way of Object.keys(ways)) {
    await withConsole({ host: true }, async (c) => {
      await ways[way](c);
      await c.page.waitForFunction(() => document.getElementById('profileName').textContent !== 'No room loaded');
      const want = await expectedState(c, text, 'Living Room');
      const got = await posted(c);
      assert.strictEqual(got.length, 1, way + ': one state');
      assert.ok(want.bands.length >= 4, 'the fixture makes a room of filters');
      assert.deepStrictEqual(got[0].bands, want.bands, way + ': the posted bands');
      assert.deepStrictEqual([got[0].profileName, await c.text('#profileName')], ['Living Room', 'Living Room'], way);
      assert.strictEqual(await c.page.$('.dropveil'), null, way + ': no overlay left behind');
      assert.deepStrictEqual(c.errors, []);
    });
  }
});

test('a room is named by itself, else by its file, else "Untitled room"; the demo keeps its own name', async () => {
  const cases = [
    { name: 'the demo (first, while the rail offers it)', input: { demo: true }, want: 'DEMO' },
    { name: 'untitled profile takes the file name', input: { profile: 'Untitled room', file: 'Living Room.JSON' }, want: 'Living Room' },
    { name: 'nameless profile takes the file name', input: { profile: undefined, file: 'den.json' }, want: 'den' },
    { name: 'empty name takes the file name', input: { profile: '', file: 'Attic.Json' }, want: 'Attic' },
    { name: 'own name wins over the file', input: { profile: 'Studio B', file: 'whatever.json' }, want: 'Studio B' },
    { name: 'only a final .json is cut', input: { profile: undefined, file: 'room.json.bak' }, want: 'room.json.bak' },
    { name: 'no name anywhere', input: { profile: undefined, file: '.json' }, want: 'Untitled room' }
  ];
  await withConsole({ host: true }, async (c) => {
    const demoName = await c.page.evaluate(() => window.OstrelDemoProfile.name);
    const names = [];
    for (const k of cases) {
      const before = (await c.sent('state')).length;
      if (k.input.demo) await c.page.click('text=Try the demo room');
      else await c.dropFile({ name: k.input.file, text: session(k.input.profile) });
      await c.page.waitForFunction((n) => window.__sent.filter((e) => e.name === 'state').length > n, before);
      names.push((await posted(c)).pop().profileName);
    }
    table(cases.map((k) => Object.assign({}, k, { want: k.want === 'DEMO' ? demoName : k.want })),
      (input) => names[cases.findIndex((k) => k.input === input)]);
  });
});

test('choosing the same file twice loads it twice', async () => {
  await withConsole({ host: true }, async (c) => {
    const file = { name: 'Den.json', text: session('Den') };
    for (let i = 1; i <= 2; i++) {
      await c.chooseFile(() => c.page.click('#loadBtn'), file);
      await c.page.waitForFunction((n) => window.__sent.filter((e) => e.name === 'state').length === n, i);
    }
    assert.deepStrictEqual((await posted(c)).map((s) => s.profileName), ['Den', 'Den']);
  });
});

test('a new room keeps the output trim and safe headroom, and comes unbypassed in minimum phase at medium', async () => {
  await withConsole({ host: true }, async (c) => {
    await c.hostSend('restore', JSON.stringify(ROOM));
    await c.dropFile({ name: 'Den.json', text: session('Den') });
    await c.page.waitForFunction(() => window.__sent.some((e) => e.name === 'state'));
    const s = (await posted(c))[0];
    assert.deepStrictEqual(
      { name: s.profileName, bypass: s.bypass, phase: s.phaseMode, fir: s.firQuality, out: s.outputDb, safe: s.safeHeadroom, pct: s.correctionPct },
      { name: 'Den', bypass: false, phase: 'minimum', fir: 'medium', out: -3, safe: false, pct: 70 });
    assert.strictEqual(await c.text('#bypassBtn'), 'Bypass');
  });
});

test('the selection follows the band id into the next room, and is dropped when the id is gone', async () => {
  const cases = [
    { name: 'four filters keep the third selected', input: [45, 63, 96, 172], want: { selected: 'b2', plot: 'b2' } },
    { name: 'two filters drop it', input: [45, 63], want: { selected: null, plot: null } }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true }, async (c) => {
      await c.hostSend('restore', JSON.stringify(ROOM));
      await c.page.evaluate(() => window.__probe.selectBand('b2'));
      assert.strictEqual(await c.page.evaluate(() => window.__probe.selectedBandId()), 'b2');
      await c.dropFile({ name: 'x.json', text: session('Next', k.input) });
      await c.page.waitForFunction(() => window.__sent.some((e) => e.name === 'state'));
      rows.push(await c.page.evaluate(() => ({
        selected: window.__probe.selectedBandId(),
        plot: window.__probe.plotSelected()
      })));
    });
  }
  table(cases, (input) => rows[cases.findIndex((k) => k.input === input)]);
});

test('a long room name shows whole in the window and is posted cut to 120 characters', async () => {
  await withConsole({ host: true }, async (c) => {
    const long = 'Long room '.repeat(20).trim();
    await c.dropFile({ name: 'x.json', text: session(long) });
    await c.page.waitForFunction(() => window.__sent.some((e) => e.name === 'state'));
    assert.strictEqual(await c.text('#profileName'), long);
    assert.strictEqual((await posted(c))[0].profileName, long.slice(0, 120));
  });
});

test('files that are refused: the reason shows in the rail with no room loaded, and nothing changes with one', async () => {
  const cases = [
    { name: 'not JSON', input: { name: 'notes.txt', text: 'hello, room' }, want: 'READER' },
    { name: 'JSON that is no room', input: { name: 'list.json', text: '[1,2,3]' }, want: 'READER_NOT_PROFILE' },
    // Built as zero bytes inside the page, one more than 64 MiB; refused before it is read.
    { name: 'a file over 64 MiB', input: { name: 'huge.json', size: 64 * 1024 * 1024 + 1 }, want: 'That file is larger than 64 MiB and was not read.' }
  ];
  const rows = [];
  for (const k of cases) {
    await withConsole({ host: true, probe: true }, async (c) => {
      await c.dropFile(k.input);
      await c.page.waitForFunction(() => window.__probe.lastError() !== null);
      const empty = { warn: await railWarning(c), posted: (await c.events()).map((e) => e.name), lit: await c.page.evaluate(() => Array.from(document.querySelectorAll('.lit'), (n) => n.textContent)) };
      await c.hostSend('restore', JSON.stringify(ROOM));
      const shot = await c.page.evaluate(() => JSON.stringify(window.__probe.state()));
      await c.page.evaluate(() => window.__probe.clearError());
      await c.dropFile(k.input);
      await c.page.waitForFunction(() => window.__probe.lastError() !== null);
      const loaded = {
        same: shot === await c.page.evaluate(() => JSON.stringify(window.__probe.state())),
        warn: await railWarning(c),
        name: await c.text('#profileName'),
        posted: (await c.events()).map((e) => e.name)
      };
      rows.push({ empty, loaded, error: await c.page.evaluate(() => window.__probe.lastError()) });
    });
  }
  const messages = await withConsole({}, (c) => c.page.evaluate(() => ({
    READER: window.OstrelProfile.readProfile('hello, room').error,
    READER_NOT_PROFILE: window.OstrelProfile.readProfile('[1,2,3]').error
  })));
  table(cases.map((k) => Object.assign({}, k, {
    want: { empty: { warn: [messages[k.want] || k.want], posted: ['ready'], lit: ['Load a room profile'] },
      loaded: { same: true, warn: [], name: 'Old room', posted: ['ready'] } }
  })), (input) => {
    const r = rows[cases.findIndex((k) => k.input === input)];
    return { empty: r.empty, loaded: r.loaded };
  });
});

test('the drop veil follows nested drags, and a drop without a file does nothing', async () => {
  await withConsole({ host: true, probe: true }, async (c) => {
    const drag = (type) => c.page.evaluate((t) => {
      document.body.dispatchEvent(new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
    }, type);
    const veil = () => c.page.evaluate(() => Array.from(document.querySelectorAll('.dropveil'), (n) => n.textContent));
    const steps = [];
    await drag('dragenter'); steps.push(await veil());
    await drag('dragenter'); steps.push(await veil());
    await drag('dragleave'); steps.push(await veil());
    await drag('dragleave'); steps.push(await veil());
    await drag('dragleave'); await drag('dragenter'); steps.push(await veil());
    assert.deepStrictEqual(steps, [['Drop a room profile'], ['Drop a room profile'], ['Drop a room profile'], [],
      ['Drop a room profile']], 'one veil while any drag is inside, and a stray leave does not go below zero');
    const over = await c.page.evaluate(() => {
      const e = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.strictEqual(over, true, 'a drag over the window is accepted');
    await c.dropFile(null);
    assert.deepStrictEqual(await veil(), []);
    assert.deepStrictEqual((await c.events()).map((e) => e.name), ['ready']);
    assert.strictEqual(await c.page.evaluate(() => window.__probe.lastError()), null);
  });
});

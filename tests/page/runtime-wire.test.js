'use strict';
// What the runtime hands to JUCE's bridge: text that crosses it whole. The Linux bridge drops
// any message holding a character beyond ASCII, so the state's JSON goes out ASCII-only and
// still reads back as the same state.
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { scriptsThrough } = require('./support/page-order.js');

const PAGE_ORDER = scriptsThrough('runtime.js');

function bootWithBridge() {
  const posted = [];
  const backend = { emitEvent(name, payload) { posted.push([name, payload]); }, addEventListener() {} };
  const ctx = loadScripts(PAGE_ORDER, { __JUCE__: { backend } });
  return { R: ctx.OstrelRuntime, P: ctx.OstrelProfile, posted };
}

test('"state" JSON text is ASCII-only and parses to the same state, whatever the room is called', () => {
  const names = [
    'Living room',
    'K\u00fcche \u2014 S\u00fcd \u266f',
    'quote " backslash \\ and \u00b7 \u2192 \u2026 \u2212',
    'astral \ud83c\udfb5 note',
    'already escaped \\u00fc stays text'
  ];
  for (const name of names) {
    const { R, P, posted } = bootWithBridge();
    const sent = R.apply({ profileName: name, bands: [{ freqHz: 100, gainDb: -3, q: 2 }] });
    const text = posted[0][1].json;
    assert.match(text, /^[\x00-\x7f]*$/, `wire text for ${JSON.stringify(name)} holds only ASCII`);
    assert.deepStrictEqual(JSON.parse(text), JSON.parse(P.toJson(sent)), `same state for ${JSON.stringify(name)}`);
    assert.strictEqual(JSON.parse(text).profileName, sent.profileName);
  }
});

test('object payloads pass to the bridge unchanged', () => {
  const { R, posted } = bootWithBridge();
  const route = { deviceType: 'K\u00fcche' };
  R.send('route', route);
  assert.strictEqual(posted[0][1], route);
});

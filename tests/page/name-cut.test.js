'use strict';
// Texts the page cuts or posts never hold half a UTF-16 pair: a room name is cut by whole
// characters, a half standing alone becomes U+FFFD, and every text that reaches JUCE's bridge is
// one that its JSON reader takes (it refuses a whole state for one lone half).
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');

const PAGE_ORDER = [
  'ui/js/biquad.js', 'ui/js/iso226.js', 'ui/js/protocol.js', 'ui/js/arrival.js', 'ui/js/eq-fit.js',
  'ui/js/fabfilter-ffp.js', 'ui/js/profile.js', 'plugin/ui/demo-profile.js', 'plugin/ui/runtime.js'
];

const NOTE = '\ud83c\udfb5'; // one character, two UTF-16 units

function boot() {
  const posted = [];
  const backend = { emitEvent(name, payload) { posted.push([name, payload]); }, addEventListener() {} };
  const ctx = loadScripts(PAGE_ORDER, { __JUCE__: { backend } });
  return { R: ctx.OstrelRuntime, P: ctx.OstrelProfile, posted };
}

// True when the text holds a half of a pair without its other half.
function hasLoneHalf(text) {
  return /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(text);
}

// A \uXXXX escape of a half of a pair that is not followed or preceded by its other half.
function hasLoneHalfEscape(jsonText) {
  return /\\ud[89ab][0-9a-f]{2}(?!\\ud[c-f])|(?<!\\ud[89ab][0-9a-f]{2})\\ud[c-f][0-9a-f]{2}/i.test(jsonText);
}

test('the guard cuts texts by whole characters and replaces a lone half by U+FFFD', () => {
  const { P } = boot();
  const cases = [
    { name: 'a pair across the 120th unit is left out whole', key: 'profileName', input: 'a'.repeat(119) + NOTE + 'xyz', want: 'a'.repeat(119) },
    { name: 'a pair ending on the 120th unit stays', key: 'profileName', input: 'a'.repeat(118) + NOTE + 'z', want: 'a'.repeat(118) + NOTE },
    { name: 'a short name with pairs is untouched', key: 'profileName', input: 'K\u00fcche ' + NOTE, want: 'K\u00fcche ' + NOTE },
    { name: 'lone halves inside become U+FFFD', key: 'profileName', input: 'x\ud83cy\udfb5z', want: 'x\ufffdy\ufffdz' },
    { name: 'a lone high half at the very end', key: 'profileName', input: 'end\ud83c', want: 'end\ufffd' },
    { name: 'the measuring time is cut the same way at 40', key: 'profileAt', input: 'b'.repeat(39) + NOTE, want: 'b'.repeat(39) },
  ];
  for (const c of cases) {
    const got = P.sanitizeState({ [c.key]: c.input })[c.key];
    assert.strictEqual(got, c.want, c.name);
    assert.ok(!hasLoneHalf(got), `${c.name}: well-formed`);
  }
});

test('"state" on the wire never carries a lone half, and reads back as the guarded name', () => {
  const names = ['a'.repeat(119) + NOTE, 'a'.repeat(60) + '\udfb5' + 'b', 'lone \ud83c'];
  for (const name of names) {
    const { R, posted } = boot();
    const sent = R.apply({ profileName: name, bands: [] });
    // Inside the plug-in a state goes out as { json, basis }; the JSON text is what is checked.
    const text = posted[0][1].json;
    assert.ok(!hasLoneHalfEscape(text), `no lone half escape in ${text.slice(-40)}`);
    assert.match(text, /^[\x00-\x7f]*$/);
    assert.strictEqual(JSON.parse(text).profileName, sent.profileName);
    assert.ok(!hasLoneHalf(sent.profileName));
  }
});

test('any text payload goes to the bridge with a lone half as U+FFFD and pairs kept', () => {
  const { R, posted } = boot();
  R.send('library', 'a\ud83cb' + NOTE + '\udfb5');
  assert.strictEqual(posted[0][1], 'a\\ufffdb\\ud83c\\udfb5\\ufffd');
});

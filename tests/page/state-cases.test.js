'use strict';
// The page's side of the shared state table: every page state in tests/data/state-cases.json
// must give the reading that the plug-in's parser gives too, so the page never shows one
// correction while the engine runs another.
const test = require('node:test');
const fs = require('node:fs');
const path = require('node:path');
const { loadScripts, ROOT } = require('./support/load.js');
const { checkRows, closeDeep } = require('./support/table.js');

const P = loadScripts(['ui/js/profile.js']).OstrelProfile;
const TABLE = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests', 'data', 'state-cases.json'), 'utf8'));

// What the engine takes from a guarded state: the bands in force and the three page switches.
function readingOf(state) {
  const s = P.sanitizeState(state);
  return {
    bands: s.bands.filter((b) => b.on).map((b) => ({
      freqHz: b.freqHz, gainDb: b.gainDb, q: b.q, type: b.type, sides: b.stereo === 'stereo' ? 'both' : b.stereo
    })),
    safeHeadroom: s.safeHeadroom,
    phaseMode: s.phaseMode,
    firQuality: s.firQuality
  };
}

// Each case as given, and as the page's own JSON text of it reads back (what "state" sends).
const ROADS = [
  ['the page reads every shared state case as the plug-in does', (state) => state],
  ['the page reads its own JSON text of each case the same way', (state) => P.fromJson(P.toJson(state))]
];

for (const [name, road] of ROADS) {
  test(name, () => {
    checkRows(TABLE.cases.map((c) => ({
      name: c.name,
      input: c.state,
      expected: c.reading,
      actual: JSON.parse(JSON.stringify(readingOf(road(JSON.parse(JSON.stringify(c.state))))))
    })), (a, e) => closeDeep(a, e, 1e-9));
  });
}

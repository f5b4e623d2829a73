'use strict';
// Every page script must parse as a plain ES2017 classic script: the web views the plug-in
// runs in are not guaranteed anything newer, and there is no build step to lower syntax.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const acorn = require('acorn');
const { ROOT } = require('./support/load.js');

const DIRS = ['ui/js', 'plugin/ui'];

function pageScripts() {
  const files = [];
  for (const dir of DIRS) {
    const abs = path.join(ROOT, dir);
    if (!fs.existsSync(abs)) continue;
    for (const name of fs.readdirSync(abs).sort()) {
      if (name.endsWith('.js')) files.push(path.join(dir, name));
    }
  }
  return files;
}

test('page scripts exist to check', () => {
  assert.ok(pageScripts().length > 0, 'no page scripts found under ' + DIRS.join(', '));
});

test('every page script parses as an ES2017 classic script', () => {
  const failures = [];
  for (const file of pageScripts()) {
    const text = fs.readFileSync(path.join(ROOT, file), 'utf8');
    try {
      acorn.parse(text, { ecmaVersion: 2017, sourceType: 'script' });
    } catch (e) {
      failures.push(file + ': ' + e.message);
    }
  }
  assert.deepStrictEqual(failures, []);
});

// The parser is the whole check, so make sure it really rejects what the web views cannot run.
test('the parser rejects syntax newer than ES2017', () => {
  const cases = [
    ['optional chaining', 'var a = b?.c;'],
    ['nullish coalescing', 'var a = b ?? c;'],
    ['object spread', 'var a = { ...b };'],
    ['object rest', 'var { x, ...rest } = o;'],
    ['numeric separator', 'var n = 1_000;'],
    ['class field', 'class A { x = 1; }'],
    ['module syntax', 'export var a = 1;']
  ];
  for (const [name, src] of cases) {
    assert.throws(() => acorn.parse(src, { ecmaVersion: 2017, sourceType: 'script' }),
      SyntaxError, name + ' should be rejected: ' + src);
  }
});

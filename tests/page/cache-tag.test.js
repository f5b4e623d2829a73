'use strict';
// The shell's cache tag: one value on every script and stylesheet address, and it belongs to the
// page files as they are now, so no web view can keep a stale script after an update.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { PAGE_FILES, fileNames, pathOf, computeTag, tagsInIndex } = require('../../scripts/page-files.js');

const html = fs.readFileSync(pathOf('index.html'), 'utf8');

test('index.html carries the current tag on the address of every other page file, in load order', () => {
  const tag = computeTag();
  assert.match(tag, /^[0-9a-f]{12}$/);
  const tags = tagsInIndex(html);
  assert.deepStrictEqual(tags, Array(fileNames().length - 1).fill(tag),
    'stale or missing tags: run node scripts/page-files.js');
  const addresses = [];
  html.replace(/(?:href|src)="([^"]+)\?v=[0-9a-f]{12}"/g, (m, name) => { addresses.push(name); return m; });
  assert.deepStrictEqual(addresses, ['app.css', 'plugin.css', 'biquad.js', 'iso226.js', 'protocol.js', 'arrival.js',
    'eq-fit.js', 'fabfilter-ffp.js', 'profile.js', 'demo-profile.js', 'runtime.js', 'plugin.js']);
});

test('every listed page file exists and every one of them moves the tag', () => {
  assert.ok(fileNames().includes('index.html'), 'the list names the shell');
  const real = (name) => fs.readFileSync(pathOf(name));
  const base = computeTag(real);
  const unchanged = [];
  for (const name of fileNames()) {
    assert.ok(fs.existsSync(pathOf(name)), PAGE_FILES[name] + ' is missing');
    const changed = computeTag((n) => (n === name ? Buffer.concat([real(n), Buffer.from(' ')]) : real(n)));
    if (changed === base) unchanged.push(name);
  }
  assert.deepStrictEqual(unchanged, [], 'files whose change leaves the tag as it was');
});

test('the tag does not depend on the tag already written into index.html', () => {
  const real = (name) => fs.readFileSync(pathOf(name));
  const other = (name) => (name === 'index.html'
    ? Buffer.from(html.replace(/\?v=[0-9a-f]{12}"/g, '?v=0123456789ab"'))
    : real(name));
  assert.strictEqual(computeTag(other), computeTag(real));
});

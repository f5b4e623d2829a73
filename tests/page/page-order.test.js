'use strict';
// The helper that gives the Node and browser suites the page's scripts in the shell's order.
const test = require('node:test');
const assert = require('node:assert');
const { pageScripts, scriptsThrough, scriptNamesIn } = require('./support/page-order.js');
const { table } = require('./support/table.js');

test('script names are read from the markup in document order, whatever the attributes around them', () => {
  table([
    { name: 'tagged', input: '<script src="a.js?v=0123456789ab"></script><script src="b-c.js?v=0123456789ab"></script>', want: ['a.js', 'b-c.js'] },
    { name: 'untagged, with other attributes first', input: '<script defer type="text/javascript" src="a.js"></script>', want: ['a.js'] },
    { name: 'inline scripts and stylesheets are not scripts to load', input: '<link rel="stylesheet" href="x.css?v=1"><script>var src="y.js";</script>', want: [] }
  ], scriptNamesIn);
});

test('the page order runs from the first script through the one asked for', () => {
  const all = pageScripts();
  assert.strictEqual(all[all.length - 1], 'plugin/ui/plugin.js', 'the console script loads last');
  table([
    { name: 'the first script', input: 'biquad.js', want: all.slice(0, 1) },
    { name: 'profile.js is not demo-profile.js', input: 'profile.js', want: all.slice(0, all.indexOf('ui/js/profile.js') + 1) },
    { name: 'the whole model with the runtime', input: 'runtime.js', want: all.slice(0, -1) },
    { name: 'every script', input: 'plugin.js', want: all },
    { name: 'not a script of the page', input: 'app.css', want: 'threw app.css is not one of the scripts index.html loads' }
  ], scriptsThrough);
});

'use strict';
// The page's scripts in the order the shell loads them, read from index.html itself, so a test
// that loads "the model" loads what the page loads, in the page's order, and a script added to or
// moved in the shell needs no edit here.
//
//   scriptsThrough('demo-profile.js') -> ['ui/js/biquad.js', ..., 'plugin/ui/demo-profile.js']
const fs = require('node:fs');
const path = require('node:path');
const { pathOf, PAGE_FILES } = require('../../../scripts/page-files.js');

// The file names of the shell's scripts (the address without its cache tag), in document order.
function scriptNamesIn(html) {
  const names = [];
  html.replace(/<script\b[^>]*\bsrc="([^"?]+)(?:\?[^"]*)?"/g, (m, name) => { names.push(name); return m; });
  return names;
}

// Repository paths of the shell's scripts, first to last.
function pageScripts() {
  return scriptNamesIn(fs.readFileSync(pathOf('index.html'), 'utf8')).map((name) => {
    if (!Object.prototype.hasOwnProperty.call(PAGE_FILES, name)) throw new Error('index.html loads ' + name + ', which is not a page file');
    return PAGE_FILES[name];
  });
}

// Repository paths of the shell's scripts from the first up to and including `last` (a file name).
function scriptsThrough(last) {
  const all = pageScripts();
  const at = all.findIndex((p) => path.basename(p) === last);
  if (at < 0) throw new Error(last + ' is not one of the scripts index.html loads');
  return all.slice(0, at + 1);
}

module.exports = { pageScripts, scriptsThrough, scriptNamesIn };

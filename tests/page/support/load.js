'use strict';
// Loads the page's own script files, unchanged and in page order, into one fresh vm context
// whose global object is also `window`, exactly as the browser shares globals between scripts.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..', '..');

// Page-relative names ("ui/js/biquad.js", "plugin/ui/runtime.js") to absolute paths.
function resolvePageFile(name) {
  return path.isAbsolute(name) ? name : path.join(ROOT, name);
}

// extraGlobals: properties put on the global before any script runs (fakes of the bridge, etc.).
function loadScripts(files, extraGlobals) {
  const sandbox = Object.assign({ console }, extraGlobals || {});
  const context = vm.createContext(sandbox);
  vm.runInContext('var window = this; var self = this; var globalThis = this;', context);
  for (const name of files) {
    const file = resolvePageFile(name);
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  return context;
}

module.exports = { ROOT, loadScripts, resolvePageFile };

'use strict';
// The page files (listed once, in plugin/page-files.json) and the cache tag that all of the shell's script and stylesheet
// addresses carry. The tag is the first twelve hex digits of a SHA-256 over every page file
// (sorted by file name, each as name, NUL, length, NUL, bytes), with the tag itself blanked out
// of index.html first, so any change to any page file gives a new tag and the tag never depends
// on its own previous value.
//
//   node scripts/page-files.js          writes the current tag into plugin/ui/index.html
//   node scripts/page-files.js --check  exits 1 when index.html carries a stale tag
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');

// File name -> path in the repository; the page serves all of them from one folder. The build
// and the native tests read the same list.
const PAGE_FILES = JSON.parse(fs.readFileSync(path.join(ROOT, 'plugin/page-files.json'), 'utf8'));

const INDEX = path.join(ROOT, PAGE_FILES['index.html']);
// A local address (no scheme, no slash) ending in ?v= and twelve lower-case hex digits.
const TAGGED = /((?:href|src)="[A-Za-z0-9._-]+\?v=)([0-9a-f]{12})"/g;

function fileNames() {
  return Object.keys(PAGE_FILES).sort();
}

function pathOf(name) {
  return path.join(ROOT, PAGE_FILES[name]);
}

function blankTags(html) {
  return html.replace(TAGGED, '$1"');
}

// read(name) gives a file's bytes; the repository's files when not given.
function computeTag(read) {
  const readFile = read || ((name) => fs.readFileSync(pathOf(name)));
  const hash = crypto.createHash('sha256');
  for (const name of fileNames()) {
    let bytes = Buffer.from(readFile(name));
    if (name === 'index.html') bytes = Buffer.from(blankTags(bytes.toString('utf8')), 'utf8');
    hash.update(name + '\0' + bytes.length + '\0');
    hash.update(bytes);
  }
  return hash.digest('hex').slice(0, 12);
}

// Every tag that index.html carries, in document order.
function tagsInIndex(html) {
  const tags = [];
  html.replace(TAGGED, (m, pre, tag) => { tags.push(tag); return m; });
  return tags;
}

function writeTag() {
  const tag = computeTag();
  const html = fs.readFileSync(INDEX, 'utf8');
  const next = html.replace(TAGGED, '$1' + tag + '"');
  if (next !== html) fs.writeFileSync(INDEX, next);
  return tag;
}

module.exports = { ROOT, PAGE_FILES, fileNames, pathOf, computeTag, tagsInIndex, writeTag };

if (require.main === module) {
  if (process.argv[2] === '--check') {
    const want = computeTag();
    const stale = tagsInIndex(fs.readFileSync(INDEX, 'utf8')).filter((t) => t !== want);
    if (stale.length) {
      console.error('index.html carries a stale cache tag (want ' + want + '): run node scripts/page-files.js');
      process.exit(1);
    }
    console.log(want);
  } else {
    console.log(writeTag());
  }
}

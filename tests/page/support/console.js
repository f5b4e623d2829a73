'use strict';
// The console in headless Chromium, served from the repository's own page files under one
// made-up origin, with no network and, when asked, a stand-in for the host's web-view bridge.
//
//   const { openConsole, closeBrowser } = require('./support/console.js');
//   after(closeBrowser);
//   const c = await openConsole({ host: true });
//   c.sent('state')                   -> payloads the page posted as "state", oldest first; a
//                                        plug-in state or draft ({ json, basis }) as its JSON text
//   c.sentRaw('state')                -> the same payloads as posted, basis included
//   await c.box('.strip')             -> where an element shows, in a screenshot's pixels
//   await c.hostSend('params', {...}) -> delivers a host event to the page's handlers
//   await c.close();
//
// Options of openConsole (all optional):
//   host       true: window.__JUCE__.backend records every emitEvent and delivers host events
//              through the handlers given to addEventListener; false (default): a plain browser
//   storage    { key: text } written into the origin's local storage before the page loads
//   viewport   { width, height }, default 1120 x 860
//   font       what the web-font service does: 'abort' (default, no network), 'hang' (never
//              answers), or a stylesheet text to serve
//   files      { 'plugin.js': text, ... } served in place of the repository's file
//   init       a function (or script text) run in the page before any page script, after the
//              stand-in bridge exists; arg is passed to it
//   arg        the argument of init
//   query      query text appended to index.html ('?host=systemwide')
//   url        open this address instead of the served index.html (a staged file:// copy)
//   probe      true: plugin.js is served with window.__probe, a view into the console's private
//              scope (see PROBE), added just before boot; the page is otherwise unchanged
//
// Each console gets a fresh browser context (its own storage); the browser is shared by one
// test file and closed by closeBrowser.
const fs = require('node:fs');
const path = require('node:path');
const { PAGE_FILES, pathOf } = require('../../../scripts/page-files.js');

const CHROMIUM = '/usr/bin/chromium';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const ORIGIN = 'http://tessary.test';
const ROOT = path.resolve(__dirname, '..', '..', '..');
const RESULTS = path.join(ROOT, 'test-results');
const TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript; charset=utf-8', css: 'text/css; charset=utf-8' };

let browserPromise = null;

function browser() {
  if (!browserPromise) {
    // The project's installer provides the browser; its absence is a broken set-up, not a skip.
    if (!fs.existsSync(CHROMIUM)) throw new Error(CHROMIUM + ' is missing: run scripts/install-deps.sh');
    const { chromium } = require('playwright-core');
    // playwright gives every launch a fresh profile folder of its own and removes it on close.
    browserPromise = chromium.launch({ executablePath: CHROMIUM, args: ARGS });
  }
  return browserPromise;
}

async function closeBrowser() {
  if (!browserPromise) return;
  const b = await browserPromise;
  browserPromise = null;
  await b.close();
}

// Runs in the page before its scripts: the stand-in bridge, shaped like JUCE's backend object.
function bridgeScript() {
  window.__sent = [];
  window.__hostHandlers = {};
  window.__JUCE__ = {
    backend: {
      emitEvent: function (name, payload) {
        // The real bridge serialises the payload; a copy keeps later changes out of the record.
        window.__sent.push({ name: name, payload: payload === undefined ? null : JSON.parse(JSON.stringify(payload)) });
      },
      addEventListener: function (name, fn) {
        (window.__hostHandlers[name] = window.__hostHandlers[name] || []).push(fn);
        return [name, fn];
      },
      removeEventListener: function () {}
    }
  };
}

// Read access to the console's working variables and its shared functions, for tests only.
// selectBand does what the plot's edit callback does for a press on a band.
const PROBE = `
  window.__probe = {
    state: function () { return state; },
    version: function () { return version; },
    selectedBandId: function () { return selectedBandId; },
    lastError: function () { return lastError; },
    clearError: function () { lastError = null; },
    plotSelected: function () { return plot ? plot.selected() : null; },
    litNode: function () { return litNode; },
    refresherCount: function () { return refreshers.length; },
    addRefresher: function (fn, first) { if (first) refreshers.unshift(fn); else refreshers.push(fn); },
    selectBand: function (id) { plot.select(id); selectedBandId = plot.selected(); refreshSelection(); },
    fns: { el: el, fmtHz: fmtHz, fmtDb: fmtDb, noteName: noteName, mmFor: mmFor, hexA: hexA, clamp: clamp,
      tok: tok, beacon: beacon, light: light, push: push, render: render, refreshLocally: refreshLocally,
      savedProfiles: savedProfiles, setUiPref: setUiPref, loadDemo: loadDemo, loadText: loadText, pickFile: pickFile }
  };
`;
const BOOT_CALL = '\n  boot();\n';

function withProbe(text) {
  const at = text.lastIndexOf(BOOT_CALL);
  if (at < 0) throw new Error('plugin.js has no boot() call for the probe');
  return text.slice(0, at) + '\n' + PROBE + text.slice(at);
}

function fileFor(url) {
  const u = new URL(url);
  const name = decodeURIComponent(u.pathname.replace(/^\/+/, '')) || 'index.html';
  return Object.prototype.hasOwnProperty.call(PAGE_FILES, name) ? name : null;
}

async function openConsole(opts) {
  const o = Object.assign({ host: false, viewport: { width: 1120, height: 860 }, font: 'abort' }, opts || {});
  const ctx = await (await browser()).newContext({ viewport: o.viewport });
  const requests = [];
  const hanging = [];
  const errors = [];
  const logs = [];

  // Nothing leaves the machine: only the page's own origin, files on disk and the font hosts answer.
  await ctx.route('**/*', async (route) => {
    const url = route.request().url();
    requests.push(url);
    if (url.startsWith(ORIGIN + '/')) {
      if (new URL(url).pathname === '/__blank') {
        return route.fulfill({ status: 200, contentType: TYPES.html, body: '<!doctype html><title>blank</title>' });
      }
      const name = fileFor(url);
      if (!name) return route.fulfill({ status: 404, body: '' });
      let body = (o.files && o.files[name] !== undefined) ? o.files[name] : fs.readFileSync(pathOf(name));
      if (o.probe && name === 'plugin.js') body = withProbe(String(body));
      return route.fulfill({ status: 200, contentType: TYPES[name.split('.').pop()], body });
    }
    if (url.startsWith('file:')) return route.continue();
    if (/^https:\/\/fonts\.(googleapis|gstatic)\.com\//.test(url)) {
      if (o.font === 'hang') { hanging.push(route); return undefined; }
      if (typeof o.font === 'string' && o.font !== 'abort') {
        return route.fulfill({ status: 200, contentType: TYPES.css, body: o.font });
      }
    }
    return route.abort('internetdisconnected');
  });

  if (o.host) await ctx.addInitScript(bridgeScript);
  if (o.init) {
    await ctx.addInitScript(typeof o.init === 'function' ? { content: '(' + o.init + ')(' + JSON.stringify(o.arg === undefined ? null : o.arg) + ');' } : { content: o.init });
  }

  const page = await ctx.newPage();
  page.on('pageerror', (e) => errors.push(String(e && e.stack || e)));
  page.on('console', (m) => logs.push(m.type() + ': ' + m.text()));
  // Switches on file-dialog interception now, while the page loads: enabled only when a test
  // starts waiting, it could still be on its way when the page opens the dialog.
  page.on('filechooser', () => {});

  if (o.storage) {
    await page.goto(ORIGIN + '/__blank');
    await page.evaluate((items) => {
      for (const k of Object.keys(items)) localStorage.setItem(k, items[k]);
    }, o.storage);
  }
  // DOMContentLoaded follows the last blocking script; the load event would wait for the font.
  await page.goto(o.url || (ORIGIN + '/index.html' + (o.query || '')), { waitUntil: 'domcontentloaded' });

  const c = {
    page,
    context: ctx,
    requests,
    errors,
    logs,
    // Events the page posted through the bridge, optionally only those of one name (payloads).
    async events() {
      return page.evaluate(() => (window.__sent || []).slice());
    },
    // Inside the plug-in a "state" or "draft" goes out as { json, basis }; sent() gives its
    // JSON text, as the other modes post it, and a draft's withdrawal ({}) unchanged.
    async sent(name) {
      return (await c.sentRaw(name)).map(jsonOf);
    },
    async sentRaw(name) {
      const all = await c.events();
      return all.filter((e) => e.name === name).map((e) => e.payload);
    },
    async clearSent() {
      await page.evaluate(() => { if (window.__sent) window.__sent.length = 0; });
    },
    // Delivers a host event the way the bridge does: every registered handler, in order. A
    // handler that throws fails the call with its message.
    async hostSend(name, payload) {
      const failure = await page.evaluate(({ name, payload }) => {
        const list = (window.__hostHandlers && window.__hostHandlers[name]) || [];
        for (const fn of list) {
          try { fn(payload); } catch (e) { return String(e && e.stack || e); }
        }
        return null;
      }, { name, payload });
      if (failure) throw new Error('host event ' + name + ' handler threw: ' + failure);
    },
    async handlerNames() {
      return page.evaluate(() => Object.keys(window.__hostHandlers || {}));
    },
    // The working state as the host or storage would receive it next: the last posted "state"
    // (host) or the stored page state (browser).
    async lastState() {
      const list = await c.sent('state');
      return list.length ? JSON.parse(list[list.length - 1]) : null;
    },
    async stored(key) {
      return page.evaluate((k) => localStorage.getItem(k), key);
    },
    async text(selector) {
      return page.$eval(selector, (e) => e.textContent);
    },
    // Chooses a file through the page's own picker: trigger() must make the page open it.
    async chooseFile(trigger, file) {
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), trigger()]);
      await chooser.setFiles(filePayload(file));
    },
    // Drops one file on the window (drag enter, over, drop on the body). file: { name, text }
    // or { name, size } for a file of that many zero bytes, built inside the page.
    async dropFile(file) {
      await page.evaluate((f) => {
        const dt = new DataTransfer();
        if (f) {
          const body = f.text !== undefined ? [f.text] : [new Uint8Array(f.size)];
          dt.items.add(new File(body, f.name, { type: f.type || 'application/json' }));
        }
        const target = document.body;
        for (const type of ['dragenter', 'dragover', 'drop']) {
          target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
        }
      }, file || null);
    },
    // Where selector's first element shows on the page, in the CSS pixels of a screenshot:
    // { left, top, right, bottom, width, height }; fails when it is not shown.
    async box(selector) {
      const b = await page.locator(selector).first().boundingBox();
      if (!b) throw new Error(selector + ' is not shown');
      return { left: b.x, top: b.y, right: b.x + b.width, bottom: b.y + b.height, width: b.width, height: b.height };
    },
    async screenshot(name) {
      fs.mkdirSync(RESULTS, { recursive: true });
      const file = path.join(RESULTS, name + '.png');
      await page.screenshot({ path: file });
      return file;
    },
    async close() {
      for (const r of hanging) r.abort().catch(() => {});
      await ctx.close();
    }
  };
  return c;
}

function jsonOf(payload) {
  return payload && typeof payload === 'object' && typeof payload.json === 'string' ? payload.json : payload;
}

function filePayload(file) {
  return { name: file.name, mimeType: file.type || 'application/json', buffer: Buffer.from(file.text === undefined ? '' : file.text, 'utf8') };
}

// Polls fn (an async predicate) until it is truthy; fails with what it saw last. Conditions,
// never sleeps, so a loaded machine only makes the wait longer.
async function waitFor(fn, what, limitMs) {
  const end = Date.now() + (limitMs || 20000);
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error('timed out waiting for ' + (what || 'a condition'));
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Opens a console, runs fn(c) and closes it whatever happens; returns what fn returns.
async function withConsole(opts, fn) {
  const c = await openConsole(opts);
  try {
    return await fn(c);
  } finally {
    await c.close();
  }
}

// plugin.js as the repository holds it, for tests that serve a changed copy.
function pageFile(name) {
  return fs.readFileSync(pathOf(name), 'utf8');
}

module.exports = { openConsole, withConsole, closeBrowser, waitFor, pageFile, ORIGIN, CHROMIUM, ARGS, RESULTS };

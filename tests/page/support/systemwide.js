'use strict';
// A scripted stand-in for the system-wide desktop host, installed in the page over the recording
// bridge of console.js. Like the real host it answers "ready" with "devices" and "library",
// answers "rescan" and "route" with a fresh "devices", and sends "meter" ten times a second.
//
//   const c = await openSystemwide({ host: MAC });           // ?host=systemwide, stand-in answering
//   await c.page.evaluate(() => window.__host.setStatus({ fillFrames: 240 }));
//   await answered(c, n)                                      // waits for the host's n-th answer
//
// Options: host (the stand-in's set-up, below), query (default '?host=systemwide'), probe (serve
// plugin.js with window.__sw: render and refresher counters and the mode's variables), and any
// option of openConsole.
//
// Set-up of the stand-in: platform, backends ({ type: { inputs, outputs, loopbackInputs? } }),
// selected (the running route), status (the stream status "meter" carries), rates, bufferSizes,
// library (room names), sampleRate (sent with "devices" when set), routeStatus (figures of the stream
// a "route" starts), answerReady (default true),
// tick (default true: "meter" every 100 ms once "ready" came).
const { openConsole, pageFile, waitFor } = require('./console.js');

function standInHost(cfg) {
  const backend = window.__JUCE__.backend;
  const record = backend.emitEvent;
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const host = {
    cfg,
    listed: cfg.selected.deviceType,
    selected: copy(cfg.selected),
    status: copy(cfg.status),
    answers: 0,
    meters: 0,
    timer: null,
    // Delivered the way the framework delivers: every registered handler, a fresh parsed copy.
    deliver(name, payload) {
      for (const fn of (window.__hostHandlers[name] || []).slice()) fn(copy(payload));
    },
    devices() {
      const b = cfg.backends[host.listed] || { inputs: [], outputs: [] };
      const d = { platform: cfg.platform, types: Object.keys(cfg.backends), inputs: b.inputs, outputs: b.outputs };
      if (b.loopbackInputs) d.loopbackInputs = b.loopbackInputs;
      Object.assign(d, { rates: cfg.rates, bufferSizes: cfg.bufferSizes, selected: host.selected, status: host.status });
      if (cfg.sampleRate) d.sampleRate = cfg.sampleRate;
      return d;
    },
    sendDevices() { host.deliver('devices', host.devices()); },
    sendMeter() { host.meters++; host.deliver('meter', host.status); },
    setStatus(changes) { host.status = Object.assign({}, host.status, changes); host.sendMeter(); },
    startTicking() { if (!host.timer) host.timer = setInterval(host.sendMeter, 100); },
    stopTicking() { clearInterval(host.timer); host.timer = null; }
  };
  window.__host = host;
  backend.emitEvent = function (name, payload) {
    record.call(backend, name, payload);
    const p = copy(payload);
    // A real host answers on a later turn of the page's event loop.
    setTimeout(() => {
      if (name === 'ready' && cfg.answerReady !== false) {
        host.sendDevices();
        host.deliver('library', { names: cfg.library || [] });
        if (cfg.tick !== false) host.startTicking();
      } else if (name === 'rescan') {
        host.listed = p.deviceType;
        host.sendDevices();
      } else if (name === 'route') {
        host.selected = p;
        host.listed = p.deviceType;
        host.status = Object.assign({}, host.status, cfg.routeStatus || {}, { running: true, error: undefined });
        host.sendDevices();
      } else {
        return;
      }
      host.answers++;
    }, 0);
  };
}

// The console's private variables of the mode and a count of every render and every refresher
// run, served inside plugin.js just before it boots.
const PROBE = `
  window.__sw = {
    renders: 0, refresherRuns: 0,
    meterHooks: function () { return meterHooks.length; },
    pendingRoute: function () { return pendingRoute; },
    showAllInputs: function () { return showAllInputs; },
    meter: function () { return meter; },
    libraryNames: function () { return libraryNames; },
    addMeterHook: function (fn, first) { if (first) meterHooks.unshift(fn); else meterHooks.push(fn); }
  };
  (function () {
    var realRender = render, realRun = runRefreshers;
    render = function () { window.__sw.renders++; return realRender.apply(this, arguments); };
    runRefreshers = function () { window.__sw.refresherRuns++; return realRun.apply(this, arguments); };
  })();
`;
const BOOT_CALL = '\n  boot();\n';

function withProbe(text) {
  const at = text.lastIndexOf(BOOT_CALL);
  if (at < 0) throw new Error('plugin.js has no boot() call for the probe');
  return text.slice(0, at) + '\n' + PROBE + text.slice(at);
}

async function openSystemwide(opts) {
  const o = Object.assign({ query: '?host=systemwide' }, opts || {});
  const extra = { query: o.query, host: true };
  if (o.host) {
    extra.init = standInHost;
    extra.arg = o.host;
  }
  if (o.probe) extra.files = Object.assign({}, o.files || {}, { 'plugin.js': withProbe(pageFile('plugin.js')) });
  if (o.browser) { extra.host = false; delete extra.init; }
  const rest = Object.assign({}, o);
  for (const k of ['host', 'probe', 'query', 'browser']) delete rest[k];
  const c = await openConsole(Object.assign(rest, extra));
  await c.page.waitForSelector('.strip');
  return c;
}

// Waits until the stand-in has answered n requests ("ready", "rescan", "route") in all.
async function answered(c, n) {
  await waitFor(() => c.page.evaluate((k) => window.__host.answers >= k, n), 'the host\'s answer ' + n);
}

module.exports = { openSystemwide, answered, standInHost };

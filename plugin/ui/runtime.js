// The one door between the window script and whatever moves audio: inside a host the page's
// state goes out as the "state" event and host events come back through registered handlers;
// in a plain browser the state is mirrored into a Web Audio graph that plays looped noise.
// Which of the two runs is decided once, here, at load. Reads OstrelProfile and OstrelBiquad.
// Publishes OstrelRuntime.
var OstrelRuntime = (function (win, Profile, Biquad) {
  'use strict';

  var DEFAULT_HOST_RATE = 48000;
  var MIN_HOST_RATE = 8000;
  var MAX_HOST_RATE = 768000;
  var NOISE_SECONDS = 4;
  // Half level leaves room for the bells' boosts; the fade-in avoids the click of an abrupt
  // start of looped broadband noise.
  var AUDITION_LEVEL = 0.5;
  var FADE_IN_SEC = 0.08;
  var MAX_DELAY_SEC = 1;
  var DELAY_GLIDE_SEC = 0.015;
  var FILTER_GLIDE_SEC = 0.01;
  var OUTPUT_GLIDE_SEC = 0.02;
  var CHANNELS = ['left', 'right'];
  // The noise is scaled to this peak (-1 dBFS), so no sample clips and its colour is kept.
  var NOISE_PEAK = Math.pow(10, -1 / 20);
  // The plug-in's design limits for a section: frequency 1 Hz up to 0.49 of the rate, Q 0.05..40.
  var MIN_DESIGN_HZ = 1;
  var MAX_DESIGN_FRACTION = 0.49;
  var MIN_DESIGN_Q = 0.05;
  var MAX_DESIGN_Q = 40;

  // Own keys only, so inherited names such as "toString" never count as a shelf. The browser's
  // shelf nodes have no Q, so shelves are built from the plug-in's own cookbook coefficients.
  var SHELF_DESIGNS = { lowshelf: 'designLowShelf', highshelf: 'designHighShelf' };
  var hasOwn = Object.prototype.hasOwnProperty;

  function shelfDesignFor(type) {
    return (typeof type === 'string' && hasOwn.call(SHELF_DESIGNS, type)) ? SHELF_DESIGNS[type] : null;
  }

  function juceBackend() {
    var juce = win.__JUCE__;
    return (juce && typeof juce === 'object' && juce.backend) ? juce.backend : null;
  }

  // JUCE's Linux bridge sizes a message in characters where it means bytes and drops any
  // message holding a character beyond ASCII, so text (the state's JSON) goes out with those
  // characters as \uXXXX escapes, which leave the JSON's meaning unchanged. A half of a UTF-16
  // pair standing alone goes out as U+FFFD: JUCE's reader refuses the whole text for it.
  function asciiOnly(text) {
    return text.replace(/[\ud800-\udbff][\udc00-\udfff]|[\u0080-\uffff]/g, function (c) {
      if (c.length === 1 && c >= '\ud800' && c <= '\udfff') return '\\ufffd';
      var out = '';
      for (var i = 0; i < c.length; i++) out += '\\u' + ('000' + c.charCodeAt(i).toString(16)).slice(-4);
      return out;
    });
  }

  // Transports, tried once in order; the page never re-examines its choice.
  var viaJuce = false;

  function findTransport() {
    var backend = juceBackend();
    if (backend && typeof backend.emitEvent === 'function') {
      viaJuce = true;
      return function (name, payload) { backend.emitEvent(name, typeof payload === 'string' ? asciiOnly(payload) : payload); };
    }
    var wk = win.webkit;
    var handler = wk && wk.messageHandlers && wk.messageHandlers.ostrel;
    if (handler && typeof handler.postMessage === 'function') {
      return function (name, payload) { handler.postMessage({ event: name, data: payload }); };
    }
    return null;
  }

  var post = findTransport();
  var hostSampleRate = DEFAULT_HOST_RATE;
  var current = null;
  var listeners = [];
  var ctx = null;
  var graph = null;
  var source = null;
  var sourceKind = null;

  function isNative() {
    return post !== null;
  }

  function isSystemwide() {
    if (!isNative()) return false;
    var loc = win.location;
    var search = (loc && loc.search !== undefined && loc.search !== null) ? String(loc.search) : '';
    return /(^|[?&])host=systemwide(&|$)/.test(search);
  }

  function toNumber(v) {
    try {
      return Number(v);
    } catch (e) {
      return NaN;
    }
  }

  // The runtime learns the host's rate by wrapping the window's own handler, never by adding a
  // listener of its own.
  function withRateTap(handler) {
    return function (payload) {
      if (payload && typeof payload === 'object') {
        var sr = toNumber(payload.sampleRate);
        if (isFinite(sr) && sr >= MIN_HOST_RATE && sr <= MAX_HOST_RATE) hostSampleRate = sr;
      }
      return handler(payload);
    };
  }

  // ---- what a posted state was built on (the plug-in's host only) ----
  //
  // The page and the plug-in talk asynchronously: a host move or a restored project may be on
  // its way to the page while the user edits. Each "state" therefore tells which restore it was
  // built on (the number the plug-in sent with the room, or none before any) and the five host
  // values as the page last had them (received from the host, or posted itself). The plug-in
  // writes a host value only where the state differs from that, and never takes a state built on
  // a room that a restore has since replaced.
  var basis = { restore: null, values: null };

  function carriesBasis() {
    return viaJuce && !isSystemwide();
  }

  function hostValuesOf(s) {
    return {
      bypass: !!s.bypass, correctionPct: s.correctionPct,
      delayLeftMs: s.delayLeftMs, delayRightMs: s.delayRightMs, outputDb: s.outputDb
    };
  }

  function basisCopy() {
    var out = {};
    if (basis.restore !== null) out.restore = basis.restore;
    if (basis.values) out.values = hostValuesOf(basis.values);
    return out;
  }

  // The values as the window takes them from "params": clamped by the page state's guard.
  function withParamsBasis(handler) {
    return function (payload) {
      if (payload && typeof payload === 'object') {
        var s = Profile.sanitizeState({
          correctionPct: payload.correctionPct, delayLeftMs: payload.delayLeftMs,
          delayRightMs: payload.delayRightMs, outputDb: payload.outputDb
        });
        s.bypass = !!payload.bypass;
        basis.values = hostValuesOf(s);
      }
      return handler(payload);
    };
  }

  // The plug-in sends its room as { json: text, restore: number }; the window is handed the text.
  function withRestoreBasis(handler) {
    return function (payload) {
      var text = payload;
      if (payload && typeof payload === 'object' && typeof payload.json === 'string') {
        text = payload.json;
        var id = toNumber(payload.restore);
        if (isFinite(id) && Math.floor(id) === id) basis.restore = id;
      }
      if (typeof text === 'string') basis.values = hostValuesOf(Profile.fromJson(text));
      return handler(text);
    };
  }

  function onHostEvent(name, handler) {
    var backend = juceBackend();
    if (!backend || typeof backend.addEventListener !== 'function') return false;
    var fn = handler;
    if (name === 'params') fn = withRateTap(carriesBasis() ? withParamsBasis(handler) : handler);
    else if (name === 'devices') fn = withRateTap(handler);
    else if (name === 'restore' && carriesBasis()) fn = withRestoreBasis(handler);
    backend.addEventListener(name, fn);
    return true;
  }

  // Inside the plug-in, a click into the page asks for the keyboard. The page hears of a click
  // only once any window manager has let it through, so the plug-in acts after the window
  // manager's and the host's own answers to the same click, however late those come.
  if (carriesBasis() && typeof win.addEventListener === 'function') {
    win.addEventListener('pointerdown', function () { post('focus', {}); }, true);
  }

  function announceReady() {
    if (post) post('ready', {});
  }

  function send(name, payload) {
    if (post) post(name, payload);
  }

  function onApply(fn) {
    listeners.push(fn);
  }

  function ignoreErrors(fn) {
    try {
      fn();
    } catch (e) {
      // Disconnecting or stopping a node that is already gone is not a fault.
    }
  }

  function signatureOf(bands) {
    var parts = [];
    for (var i = 0; i < bands.length; i++) parts.push(bands[i].stereo + ':' + bands[i].type);
    return parts.join('|');
  }

  function actsOn(band, channel) {
    return band.stereo === 'stereo' || band.stereo === channel;
  }

  function outputGainOf(state) {
    return Math.pow(10, (Number(state.outputDb) || 0) / 20);
  }

  function clampTo(v, lo, hi) {
    return v < lo ? lo : (v > hi ? hi : v);
  }

  // Frequency and Q as the plug-in designs a section at this rate.
  function designFreq(c, f) {
    return clampTo(f, MIN_DESIGN_HZ, MAX_DESIGN_FRACTION * c.sampleRate);
  }

  function designQ(q) {
    return clampTo(q, MIN_DESIGN_Q, MAX_DESIGN_Q);
  }

  // A shelf node is fixed once made; the key tells whether a band still matches it.
  function shelfKey(b) {
    return b.type + ':' + b.freqHz + ':' + b.q + ':' + b.gainDb;
  }

  function shelfNode(c, b) {
    if (!Biquad) throw new Error('runtime.js needs biquad.js (OstrelBiquad) loaded before it');
    var k = Biquad[shelfDesignFor(b.type)](designFreq(c, b.freqHz), c.sampleRate, designQ(b.q), b.gainDb);
    var node = c.createIIRFilter([k.b0, k.b1, k.b2], [1, k.a1, k.a2]);
    node.shelfKey = shelfKey(b);
    return node;
  }

  function filterNode(c, b) {
    if (shelfDesignFor(b.type)) return shelfNode(c, b);
    var f = c.createBiquadFilter();
    f.type = 'peaking';
    f.frequency.value = designFreq(c, b.freqHz);
    f.Q.value = designQ(b.q);
    f.gain.value = b.gainDb;
    return f;
  }

  function nodesOf(g) {
    var all = [g.input, g.splitter, g.merger, g.out];
    for (var ch = 0; ch < CHANNELS.length; ch++) {
      var chain = g.chains[CHANNELS[ch]];
      all.push(chain.delay);
      all = all.concat(chain.nodes);
    }
    return all;
  }

  // Every node of an old graph lets go of every other, so none of it stays wired to the
  // destination (or kept alive by it) once a new graph plays.
  function disconnectGraph(g) {
    var all = nodesOf(g);
    for (var i = 0; i < all.length; i++) {
      var n = all[i];
      ignoreErrors(function () { n.disconnect(); });
    }
  }

  function ensureCtx() {
    if (!ctx) {
      var Ctor = win.AudioContext || win.webkitAudioContext;
      ctx = new Ctor();
    }
    if (ctx.state === 'suspended' && typeof ctx.resume === 'function') {
      ignoreErrors(function () {
        var p = ctx.resume();
        // A refused resume (autoplay rules, an offline context) must not surface as an
        // unhandled rejection; the next use tries again.
        if (p && typeof p.then === 'function') p.then(null, function () {});
      });
    }
    return ctx;
  }

  function buildGraph(state) {
    var c = ensureCtx();
    if (graph) disconnectGraph(graph);
    var bands = Profile.activeBands(state);
    var delays = Profile.delayUs(state);

    var input = c.createGain();
    // The noise is one channel; speaker up-mixing feeds it to both sides of the splitter, where
    // the splitter's own discrete mixing would leave the right side silent.
    input.channelCount = 2;
    input.channelCountMode = 'explicit';
    input.channelInterpretation = 'speakers';
    var splitter = c.createChannelSplitter(2);
    var merger = c.createChannelMerger(2);
    var out = c.createGain();
    input.connect(splitter);
    merger.connect(out);
    out.connect(c.destination);

    var chains = {};
    for (var ch = 0; ch < CHANNELS.length; ch++) {
      var name = CHANNELS[ch];
      var delay = c.createDelay(MAX_DELAY_SEC);
      splitter.connect(delay, ch);
      var last = delay;
      var nodes = [];
      for (var i = 0; i < bands.length; i++) {
        var b = bands[i];
        if (!actsOn(b, name)) continue;
        var f = filterNode(c, b);
        last.connect(f);
        last = f;
        nodes.push(f);
      }
      last.connect(merger, 0, ch);
      chains[name] = { delay: delay, nodes: nodes };
    }

    chains.left.delay.delayTime.value = delays.leftUs / 1000000;
    chains.right.delay.delayTime.value = delays.rightUs / 1000000;
    out.gain.value = outputGainOf(state);

    graph = { input: input, splitter: splitter, merger: merger, out: out, chains: chains, signature: signatureOf(bands) };

    if (source) {
      // A rebuilt graph keeps the audition level instead of jumping to the node's unity default.
      input.gain.value = AUDITION_LEVEL;
      var node = source.node;
      ignoreErrors(function () { node.disconnect(); });
      node.connect(input);
    }
  }

  // A shelf whose values moved gets a new node in its place; the rest of the chain keeps
  // gliding undisturbed.
  function replaceShelf(c, chain, k, b, ch) {
    var old = chain.nodes[k];
    if (old.shelfKey === shelfKey(b)) return;
    var node = shelfNode(c, b);
    var prev = k === 0 ? chain.delay : chain.nodes[k - 1];
    var next = k + 1 < chain.nodes.length ? chain.nodes[k + 1] : null;
    ignoreErrors(function () { prev.disconnect(); });
    ignoreErrors(function () { old.disconnect(); });
    prev.connect(node);
    if (next) node.connect(next);
    else node.connect(graph.merger, 0, ch);
    chain.nodes[k] = node;
  }

  function tune(state) {
    var c = ensureCtx();
    var t = c.currentTime;
    var bands = Profile.activeBands(state);
    var delays = Profile.delayUs(state);
    graph.chains.left.delay.delayTime.setTargetAtTime(delays.leftUs / 1000000, t, DELAY_GLIDE_SEC);
    graph.chains.right.delay.delayTime.setTargetAtTime(delays.rightUs / 1000000, t, DELAY_GLIDE_SEC);
    for (var ch = 0; ch < CHANNELS.length; ch++) {
      var name = CHANNELS[ch];
      var nodes = graph.chains[name].nodes;
      var k = 0;
      for (var i = 0; i < bands.length; i++) {
        var b = bands[i];
        if (!actsOn(b, name)) continue;
        var at = k++;
        var node = nodes[at];
        if (!node) continue;
        if (shelfDesignFor(b.type)) {
          replaceShelf(c, graph.chains[name], at, b, ch);
          continue;
        }
        node.frequency.setTargetAtTime(designFreq(c, b.freqHz), t, FILTER_GLIDE_SEC);
        node.Q.setTargetAtTime(designQ(b.q), t, FILTER_GLIDE_SEC);
        node.gain.setTargetAtTime(b.gainDb, t, FILTER_GLIDE_SEC);
      }
    }
    graph.out.gain.setTargetAtTime(outputGainOf(state), t, OUTPUT_GLIDE_SEC);
  }

  // Gliding keeps a drag click-free; only a change of band layout needs new nodes.
  function syncGraph(state) {
    var sig = signatureOf(Profile.activeBands(state));
    if (!graph || graph.signature !== sig) buildGraph(state);
    else tune(state);
  }

  // A state as the plug-in's host takes it: the JSON text with what it was built on.
  function stateMessage(state) {
    return { json: asciiOnly(Profile.toJson(state)), basis: basisCopy() };
  }

  // The text being typed into a field, as the state it would give once committed: the window
  // hands a function that builds it (null while the text reads as no number). The plug-in keeps
  // the newest one and takes it only when the window closes with the text still being typed;
  // a posted state replaces it, so it is sent again after every post while the field is edited.
  var draftSource = null;
  var draftOut = false;

  function postDraft() {
    if (!carriesBasis()) return;
    var s = null;
    try {
      s = draftSource ? draftSource() : null;
    } catch (e) {
      s = null;
    }
    if (s) {
      post('draft', stateMessage(Profile.sanitizeState(s)));
      draftOut = true;
    } else if (draftOut) {
      post('draft', {});
      draftOut = false;
    }
  }

  function draft(source) {
    draftSource = typeof source === 'function' ? source : null;
    postDraft();
  }

  function apply(state) {
    current = Profile.sanitizeState(state);
    if (post) {
      if (carriesBasis()) {
        post('state', stateMessage(current));
        basis.values = hostValuesOf(current);
        draftOut = false;
        if (draftSource) postDraft();
      } else {
        post('state', Profile.toJson(current));
      }
    }
    if (ctx && source) syncGraph(current);
    for (var i = 0; i < listeners.length; i++) {
      try {
        listeners[i](current);
      } catch (e) {
        // One failing listener must not stop the others or the edit itself.
      }
    }
    return current;
  }

  function noiseBuffer(c, kind) {
    var rate = c.sampleRate;
    var n = Math.floor(NOISE_SECONDS * rate);
    var buf = c.createBuffer(1, n, rate);
    var data = buf.getChannelData(0);
    var i;
    var stim = win.OstrelStimulus;
    if (stim && typeof stim.pinkNoise === 'function' && typeof stim.brownNoise === 'function') {
      var gen = kind === 'brown' ? stim.brownNoise : stim.pinkNoise;
      var samples = gen(NOISE_SECONDS, rate, { seed: 7 }) || [];
      for (i = 0; i < n; i++) {
        var v = samples[i];
        data[i] = (typeof v === 'number' && v === v) ? v : 0;
      }
      return buf;
    }
    // Three one-pole sums over white noise: a cheap pink (or, with the slower pole, brown) tilt.
    // The sums are scaled as a whole to a peak just under full scale: clamping them would put
    // many samples on the rails, distorting the noise and flattening its tilt.
    var d = kind === 'brown' ? 0.995 : 0.98;
    var b0 = 0, b1 = 0, b2 = 0;
    var raw = new Float64Array(n);
    var peak = 0;
    for (i = 0; i < n; i++) {
      var w = Math.random() * 2 - 1;
      b0 = d * b0 + 0.05 * w;
      b1 = 0.96 * b1 + 0.03 * w;
      b2 = 0.8 * b2 + 0.02 * w;
      raw[i] = b0 + b1 + b2 + 0.02 * w;
      peak = Math.max(peak, Math.abs(raw[i]));
    }
    var scale = peak > 0 ? NOISE_PEAK / peak : 0;
    for (i = 0; i < n; i++) data[i] = raw[i] * scale;
    return buf;
  }

  function stopAudition() {
    if (source) {
      var node = source.node;
      ignoreErrors(function () { node.stop(); });
      ignoreErrors(function () { node.disconnect(); });
    }
    source = null;
    sourceKind = null;
  }

  function audition(kind) {
    var c = ensureCtx();
    stopAudition();
    var node = c.createBufferSource();
    node.buffer = noiseBuffer(c, kind);
    node.loop = true;
    source = { node: node, kind: kind };
    sourceKind = kind;
    syncGraph(current || Profile.defaultState());
    node.connect(graph.input);
    var now = c.currentTime;
    var gain = graph.input.gain;
    gain.cancelScheduledValues(now);
    gain.setValueAtTime(0, now);
    gain.linearRampToValueAtTime(AUDITION_LEVEL, now + FADE_IN_SEC);
    node.start();
    return kind;
  }

  function auditioning() {
    return sourceKind;
  }

  function sampleRate() {
    return ctx ? ctx.sampleRate : hostSampleRate;
  }

  return {
    isNative: isNative,
    isSystemwide: isSystemwide,
    apply: apply,
    draft: draft,
    onApply: onApply,
    onHostEvent: onHostEvent,
    announceReady: announceReady,
    send: send,
    audition: audition,
    stopAudition: stopAudition,
    auditioning: auditioning,
    sampleRate: sampleRate
  };
})(window, window.OstrelProfile, window.OstrelBiquad);

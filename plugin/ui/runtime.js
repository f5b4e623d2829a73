// The one door between the window script and whatever moves audio: inside a host the page's
// state goes out as the "state" event and host events come back through registered handlers;
// in a plain browser the state is mirrored into a Web Audio graph that plays looped noise.
// Which of the two runs is decided once, here, at load. Reads OstrelProfile. Publishes OstrelRuntime.
var OstrelRuntime = (function (win, Profile) {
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

  // Own keys only, so inherited names such as "toString" never count as a filter type.
  var FILTER_TYPES = { lowshelf: 'lowshelf', highshelf: 'highshelf' };
  var hasOwn = Object.prototype.hasOwnProperty;

  function filterTypeFor(type) {
    return (typeof type === 'string' && hasOwn.call(FILTER_TYPES, type)) ? FILTER_TYPES[type] : 'peaking';
  }

  function juceBackend() {
    var juce = win.__JUCE__;
    return (juce && typeof juce === 'object' && juce.backend) ? juce.backend : null;
  }

  // JUCE's Linux bridge sizes a message in characters where it means bytes and drops any
  // message holding a character beyond ASCII, so text (the state's JSON) goes out with those
  // characters as \uXXXX escapes, which leave the JSON's meaning unchanged.
  function asciiOnly(text) {
    return text.replace(/[\u0080-\uffff]/g, function (c) {
      return '\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4);
    });
  }

  // Transports, tried once in order; the page never re-examines its choice.
  function findTransport() {
    var backend = juceBackend();
    if (backend && typeof backend.emitEvent === 'function') {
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

  function onHostEvent(name, handler) {
    var backend = juceBackend();
    if (!backend || typeof backend.addEventListener !== 'function') return false;
    var fn = (name === 'params' || name === 'devices') ? withRateTap(handler) : handler;
    backend.addEventListener(name, fn);
    return true;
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
    if (graph) {
      var old = graph.input;
      ignoreErrors(function () { old.disconnect(); });
    }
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
        var f = c.createBiquadFilter();
        f.type = filterTypeFor(b.type);
        f.frequency.value = b.freqHz;
        f.Q.value = b.q;
        f.gain.value = b.gainDb;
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

    graph = { input: input, out: out, chains: chains, signature: signatureOf(bands) };

    if (source) {
      // A rebuilt graph keeps the audition level instead of jumping to the node's unity default.
      input.gain.value = AUDITION_LEVEL;
      var node = source.node;
      ignoreErrors(function () { node.disconnect(); });
      node.connect(input);
    }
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
        var node = nodes[k++];
        if (!node) continue;
        node.frequency.setTargetAtTime(b.freqHz, t, FILTER_GLIDE_SEC);
        node.Q.setTargetAtTime(b.q, t, FILTER_GLIDE_SEC);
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

  function apply(state) {
    current = Profile.sanitizeState(state);
    if (post) post('state', Profile.toJson(current));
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
    var d = kind === 'brown' ? 0.995 : 0.98;
    var b0 = 0, b1 = 0, b2 = 0;
    for (i = 0; i < n; i++) {
      var w = Math.random() * 2 - 1;
      b0 = d * b0 + 0.05 * w;
      b1 = 0.96 * b1 + 0.03 * w;
      b2 = 0.8 * b2 + 0.02 * w;
      var s = 3 * (b0 + b1 + b2 + 0.02 * w);
      data[i] = s < -1 ? -1 : (s > 1 ? 1 : s);
    }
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
    onApply: onApply,
    onHostEvent: onHostEvent,
    announceReady: announceReady,
    send: send,
    audition: audition,
    stopAudition: stopAudition,
    auditioning: auditioning,
    sampleRate: sampleRate
  };
})(window, window.OstrelProfile);

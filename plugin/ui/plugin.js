// The console: the window script of the page. It runs last, once, inside one function scope,
// and publishes no global. It builds the screen from the working page state, sends every user
// edit through push(), and shows what the host sends without posting it back.
(function () {
  'use strict';

  // ===================================================================== console spine
  // Globals and page elements, the working state, storage keys, the UI scale, formatters,
  // el(), the light, the palette, push / refreshLocally / refreshSelection / paintChrome.

  var PROF = window.OstrelProfile;
  var RT = window.OstrelRuntime;
  var ARR = window.OstrelArrival;

  var STORE = 'ostrel.plugin.v1';
  var UI_STORE = 'ostrel.plugin.ui.v1';
  var WIZARD_PROFILES = 'ostrel.profiles.v1';

  var UI_DESIGN_W = 1120;
  var UI_DESIGN_H = 860;
  var UI_MIN = 0.75;
  var UI_MAX = 1.75;
  var UI_STEPS = [
    { key: 'fit', label: 'Fit' },
    { key: '1', label: '100%' },
    { key: '1.25', label: '125%' },
    { key: '1.5', label: '150%' }
  ];

  var PLOT_FONT = "'Space Grotesk',system-ui,sans-serif";
  var NOTE_NAMES = ['C', 'C\u266F', 'D', 'D\u266F', 'E', 'F', 'F\u266F', 'G', 'G\u266F', 'A', 'A\u266F', 'B'];
  var SPEED_OF_SOUND_MM_PER_MS = 343;

  // A room profile is a few hundred kilobytes at most; anything far larger is refused before it
  // is read, so a stray recording or disk image cannot stall the window.
  var MAX_FILE_BYTES = 4 * 1024 * 1024;
  var MSG_READ_FAILED = 'That file could not be read.';
  var MSG_TOO_LARGE = 'That file is too large to be a room profile.';

  var rootEl = document.getElementById('app');
  var profileNameEl = document.getElementById('profileName');
  var profileMetaEl = document.getElementById('profileMeta');
  var bypassBtn = document.getElementById('bypassBtn');
  var brandDot = document.getElementById('brandDot');
  var loadBtn = document.getElementById('loadBtn');
  var fileInput = document.getElementById('fileInput');
  var shellEl = document.querySelector('.shell');

  var state = PROF.defaultState();
  var version = 0;
  var selectedBandId = null;
  var lastError = null;
  var refreshers = [];
  var meterHooks = [];
  var litNode = null;
  var plot = null;
  var cleanup = null;
  var railLoad = null;
  var stripBeacon = null;
  var uiPref = 'fit';
  var veil = null;
  var dragDepth = 0;
  var TOK = null;
  // Set while boot pushes over a stored state it could not read: that text stays in storage
  // until the user's first edit saves a state of their own.
  var keepStoredState = false;

  // ---- storage: every read and write guarded (private windows, full quotas) ----

  function storeGet(key) {
    try {
      var v = window.localStorage.getItem(key);
      return typeof v === 'string' ? v : null;
    } catch (e) {
      return null;
    }
  }

  function storeSet(key, text) {
    try {
      window.localStorage.setItem(key, text);
    } catch (e) {
      // Dropped without a message: the window works the same without storage.
    }
  }

  function isPlainObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function save() {
    if (RT.isNative() || keepStoredState) return;
    storeSet(STORE, PROF.toJson(state));
  }

  // Rooms left by the measuring application. Only a plain object whose names are all its own
  // counts as a room map: an array, or a name such as "__proto__" or "constructor" that every
  // object inherits, would make the rail list or load something that is not a room.
  function savedProfiles() {
    var text = storeGet(WIZARD_PROFILES);
    if (text === null) return {};
    var value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      return {};
    }
    if (!isPlainObject(value)) return {};
    var names = Object.keys(value);
    for (var i = 0; i < names.length; i++) {
      if (names[i] in Object.prototype) return {};
    }
    return value;
  }

  // ---- the edit paths ----

  function runRefreshers() {
    var list = refreshers.slice();
    for (var i = 0; i < list.length; i++) {
      try {
        list[i]();
      } catch (e) {
        // One broken readout must not stop the others or the edit.
      }
    }
  }

  function push() {
    version++;
    try {
      RT.apply(state);
    } catch (e) {
      // The runtime guards its own listeners; a failure here must still leave the window current.
    }
    save();
    runRefreshers();
    paintChrome();
  }

  function refreshLocally() {
    version++;
    runRefreshers();
    paintChrome();
  }

  function refreshSelection() {
    runRefreshers();
  }

  function plural(n, word) {
    return n + ' ' + word + (n === 1 ? '' : 's');
  }

  function chromeSummary() {
    var n = state.bands.length;
    if (!n) return 'Load a profile to correct your room';
    var text = plural(n, 'filter') + ' \u00B7 ' + state.correctionPct + '% correction';
    var l = Number(state.delayLeftMs) || 0;
    var r = Number(state.delayRightMs) || 0;
    if (l !== 0 || r !== 0) text += ' \u00B7 delay ' + l.toFixed(3) + ' / ' + r.toFixed(3) + ' ms';
    if (PROF.isEdited(state)) text += ' \u00B7 edited';
    return text;
  }

  function toggleClass(node, name, on) {
    if (!node) return;
    if (on) node.classList.add(name);
    else node.classList.remove(name);
  }

  function paintChrome() {
    if (profileNameEl) profileNameEl.textContent = state.profileName ? String(state.profileName) : 'No room loaded';
    if (profileMetaEl) profileMetaEl.textContent = chromeSummary();
    if (bypassBtn) {
      bypassBtn.setAttribute('aria-pressed', state.bypass ? 'true' : 'false');
      bypassBtn.textContent = state.bypass ? 'Bypassed' : 'Bypass';
    }
    toggleClass(brandDot, 'live', !!RT.auditioning());
    toggleClass(shellEl, 'bypassed', !!state.bypass);
  }

  // ---- the UI scale ----

  function applyUiScale() {
    var s;
    if (uiPref === 'fit') {
      s = Math.min(window.innerWidth / UI_DESIGN_W, window.innerHeight / UI_DESIGN_H);
    } else {
      s = Number(uiPref);
      if (!s) s = 1;
    }
    s = Math.round(clamp(s, UI_MIN, UI_MAX) * 1000) / 1000;
    document.documentElement.style.setProperty('--ui', String(s));
  }

  function setUiPref(key) {
    uiPref = key;
    applyUiScale();
    storeSet(UI_STORE, key);
  }

  // ---- formatters ----

  function clamp(v, lo, hi) {
    return v < lo ? lo : (v > hi ? hi : v);
  }

  function fmtHz(f) {
    if (f >= 10000) return (f % 1000 === 0 ? (f / 1000).toFixed(0) : (f / 1000).toFixed(1)) + 'k';
    if (f >= 1000) return (f / 1000).toFixed(2).replace(/0$/, '') + 'k';
    return String(Math.round(f * 10) / 10);
  }

  // Below zero the sign stays even when the digits round to zero: a cut is never shown as a boost.
  function fmtDb(v, digits) {
    var d = (digits === undefined || digits === null) ? 1 : digits;
    var sign = v > 0 ? '+' : (v < 0 ? '\u2212' : '');
    return sign + Math.abs(v).toFixed(d);
  }

  function noteName(f) {
    var n = Math.round(12 * Math.log(f / 440) / Math.LN2) + 69;
    return NOTE_NAMES[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  }

  function mmFor(ms) {
    var mm = (ARR && typeof ARR.usToMm === 'function') ? ARR.usToMm(ms * 1000) : ms * SPEED_OF_SOUND_MM_PER_MS;
    return String(Math.round(mm * 10) / 10);
  }

  // ---- elements ----

  // There is no markup option: every text goes in as text, so a room name, file name or error
  // sentence can never become elements. Readouts with bold or underlined parts pass elements.
  function el(tag, props, kids) {
    var node = document.createElement(tag);
    if (props) {
      Object.keys(props).forEach(function (name) {
        var v = props[name];
        if (v === null || v === undefined) return;
        if (name === 'text') node.textContent = String(v);
        else if (name.slice(0, 2) === 'on') node[name.toLowerCase()] = v;
        else node.setAttribute(name, v);
      });
    }
    if (kids) {
      var list = Array.isArray(kids) ? kids : [kids];
      for (var i = 0; i < list.length; i++) {
        var k = list[i];
        if (!k) continue;
        node.appendChild(typeof k === 'string' ? document.createTextNode(k) : k);
      }
    }
    return node;
  }

  // ---- the light: at most one control lit, the next action ----

  function beacon(node, opts) {
    var o = opts || {};
    var cls = 'beacon' + (o.block ? ' block' : '') + (o.warm ? ' warm' : '') + (o.good ? ' good' : '');
    var wrap = el('span', { 'class': cls }, [node]);
    wrap.style.setProperty('--br', (o.radius === undefined || o.radius === null ? 12 : o.radius) + 'px');
    return wrap;
  }

  function light(wrapper) {
    if (litNode && litNode !== wrapper) litNode.classList.remove('lit');
    if (wrapper) wrapper.classList.add('lit');
    litNode = wrapper || null;
  }

  function onEnterKey(e) {
    if (e.key !== 'Enter' || !litNode) return;
    var t = e.target;
    var tag = t && t.tagName ? String(t.tagName).toUpperCase() : '';
    if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || tag === 'BUTTON') return;
    var btn = litNode.tagName === 'BUTTON' ? litNode : litNode.querySelector('button');
    if (!btn || btn.disabled) return;
    e.preventDefault();
    btn.click();
  }

  // ---- the palette: the canvas cannot read custom properties, so colours come from here ----

  function tok(name, fallback) {
    if (!TOK) TOK = window.getComputedStyle(document.documentElement);
    var v = String(TOK.getPropertyValue(name) || '').trim();
    return v || fallback;
  }

  function hexA(hex, a) {
    if (!hex || hex.charAt(0) !== '#') return hex;
    var h = hex.slice(1);
    if (h.length === 3) h = h.charAt(0) + h.charAt(0) + h.charAt(1) + h.charAt(1) + h.charAt(2) + h.charAt(2);
    if (!/^[0-9a-fA-F]{6}$/.test(h)) return hex;
    return 'rgba(' + parseInt(h.slice(0, 2), 16) + ',' + parseInt(h.slice(2, 4), 16) + ',' +
      parseInt(h.slice(4, 6), 16) + ',' + a + ')';
  }

  function C_ACCENT() { return tok('--ink-accent', '#f2694a'); }
  function C_CHAN_L() { return tok('--chan-l-lift', '#7d92ff'); }
  function C_CHAN_R() { return tok('--chan-r-lift', '#ff8f57'); }
  function C_INK() { return tok('--ink-text', '#ece8de'); }
  function C_INK_DIM() { return tok('--ink-muted', '#9c968b'); }
  function C_WELL() { return tok('--well', '#16181c'); }

  // ================================================================= end console spine

  // ===================================================================== response plot
  // plate(drawFn) and eqPlot(onedit).
  // Placeholder until the plot is built: a canvas of the plot's class and size.
  function eqPlot(onedit) {
    var c = document.createElement('canvas');
    c.className = 'eqplot';
    var sel = null;
    return {
      el: c,
      start: function () {},
      stop: function () {},
      selected: function () { return sel; },
      select: function (id) { sel = id; },
    };
  }
  // ================================================================= end response plot

  // ===================================================================== band editing
  // numberField, knob, knobField, bandInspector(plot), bandTable().
  // Placeholder until band editing is built: the band bar with its hint.
  function bandInspector(plot) {
    var bar = document.createElement('div');
    bar.className = 'bandbar';
    return { el: bar, rebuild: function (force) {} };
  }
  // ================================================================= end band editing

  // ===================================================================== settings strip, panels and rail
  // crow, railSlider, settingsStrip, the panels, railPanel, railRoom.
  // Placeholders until the strip and the rail are built.
  function settingsStrip() {
    var s = document.createElement('div');
    s.className = 'stripbar';
    return s;
  }
  function railPanel() {
    var r = document.createElement('div');
    r.className = 'conrail';
    return r;
  }
  // ================================================================= end settings strip, panels and rail

  // ===================================================================== system-wide mode
  // Built later.
  // ================================================================= end system-wide mode

  // ===================================================================== render, loading and boot

  var CURVE_TIP = 'Click a filter to edit it \u00B7 drag a dot to move it \u00B7 Shift for gain only \u00B7 ' +
    'wheel for width \u00B7 hold Alt for fine';

  // The working state the current screen was built from: its controls hold that state's band
  // objects, so a screen can only outlive a failed rebuild while the state is still the same one.
  var screenState = null;
  var previousScreen = null;

  function hasRoom() {
    return state.bands.length > 0 || !!state.profileName;
  }

  function bandById(id) {
    for (var i = 0; i < state.bands.length; i++) {
      if (state.bands[i].id === id) return state.bands[i];
    }
    return null;
  }

  // Outside system-wide mode the audio always runs (the host's or the preview's).
  function streamUp() {
    return !RT.isSystemwide();
  }

  // Drops the current screen's teardown, readouts and light. What they were is kept until the
  // new screen is mounted, so a build that throws can put the old screen back in working order.
  function beginRender() {
    previousScreen = {
      cleanup: cleanup, refreshers: refreshers, meterHooks: meterHooks, litNode: litNode, plot: plot,
      railLoad: railLoad, stripBeacon: stripBeacon, state: screenState, hadScreen: !!rootEl.firstChild
    };
    cleanup = null;
    refreshers = [];
    meterHooks = [];
    litNode = null;
  }

  function mount(node) {
    rootEl.textContent = '';
    rootEl.appendChild(node);
  }

  function paintReadout(node) {
    node.textContent = '';
    if (state.bypass) {
      node.appendChild(el('b', { text: 'Bypassed' }));
      return;
    }
    var active = PROF.activeBands(state);
    if (active.length) {
      node.appendChild(document.createTextNode(fmtDb(PROF.peakMoveDb(active, { sampleRate: RT.sampleRate() })) + ' dB '));
      node.appendChild(el('u', { text: 'biggest move \u00B7 ' + plural(active.length, 'filter') }));
    } else {
      node.appendChild(document.createTextNode('0.0 dB '));
      node.appendChild(el('u', { text: 'nothing applied' }));
    }
  }

  function buildScreen() {
    var p = eqPlot(function (kind) {
      selectedBandId = p.selected();
      if (kind === 'drag' || kind === 'commit') push();
      else if (kind === 'select') refreshSelection();
    });
    plot = p;
    if (selectedBandId !== null && bandById(selectedBandId)) p.select(selectedBandId);
    else selectedBandId = null;

    var readout = el('span', { 'class': 'plotread' });
    refreshers.push(function () { paintReadout(readout); });
    paintReadout(readout);

    var bar = bandInspector(p);
    var curve = el('div', { 'class': 'curvewrap', title: CURVE_TIP }, [
      el('div', { 'class': 'curvehead' }, [
        el('span', { 'class': 'h1', text: state.profileName || 'Untitled room' }),
        el('span', { 'class': 'curvemeta' }, [readout])
      ]),
      el('div', { 'class': 'plotwrap' }, [p.el])
    ]);
    var screen = el('div', { 'class': 'win' }, [
      el('div', { 'class': 'conbody' }, [
        railPanel(),
        el('div', { 'class': 'conmain' }, [curve, bar.el, settingsStrip()])
      ])
    ]);
    bar.rebuild(true);
    return { el: screen, plot: p };
  }

  // Shown when a screen cannot be built and no earlier screen of this state can stand in: one
  // line and the ways to load another room, never a blank window.
  function fallbackScreen(err) {
    var load = beacon(el('button', { 'class': 'primary', type: 'button', onclick: pickFile, text: 'Load a room profile' }),
      { radius: 10 });
    var line = 'The console could not be drawn' + (err && err.message ? ' (' + err.message + ').' : '.');
    return {
      el: el('div', { 'class': 'win renderfail' }, [
        el('div', { 'class': 'warnbox', text: line }),
        el('div', { 'class': 'utilrow' }, [
          load,
          el('button', { 'class': 'linkish', type: 'button', onclick: loadDemo, text: 'Try the demo room' })
        ])
      ]),
      load: load
    };
  }

  function restorePreviousScreen(prev) {
    cleanup = prev.cleanup;
    refreshers = prev.refreshers;
    meterHooks = prev.meterHooks;
    litNode = prev.litNode;
    plot = prev.plot;
    railLoad = prev.railLoad;
    stripBeacon = prev.stripBeacon;
    screenState = prev.state;
  }

  function stopPlot(p) {
    if (!p || typeof p.stop !== 'function') return;
    try {
      p.stop();
    } catch (e) {
      // A plot that never started has nothing to stop.
    }
  }

  function render() {
    var loaded = hasRoom();
    beginRender();
    railLoad = null;
    stripBeacon = null;
    toggleClass(shellEl, 'bypassed', !!state.bypass);

    var built = null;
    var failure = null;
    try {
      built = buildScreen();
    } catch (e) {
      failure = e;
    }
    var prev = previousScreen;
    previousScreen = null;

    if (failure) {
      if (plot !== prev.plot) stopPlot(plot);
      if (prev.hadScreen && prev.state === state) {
        // Same state, so the old screen's controls still edit the right objects: keep it.
        restorePreviousScreen(prev);
        runRefreshers();
      } else {
        if (prev.cleanup) prev.cleanup();
        refreshers = [];
        meterHooks = [];
        litNode = null;
        plot = null;
        var fb = fallbackScreen(failure);
        mount(fb.el);
        screenState = state;
        light(fb.load);
      }
      paintChrome();
      return;
    }

    if (prev.cleanup) {
      try {
        prev.cleanup();
      } catch (e) {
        // The old screen is gone either way.
      }
    }
    mount(built.el);
    screenState = state;
    var p = built.plot;
    if (p && typeof p.start === 'function') p.start();
    cleanup = function () { stopPlot(p); };

    if (stripBeacon) light(stripBeacon);
    else if (!loaded && streamUp() && railLoad) light(railLoad);
    paintChrome();
  }

  // ---- loading a room ----

  function adopt(result, sourceName) {
    if (!result || !result.ok) {
      lastError = result && result.error ? String(result.error) : MSG_READ_FAILED;
      render();
      return false;
    }
    lastError = null;
    var copy = {};
    Object.keys(result.profile).forEach(function (k) { copy[k] = result.profile[k]; });
    if ((!copy.name || copy.name === 'Untitled room') && sourceName) copy.name = String(sourceName);
    state = PROF.stateForProfile(copy, state);
    render();
    push();
    return true;
  }

  function loadText(text, sourceName) {
    return adopt(PROF.readProfile(text, { name: sourceName }), sourceName);
  }

  function loadDemo() {
    return adopt(PROF.readProfile(window.OstrelDemoProfile), 'Demo room');
  }

  function readFailed(message) {
    lastError = message;
    render();
  }

  // The picker and a drop read files the same way: the name without ".json", the text to loadText.
  function readFile(file) {
    if (!file) return;
    if (typeof file.size === 'number' && file.size > MAX_FILE_BYTES) {
      readFailed(MSG_TOO_LARGE);
      return;
    }
    var name = String(file.name || '').replace(/\.json$/i, '');
    try {
      var reader = new FileReader();
      reader.onload = function () { loadText(String(reader.result), name); };
      reader.onerror = function () { readFailed(MSG_READ_FAILED); };
      reader.readAsText(file);
    } catch (e) {
      readFailed(MSG_READ_FAILED);
    }
  }

  function pickFile() {
    if (!fileInput) return;
    // Cleared first, so choosing the same file again still reports a change.
    fileInput.value = '';
    fileInput.click();
  }

  function removeVeil() {
    if (veil && veil.parentNode) veil.parentNode.removeChild(veil);
    veil = null;
  }

  function wireFiles() {
    if (fileInput) {
      fileInput.addEventListener('change', function () {
        var files = fileInput.files;
        if (files && files.length) readFile(files[0]);
      });
    }
    window.addEventListener('dragover', function (e) { e.preventDefault(); });
    window.addEventListener('dragenter', function (e) {
      e.preventDefault();
      dragDepth++;
      if (dragDepth === 1 && !veil) {
        veil = el('div', { 'class': 'dropveil', text: 'Drop a room profile' });
        document.body.appendChild(veil);
      }
    });
    window.addEventListener('dragleave', function () {
      dragDepth--;
      if (dragDepth <= 0) {
        dragDepth = 0;
        removeVeil();
      }
    });
    window.addEventListener('drop', function (e) {
      e.preventDefault();
      dragDepth = 0;
      removeVeil();
      var files = e.dataTransfer && e.dataTransfer.files;
      if (files && files.length) readFile(files[0]);
    });
  }

  // ---- host events: shown, never posted back ----

  function onRestore(payload) {
    var text = typeof payload === 'string' ? payload : JSON.stringify(payload);
    state = PROF.fromJson(text);
    render();
    refreshLocally();
  }

  function onParams(p) {
    if (!isPlainObject(p)) return;
    var s = PROF.sanitizeState({
      correctionPct: p.correctionPct, delayLeftMs: p.delayLeftMs, delayRightMs: p.delayRightMs, outputDb: p.outputDb
    });
    state.bypass = !!p.bypass;
    state.correctionPct = s.correctionPct;
    state.delayLeftMs = s.delayLeftMs;
    state.delayRightMs = s.delayRightMs;
    state.outputDb = s.outputDb;
    refreshLocally();
  }

  // A stored text counts as readable only when it parses to an object; anything else is kept
  // in storage untouched rather than replaced by the default state.
  function readableState(text) {
    try {
      return isPlainObject(JSON.parse(text));
    } catch (e) {
      return false;
    }
  }

  function boot() {
    var pref = storeGet(UI_STORE);
    uiPref = pref === null ? 'fit' : pref;
    applyUiScale();
    window.addEventListener('resize', applyUiScale);

    state = PROF.defaultState();
    version = 0;
    selectedBandId = null;
    lastError = null;

    wireFiles();
    if (loadBtn) loadBtn.addEventListener('click', pickFile);
    if (bypassBtn) {
      bypassBtn.addEventListener('click', function () {
        state.bypass = !state.bypass;
        push();
      });
    }
    window.addEventListener('keydown', onEnterKey);

    var native = RT.isNative();
    var unreadable = false;
    if (!native) {
      var stored = storeGet(STORE);
      if (stored !== null) {
        if (readableState(stored)) state = PROF.fromJson(stored);
        else unreadable = true;
      }
    } else {
      RT.onHostEvent('restore', onRestore);
      RT.onHostEvent('params', onParams);
    }

    render();

    if (native) {
      RT.announceReady();
    } else {
      keepStoredState = unreadable;
      push();
      keepStoredState = false;
    }
  }

  boot();

  // ================================================================= end render, loading and boot
})();

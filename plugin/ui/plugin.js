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

  // A room profile is a few hundred kilobytes, a whole session export some megabytes; a file
  // beyond the cap is refused before it is read, so a stray recording or disk image cannot stall
  // the window. The refusal says only what is known: the file's size.
  var MAX_FILE_BYTES = 64 * 1024 * 1024;
  var MSG_READ_FAILED = 'That file could not be read.';
  var MSG_TOO_LARGE = 'That file is larger than 64 MiB and was not read.';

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
  var readSeq = 0;          // number of the latest file choice; a read of an earlier one is dropped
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

  // Rooms left by the measuring application, as a map without a prototype: a room may be named
  // "constructor" or "toString" like any other, and a look-up never finds an inherited member.
  // An entry that is not an object (so cannot be a room) is skipped; the others stay listed.
  function savedProfiles() {
    var rooms = Object.create(null);
    var text = storeGet(WIZARD_PROFILES);
    if (text === null) return rooms;
    var value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      return rooms;
    }
    if (!isPlainObject(value)) return rooms;
    Object.keys(value).forEach(function (name) {
      var room = value[name];
      if (isPlainObject(room)) rooms[name] = room;
    });
    return rooms;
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
    s = roundDigits(clamp(s, UI_MIN, UI_MAX), 3);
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

  // Readouts round exactly as the page model does (the nearest value on the exact stored number,
  // a half away from zero), so a readout never shows a digit the model would not store.
  function roundDigits(v, digits) {
    return PROF.roundAway(v, digits);
  }

  function fmtHz(f) {
    if (f >= 10000) return (f % 1000 === 0 ? (f / 1000).toFixed(0) : (f / 1000).toFixed(1)) + 'k';
    if (f >= 1000) return (f / 1000).toFixed(2).replace(/0$/, '') + 'k';
    return String(roundDigits(f, 1));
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
    return String(roundDigits(mm, 1));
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
  // plate(drawFn, stampFn): the canvas scaffolding (backing store under the UI zoom, the drawing
  // loop, resize observation, pointer mapping). eqPlot(onedit): the response plot drawn on it,
  // with one handle per filter, the pointer and the wheel.

  var CURVE_N = 220;
  var PLOT_F_LO = 20;
  var PLOT_F_HI = 20000;
  var PLOT_MARGIN = { left: 34, right: 16, top: 16, bottom: 26 };
  var PLOT_FALLBACK_W = 900;
  var PLOT_FALLBACK_H = 348;
  var GRAB_RADIUS = 16;
  var HANDLE_RADIUS = 6;
  var HANDLE_RADIUS_HOVER = 7.5;
  var HANDLE_RADIUS_SELECTED = 8;
  var CULL_MARGIN = 8;
  var FINE_TRAVEL = 0.25;
  var WHEEL_STEP = 1.12;
  var WHEEL_STEP_FINE = 1.02;
  var DEVICE_PIXEL_CAP = 3;
  var HIDDEN_TICK_MS = 120;
  var AXIS_HZ = [20, 30, 50, 100, 200, 300, 500, 1000, 2000, 3000, 5000, 10000, 20000];
  var GRID_ZERO = 'rgba(255,255,255,.22)';
  var ROOM_FILL = 'rgba(255,255,255,.05)';
  var ROOM_LINE = 'rgba(255,255,255,.16)';
  var READOUT_RIM = 'rgba(0,0,0,.14)';

  function plotNow() {
    return (window.performance && performance.now) ? performance.now() : Date.now();
  }

  // drawFn(g, W, H, seconds, plate) paints one frame in layout pixels. stampFn, when given,
  // returns a text that names everything the frame depends on besides the canvas size: the loop
  // repaints only when it differs from the last painted one, so an idle plot costs no drawing.
  function plate(drawFn, stampFn) {
    var canvas = el('canvas', { 'class': 'eqplot' });
    var g = canvas.getContext('2d');
    var born = plotNow();
    var p = { el: canvas, W: 0, H: 0, scale: 1, txt: txt, rr: rr, redraw: redraw, local: local,
      start: start, stop: stop, resize: resize };
    var sizedAs = '';
    var styleZoom = 1;       // the canvas's effective CSS zoom, read from the style tree at sizing
    var painted = null;      // stamp of the frame on the canvas, null when it must be repainted
    var running = false;
    var raf = 0;
    var timer = 0;
    var observer = null;

    function txt(ctx, s, x, y, col, sz, align, weight) {
      ctx.fillStyle = col;
      ctx.font = (weight || 600) + ' ' + (sz || 10) + 'px ' + PLOT_FONT;
      ctx.textAlign = align || 'left';
      ctx.fillText(String(s), x, y);
    }

    function rr(ctx, x, y, w, h, r) {
      ctx.beginPath();
      if (typeof ctx.roundRect === 'function') ctx.roundRect(x, y, w, h, r);
      else ctx.rect(x, y, w, h);
    }

    // The zoom that the style tree applies to the canvas (the UI scale zooms the shell).
    function zoomOfStyle() {
      if (typeof canvas.currentCSSZoom === 'number' && canvas.currentCSSZoom > 0) return canvas.currentCSSZoom;
      var z = 1;
      for (var n = canvas; n && n.nodeType === 1; n = n.parentNode) {
        var v = String(window.getComputedStyle(n).zoom || '');
        var f = parseFloat(v);
        if (f > 0) z *= /%$/.test(v) ? f / 100 : f;
      }
      return z;
    }

    // The canvas's painted rectangle in the viewport pixels that pointer events use. Some
    // engines (WebKitGTK 2.50) report the rectangle of an element under CSS zoom divided by that
    // zoom, so its width equals the layout width although the box is painted larger; that
    // rectangle is scaled back up by the zoom.
    function paintedBox() {
      var box = canvas.getBoundingClientRect();
      var lw = canvas.clientWidth;
      var z = styleZoom;
      if (z === 1 || !lw || Math.abs(box.width - lw) >= Math.abs(box.width - lw * z)) return box;
      return { left: box.left * z, top: box.top * z, width: box.width * z, height: box.height * z };
    }

    // Sizes the backing store to the painted size; true when it was reset (which clears it).
    function resize() {
      var cw = canvas.clientWidth || PLOT_FALLBACK_W;
      var ch = canvas.clientHeight || PLOT_FALLBACK_H;
      styleZoom = zoomOfStyle();
      var box = paintedBox();
      var zoom = (box.width && canvas.clientWidth) ? box.width / canvas.clientWidth : 1;
      var scale = Math.min(DEVICE_PIXEL_CAP, (window.devicePixelRatio || 1) * zoom);
      var key = cw + 'x' + ch + '@' + scale.toFixed(4);
      if (key === sizedAs) return false;
      sizedAs = key;
      canvas.width = Math.round(cw * scale);
      canvas.height = Math.round(ch * scale);
      p.W = cw;
      p.H = ch;
      p.scale = scale;
      painted = null;
      return true;
    }

    function redraw() {
      if (!p.W || !p.H) return;
      painted = stampFn ? stampFn() : null;
      g.setTransform(p.scale, 0, 0, p.scale, 0, 0);
      drawFn(g, p.W, p.H, (plotNow() - born) / 1000, p);
    }

    // Pointer events come in painted pixels, drawing is in layout pixels; measured on every
    // event so that a hit box always lies on the dot that is drawn, whatever the zoom.
    function local(e) {
      var box = paintedBox();
      var fx = box.width ? canvas.clientWidth / box.width : 1;
      var fy = box.height ? canvas.clientHeight / box.height : 1;
      return { x: (e.clientX - box.left) * fx, y: (e.clientY - box.top) * fy };
    }

    function onResize() {
      resize();
      redraw();
    }

    function onFonts() {
      painted = null;
    }

    function tick() {
      raf = 0;
      timer = 0;
      if (!running) return;
      if (painted === null || !stampFn || stampFn() !== painted) redraw();
      schedule();
    }

    // Animation frames stop in a hidden document, which would leave the plot blank when it
    // comes back; a slow timer keeps it current meanwhile.
    function schedule() {
      cancel();
      if (document.hidden || typeof window.requestAnimationFrame !== 'function') {
        timer = setTimeout(tick, HIDDEN_TICK_MS);
      } else {
        raf = window.requestAnimationFrame(tick);
      }
    }

    function cancel() {
      if (raf && typeof window.cancelAnimationFrame === 'function') window.cancelAnimationFrame(raf);
      if (timer) clearTimeout(timer);
      raf = 0;
      timer = 0;
    }

    // A frame requested before the document was hidden is held until it shows again, so the
    // loop switches between frames and the timer whenever the visibility changes.
    function onVisibility() {
      if (running) schedule();
    }

    function start() {
      if (running) return;
      running = true;
      resize();
      window.addEventListener('resize', onResize);
      document.addEventListener('visibilitychange', onVisibility);
      if (typeof window.ResizeObserver === 'function') {
        observer = new window.ResizeObserver(onResize);
        observer.observe(canvas);
      }
      if (document.fonts && document.fonts.addEventListener) document.fonts.addEventListener('loadingdone', onFonts);
      redraw();
      schedule();
    }

    function stop() {
      running = false;
      cancel();
      window.removeEventListener('resize', onResize);
      document.removeEventListener('visibilitychange', onVisibility);
      if (observer) observer.disconnect();
      observer = null;
      if (document.fonts && document.fonts.removeEventListener) document.fonts.removeEventListener('loadingdone', onFonts);
    }

    return p;
  }

  function plotFreqAt(i) {
    return PLOT_F_LO * Math.pow(PLOT_F_HI / PLOT_F_LO, i / (CURVE_N - 1));
  }

  // The axis half-range: a multiple of 3 dB, at least 12 and at least 2 dB above the peak.
  function plotMaxDb(peak) {
    return Math.max(12, Math.ceil((Math.max(peak, 6) + 2) / 3) * 3);
  }

  // Level numbers: every 6 dB on a wide axis, else every 3 dB, from -maxDb to +maxDb without 0.
  function plotLevelTicks(maxDb) {
    var step = maxDb > 18 ? 6 : 3;
    var out = [];
    for (var d = -maxDb; d <= maxDb; d += step) if (d !== 0) out.push(d);
    return out;
  }

  var PLOT_SILENT = new Float64Array(CURVE_N);

  // The band curves of the last plot drawn, kept across rebuilds: a new plot of the same bands
  // computes none of them again.
  var plotBandCache = {};

  // One band's response on one channel at the 220 plot frequencies. A list's response is the sum
  // of its bands' in list order from 0, so summing these gives exactly responseDb of the list,
  // while a drag recomputes only the band that moved.
  function plotBandCurve(b, channel, rate) {
    var one = [{ freqHz: b.freqHz, gainDb: b.gainDb, q: b.q, type: b.type, stereo: b.stereo }];
    var out = new Float64Array(CURVE_N);
    for (var i = 0; i < CURVE_N; i++) out[i] = PROF.responseDb(one, plotFreqAt(i), channel, rate);
    return out;
  }

  // Both channels of one band: a stereo band acts alike on both, a one-sided band not at all on
  // the other side, so each band is evaluated once.
  function plotBandCurves(b, rate) {
    if (b.stereo === 'stereo') {
      var both = plotBandCurve(b, 'left', rate);
      return { left: both, right: both };
    }
    if (b.stereo === 'left') return { left: plotBandCurve(b, 'left', rate), right: PLOT_SILENT };
    if (b.stereo === 'right') return { left: PLOT_SILENT, right: plotBandCurve(b, 'right', rate) };
    return { left: plotBandCurve(b, 'left', rate), right: plotBandCurve(b, 'right', rate) };
  }

  // The curves of the working state: the room (the full correction inverted), the bands in
  // force on each channel, and the axis range. bandCache maps a band's values and the rate to
  // its two channel curves; it is rebuilt with only the bands still in use.
  function plotCurves(st, rate, bandCache) {
    var used = {};
    function sum(list) {
      var left = new Float64Array(CURVE_N);
      var right = new Float64Array(CURVE_N);
      for (var j = 0; j < list.length; j++) {
        var b = list[j];
        var key = rate + ' ' + b.freqHz + ' ' + b.gainDb + ' ' + b.q + ' ' + b.type + ' ' + b.stereo;
        var c = used[key] || bandCache[key];
        if (!c) c = plotBandCurves(b, rate);
        used[key] = c;
        for (var i = 0; i < CURVE_N; i++) {
          left[i] += c.left[i];
          right[i] += c.right[i];
        }
      }
      return { left: left, right: right };
    }
    var full = sum((st.bands || []).filter(function (b) { return b.on; }));
    var active = PROF.activeBands(st);
    var inForce = sum(active);
    var freqs = new Float64Array(CURVE_N);
    var room = new Float64Array(CURVE_N);
    var peak = 0;
    for (var i = 0; i < CURVE_N; i++) {
      freqs[i] = plotFreqAt(i);
      room[i] = -(full.left[i] + full.right[i]) / 2;
      peak = Math.max(peak, Math.abs(full.left[i]), Math.abs(full.right[i]));
    }
    return {
      freqs: freqs,
      room: room,
      left: inForce.left,
      right: inForce.right,
      split: active.some(function (b) { return b.stereo === 'left' || b.stereo === 'right'; }),
      empty: active.length === 0,
      maxDb: plotMaxDb(peak),
      bands: used
    };
  }

  // A curve's value between its points, at the frequency f.
  function plotCurveAt(values, f) {
    var t = Math.log(f / PLOT_F_LO) / Math.log(PLOT_F_HI / PLOT_F_LO) * (CURVE_N - 1);
    var i0 = clamp(Math.floor(t), 0, CURVE_N - 1);
    var i1 = Math.min(i0 + 1, CURVE_N - 1);
    return values[i0] + (values[i1] - values[i0]) * (t - i0);
  }

  // Where a label box of width w centred on cx goes: inside x0..x1, and a box wider than the
  // area ends at x1.
  function plotBoxLeft(cx, w, x0, x1) {
    return Math.min(Math.max(cx - w / 2, x0), x1 - w);
  }

  function plotSide(b) {
    return b.stereo === 'left' ? 'L' : b.stereo === 'right' ? 'R' : '';
  }

  function plotHandleLabel(b) {
    var side = plotSide(b);
    return fmtHz(b.freqHz) + ' Hz  ' + fmtDb(b.gainDb) + ' dB  Q' + Number(b.q).toFixed(1) +
      (side ? '  ' + side : '');
  }

  function plotReadout(cf, curves) {
    var s = fmtHz(cf) + ' Hz';
    if (cf < 2000) s += '  ' + noteName(cf);
    s += '   ' + fmtDb(plotCurveAt(curves.left, cf)) + ' dB';
    if (curves.split) s += '  /  ' + fmtDb(plotCurveAt(curves.right, cf)) + ' dB';
    return s;
  }

  // The plot's colours for one frame, read once from the palette accessors.
  function plotPalette() {
    var ink = C_INK();
    return {
      accent: C_ACCENT(), chanL: C_CHAN_L(), chanR: C_CHAN_R(), ink: ink, inkDim: C_INK_DIM(), well: C_WELL(),
      inkOff: hexA(ink, 0.18), inkOffRim: hexA(ink, 0.45), box: hexA(ink, 0.93)
    };
  }

  function eqPlot(onedit) {
    var sel = null;
    var hover = null;
    var drag = null;          // { id, pin (Shift at the grab), x, y (the grab point) }
    var cursor = null;
    var cache = null;
    var seenState = null;
    var stateEpoch = 0;
    var pal = plotPalette();
    var geom = { x0: PLOT_MARGIN.left, x1: 0, top: PLOT_MARGIN.top, bot: 0, fLo: PLOT_F_LO, fHi: PLOT_F_HI, maxDb: 12 };
    var pl = plate(draw, stamp);
    var canvas = pl.el;
    canvas.style.touchAction = 'none';
    canvas.style.cursor = 'crosshair';

    function curves() {
      var rate = RT.sampleRate();
      if (!cache || cache.v !== version || cache.rate !== rate || cache.st !== state) {
        cache = plotCurves(state, rate, plotBandCache);
        plotBandCache = cache.bands;
        cache.v = version;
        cache.rate = rate;
        cache.st = state;
      }
      return cache;
    }

    // The mapping for the canvas's current size and the curves' range.
    function layout() {
      geom.x1 = pl.W - PLOT_MARGIN.right;
      geom.bot = pl.H - PLOT_MARGIN.bottom;
      geom.maxDb = curves().maxDb;
      return geom;
    }

    function xOf(f) {
      return geom.x0 + Math.log(f / geom.fLo) / Math.log(geom.fHi / geom.fLo) * (geom.x1 - geom.x0);
    }
    function freqAt(x) {
      return geom.fLo * Math.exp((x - geom.x0) / (geom.x1 - geom.x0) * Math.log(geom.fHi / geom.fLo));
    }
    function yOf(d) {
      return (geom.top + geom.bot) / 2 - d / geom.maxDb * ((geom.bot - geom.top) / 2);
    }
    function dbAt(y) {
      return ((geom.top + geom.bot) / 2 - y) / ((geom.bot - geom.top) / 2) * geom.maxDb;
    }

    function bands() {
      return (state && state.bands) || [];
    }

    function inArea(pt) {
      return !!pt && pt.x >= geom.x0 && pt.x <= geom.x1 && pt.y >= geom.top && pt.y <= geom.bot;
    }

    // The band whose handle centre lies strictly within the grab radius, nearest first and the
    // earlier band on a tie; switched-off and off-plot bands count too.
    function nearest(x, y) {
      layout();
      var list = bands();
      var best = null;
      var bestD = GRAB_RADIUS * GRAB_RADIUS;
      for (var i = 0; i < list.length; i++) {
        var dx = xOf(list[i].freqHz) - x;
        var dy = yOf(list[i].gainDb) - y;
        var d = dx * dx + dy * dy;
        if (d < bestD) {
          bestD = d;
          best = list[i].id;
        }
      }
      return best;
    }

    // Everything a frame shows besides the canvas size; equal stamps paint equal frames.
    function stamp() {
      if (state !== seenState) {
        seenState = state;
        stateEpoch++;
      }
      var cross = (!drag && cursor && inArea(cursor)) ? cursor.x + ',' + cursor.y : '';
      pal = plotPalette();
      return [stateEpoch, version, RT.sampleRate(), sel, hover, drag ? drag.id : '', cross,
        pal.accent, pal.chanL, pal.chanR, pal.ink, pal.inkDim, pal.well].join('|');
    }

    function area(g, ys, fill) {
      g.beginPath();
      g.moveTo(xOf(PLOT_F_LO), yOf(0));
      for (var i = 0; i < CURVE_N; i++) g.lineTo(xOf(cache.freqs[i]), yOf(ys[i]));
      g.lineTo(xOf(PLOT_F_HI), yOf(0));
      g.closePath();
      g.fillStyle = fill;
      g.fill();
    }

    function line(g, ys, col, width, dash) {
      g.beginPath();
      for (var i = 0; i < CURVE_N; i++) {
        var x = xOf(cache.freqs[i]);
        var y = yOf(ys[i]);
        if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
      }
      g.setLineDash(dash || []);
      g.strokeStyle = col;
      g.lineWidth = width;
      g.lineJoin = 'round';
      g.stroke();
      g.setLineDash([]);
    }

    function drawAxes(g, W, H) {
      var dim = pal.inkDim;
      for (var i = 0; i < AXIS_HZ.length; i++) {
        pl.txt(g, fmtHz(AXIS_HZ[i]), Math.round(xOf(AXIS_HZ[i])) + 0.5, H - 9, dim, 9.5, 'center', 600);
      }
      var ticks = plotLevelTicks(geom.maxDb);
      for (var j = 0; j < ticks.length; j++) {
        var d = ticks[j];
        pl.txt(g, (d > 0 ? '+' : '\u2212') + Math.abs(d).toFixed(0), geom.x0 - 6, Math.round(yOf(d)) + 4, dim, 9.5, 'right', 600);
      }
      var y0 = Math.round(yOf(0)) + 0.5;
      g.beginPath();
      g.moveTo(geom.x0, y0);
      g.lineTo(geom.x1, y0);
      g.strokeStyle = GRID_ZERO;
      g.lineWidth = 1;
      g.stroke();
      pl.txt(g, '0', geom.x0 - 6, yOf(0) + 3.5, pal.ink, 10, 'right', 700);
    }

    function drawCorrection(g) {
      if (state.bypass) {
        line(g, cache.left, ROOM_LINE, 2, [5, 5]);
      } else if (cache.split) {
        area(g, cache.left, hexA(pal.chanL, 0.15));
        area(g, cache.right, hexA(pal.chanR, 0.13));
        line(g, cache.left, pal.chanL, 3);
        line(g, cache.right, pal.chanR, 3);
      } else if (!cache.empty) {
        area(g, cache.left, hexA(pal.accent, 0.17));
        line(g, cache.left, pal.accent, 3.4);
      }
    }

    function radiusOf(b) {
      return b.id === sel ? HANDLE_RADIUS_SELECTED : b.id === hover ? HANDLE_RADIUS_HOVER : HANDLE_RADIUS;
    }

    function visible(x) {
      return x >= geom.x0 - CULL_MARGIN && x <= geom.x1 + CULL_MARGIN;
    }

    function drawHandles(g) {
      var list = bands();
      for (var i = 0; i < list.length; i++) {
        var b = list[i];
        var x = xOf(b.freqHz);
        if (!visible(x)) continue;
        g.beginPath();
        g.arc(x, yOf(b.gainDb), radiusOf(b), 0, Math.PI * 2);
        if (!b.on) {
          g.fillStyle = pal.inkOff;
          g.fill();
          g.strokeStyle = pal.inkOffRim;
          g.lineWidth = 1.5;
        } else {
          var side = plotSide(b);
          g.fillStyle = b.id === sel ? pal.accent : side === 'L' ? pal.chanL : side === 'R' ? pal.chanR : pal.ink;
          g.globalAlpha = b.id === sel ? 1 : 0.9;
          g.fill();
          g.globalAlpha = 1;
          g.strokeStyle = pal.well;
          g.lineWidth = 2;
        }
        g.stroke();
      }
    }

    // Drawn also for a band whose handle lies beyond the area (one below about 18 Hz): it can be
    // hovered and grabbed there, so its numbers show, in a box shifted inside x0..x1.
    function drawLabel(g, b) {
      var x = xOf(b.freqHz);
      var y = yOf(b.gainDb);
      var r = radiusOf(b);
      var s = plotHandleLabel(b);
      var w = 8 + 6.1 * s.length;
      var h = 19;
      var bx = plotBoxLeft(x, w, geom.x0, geom.x1);
      var by = y - r - 24;
      if (by < geom.top) by = y + r + 6;
      pl.rr(g, bx, by, w, h, 6);
      g.fillStyle = pal.box;
      g.fill();
      pl.txt(g, s, bx + w / 2, by + 13, pal.well, 10.5, 'center', 600);
    }

    function drawCrosshair(g) {
      var cf = freqAt(cursor.x);
      var x = Math.round(cursor.x) + 0.5;
      g.beginPath();
      g.moveTo(x, geom.top);
      g.lineTo(x, geom.bot);
      g.setLineDash([3, 3]);
      g.strokeStyle = GRID_ZERO;
      g.lineWidth = 1;
      g.stroke();
      g.setLineDash([]);
      g.beginPath();
      g.arc(x, yOf(plotCurveAt(cache.left, cf)), 3, 0, Math.PI * 2);
      g.fillStyle = state.bypass ? ROOM_LINE : pal.accent;
      g.fill();
      var s = plotReadout(cf, cache);
      var w = 12 + 5.9 * s.length;
      var bx = plotBoxLeft(x, w, geom.x0, geom.x1);
      pl.rr(g, bx, geom.top + 2, w, 18, 6);
      g.fillStyle = pal.box;
      g.fill();
      g.strokeStyle = READOUT_RIM;
      g.lineWidth = 1;
      g.stroke();
      pl.txt(g, s, bx + w / 2, geom.top + 14, pal.well, 10.5, 'center', 600);
    }

    function draw(g, W, H) {
      pal = plotPalette();
      g.clearRect(0, 0, W, H);
      g.textBaseline = 'alphabetic';
      layout();
      drawAxes(g, W, H);
      area(g, cache.room, ROOM_FILL);
      line(g, cache.room, ROOM_LINE, 1);
      drawCorrection(g);
      drawHandles(g);
      var h = hover !== null && hover !== sel ? findBand(hover) : null;
      var s = sel !== null ? findBand(sel) : null;
      if (h) drawLabel(g, h);
      if (s) drawLabel(g, s);
      if (!drag && inArea(cursor)) drawCrosshair(g);
      if (!bands().length) {
        pl.txt(g, 'No filters in this profile', (geom.x0 + geom.x1) / 2, (geom.top + geom.bot) / 2 + 4, pal.inkDim, 13, 'center', 500);
      }
    }

    function fine(e) {
      return e.altKey || e.ctrlKey || e.metaKey;
    }

    function onDown(e) {
      var pt = pl.local(e);
      cursor = pt;
      var hit = nearest(pt.x, pt.y);
      sel = hit;
      if (hit !== null) {
        drag = { id: hit, pin: !!e.shiftKey, x: pt.x, y: pt.y };
        try {
          canvas.setPointerCapture(e.pointerId);
        } catch (err) {
          // A refused capture leaves the drag to the canvas's own events.
        }
        canvas.style.cursor = 'grabbing';
      }
      onedit('select');
    }

    function onMove(e) {
      var pt = pl.local(e);
      cursor = pt;
      if (!drag) {
        var h = nearest(pt.x, pt.y);
        if (h !== hover) {
          hover = h;
          canvas.style.cursor = h !== null ? 'grab' : 'crosshair';
        }
        return;
      }
      var b = findBand(drag.id);
      if (!b) return;
      var isFine = fine(e);
      var k = isFine ? FINE_TRAVEL : 1;
      var digits = isFine ? 2 : 1;
      layout();
      if (!drag.pin) {
        var f = freqAt(drag.x + k * (pt.x - drag.x));
        b.freqHz = roundDigits(clamp(f, PROF.LIMITS.freqHz.min, PROF.LIMITS.freqHz.max), digits);
      }
      var d = dbAt(drag.y + k * (pt.y - drag.y));
      b.gainDb = roundDigits(clamp(d, PROF.LIMITS.gainDb.min, PROF.LIMITS.gainDb.max), digits);
      onedit('drag');
    }

    function onUp(e) {
      if (!drag) return;
      drag = null;
      canvas.style.cursor = 'grab';
      try {
        canvas.releasePointerCapture(e.pointerId);
      } catch (err) {
        // Nothing was captured, or the browser has released it already.
      }
      onedit('commit');
    }

    function onLeave() {
      cursor = null;
      if (!drag) hover = null;
    }

    function onWheel(e) {
      var pt = pl.local(e);
      var hit = nearest(pt.x, pt.y);
      if (hit === null) return;
      e.preventDefault();
      sel = hit;
      var b = findBand(hit);
      var step = fine(e) ? WHEEL_STEP_FINE : WHEEL_STEP;
      var q = e.deltaY <= 0 ? b.q * step : b.q / step;
      b.q = roundDigits(clamp(q, PROF.LIMITS.q.min, PROF.LIMITS.q.max), 2);
      onedit('commit');
    }

    canvas.addEventListener('pointerdown', onDown);
    canvas.addEventListener('pointermove', onMove);
    canvas.addEventListener('pointerup', onUp);
    canvas.addEventListener('pointercancel', onUp);
    canvas.addEventListener('pointerleave', onLeave);
    canvas.addEventListener('wheel', onWheel, { passive: false });

    return {
      el: canvas,
      start: pl.start,
      stop: pl.stop,
      selected: function () { return sel; },
      select: function (id) { sel = id === undefined ? null : id; }
    };
  }
  // ================================================================= end response plot

  // ===================================================================== band editing
  // numberField, knob, knobField, bandInspector(plot), bandTable().

  var KNOB_SWEEP = 270;        // degrees, centred on straight up, clockwise from the bottom left
  var KNOB_SPAN = 180;         // pixels of vertical travel for the whole range
  var KNOB_SPAN_FINE = 720;    // the same with Shift held
  var KNOB_WHEEL_STEP = 0.01;  // parts of the travel per wheel event, and with Shift
  var KNOB_WHEEL_FINE = 0.002;
  var KNOB_KEY_STEP = 0.02;    // parts of the travel per arrow key, and with Shift
  var KNOB_KEY_FINE = 0.002;
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var BAR_HINT = 'No filter selected — click a dot on the curve.';

  function bandLimits() { return PROF.LIMITS; }

  // A decimal number typed by hand: the first comma counts as the decimal point. Text that is
  // not a complete number (a lone sign or point, a number half typed) gives NaN.
  function readDecimal(text) {
    var s = String(text == null ? '' : text).trim().replace(',', '.');
    if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(s)) return NaN;
    return Number(s);
  }

  // The value an arrow key steps a typed field to: the next multiple of step (counted from min)
  // in the key's direction, within min..max. Typed fields are text inputs, because a number
  // input drops a decimal comma as a thousands separator before the script can read it, so the
  // console steps them itself as the browser steps a number input.
  function stepTyped(text, dir, step, min, max) {
    var s = Number(step) > 0 ? Number(step) : 1;
    var base = isFinite(min) ? Number(min) : 0;
    var v = readDecimal(text);
    if (!isFinite(v)) v = clamp(0, min, max);
    var n = (v - base) / s;
    var k = dir > 0 ? Math.floor(n + 1e-9) + 1 : Math.ceil(n - 1e-9) - 1;
    var decimals = (String(s).split('.')[1] || '').length;
    return clamp(Number((base + k * s).toFixed(decimals)), min, max);
  }

  // Whether the working state that a control was built for is still the one in use. A host
  // "restore" or a new room replaces it: what was typed into the old screen is dropped then. A
  // rebuild of the same state keeps what is being typed (render() carries it over).
  function builtFor() {
    var s = state;
    return function () { return state === s; };
  }

  // The typed fields of the screen on show, newest last: { key, input, edited(), resume(c),
  // commit() }. render() finds the field that has the focus here and the same field again in the
  // new screen.
  var typedFields = [];
  var carryingFocus = false; // render() is moving the focused field into the new screen
  var drafting = null;       // the typed field whose edited text is offered as the draft

  function typedFieldOf(node) {
    for (var i = typedFields.length - 1; i >= 0; i--) if (typedFields[i].input === node) return typedFields[i];
    return null;
  }

  function typedFieldFor(key) {
    for (var i = typedFields.length - 1; i >= 0; i--) {
      var f = typedFields[i];
      if (f.key === key && rootEl.contains(f.input)) return f;
    }
    return null;
  }

  // The working state as it would be after fn's edit, built on a copy: the setters write into
  // `state`, which names the copy while fn runs, so the working state itself never changes.
  function stateWith(fn) {
    var real = state;
    var copy = JSON.parse(JSON.stringify(real));
    state = copy;
    try {
      fn();
    } finally {
      state = real;
    }
    return copy;
  }

  // Hands the runtime the source of the draft (or null to withdraw it); the plug-in applies the
  // newest draft if its window closes while the text is still being typed.
  function offerDraft(source) {
    try {
      if (typeof RT.draft === 'function') RT.draft(source);
    } catch (e) {
      // A runtime without drafts still takes every commit.
    }
  }

  function withdrawDraft(owner) {
    if (!drafting || (owner && drafting !== owner)) return;
    drafting = null;
    offerDraft(null);
  }

  function bandIn(bands, id) {
    for (var i = 0; bands && i < bands.length; i++) if (bands[i] && bands[i].id === id) return bands[i];
    return null;
  }

  // The working state's band with that id, and its band as loaded (the baseline's).
  function findBand(id) { return bandIn(state && state.bands, id); }
  function baselineBand(id) { return bandIn(state && state.baseline && state.baseline.bands, id); }

  // Runs a refresher list with each entry guarded, so one that throws does not stop the rest.
  function runGuarded(list) {
    for (var i = 0; i < list.length; i++) {
      try { list[i](); } catch (e) { /* a broken control must not stop the others */ }
    }
  }

  // Stores v through opts.set and posts the state when that moved the value; a value that rounds
  // back to what is held is no edit and posts nothing.
  function setAndPush(opts, v) {
    var before = opts.get();
    opts.set(v);
    if (opts.get() !== before) push();
  }

  // A typed number. Only text edited since the field got the focus or last showed its value
  // (typing, pasting, an arrow step) is committed, on Enter or when the field is left; leaving
  // unedited text commits nothing and shows the current value, so a value that changed
  // meanwhile (the host, a knob, the plot) is never written over by what the field showed.
  function numberField(opts) {
    var input = el('input', {
      type: 'text',
      'class': 'numfield' + (opts.wide ? ' wide' : ''),
      min: opts.min, max: opts.max,
      step: opts.step == null ? 'any' : opts.step,
      'aria-label': opts.label,
      inputmode: 'decimal',
      autocomplete: 'off',
      spellcheck: 'false'
    });
    var current = builtFor();
    var edited = false;
    var keyLeaving = false; // Enter or Escape is taking the focus away and has already settled
    var keepSelection = false; // the focus came with a click whose mouse-up must not unselect
    var resuming = false; // render() is giving this field the focus and text of its old one
    var field = {
      key: opts.label + (opts.bandId ? '|' + opts.bandId : ''),
      input: input,
      edited: function () { return edited; },
      resume: resume,
      commit: commit
    };

    function show() {
      input.value = opts.format(opts.get());
      edited = false;
      withdrawDraft(field);
    }
    function refresh() { if (document.activeElement !== input) show(); }

    // The working state as a commit of the text would leave it, or null while it is no number.
    function draftState() {
      var v = readDecimal(input.value);
      if (!isFinite(v) || !current()) return null;
      return stateWith(function () { opts.set(clamp(v, opts.min, opts.max)); });
    }
    function markEdited() {
      edited = true;
      drafting = field;
      offerDraft(draftState);
    }

    function commit() {
      if (!current()) { // typed into a state that has been replaced: dropped
        withdrawDraft(field);
        return;
      }
      if (!edited) {
        show();
        return;
      }
      withdrawDraft(field); // before the post, so no draft of this text follows it
      var v = readDecimal(input.value);
      if (isFinite(v)) setAndPush(opts, clamp(v, opts.min, opts.max));
      show();
    }
    function leave() {
      keyLeaving = true;
      try { input.blur(); } finally { keyLeaving = false; }
    }

    // Takes over the focus, text and caret of this field's counterpart on the screen before.
    function resume(c) {
      resuming = true;
      try { focusAtOnce(input); } finally { resuming = false; }
      input.value = c.text;
      try { input.setSelectionRange(c.start, c.end, c.direction); } catch (e) { /* not a text field */ }
      if (c.edited) markEdited();
    }

    input.addEventListener('input', markEdited);
    input.addEventListener('keydown', function (e) {
      keepSelection = false;
      if (e.key === 'Enter') {
        e.preventDefault();
        commit();
        leave();
      } else if (e.key === 'Escape' || e.key === 'Esc') {
        e.preventDefault();
        show();
        leave();
      } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        // A step is committed at once, as a number input commits the browser's step; typing
        // is never applied per keystroke. Unedited text steps from the value held.
        e.preventDefault();
        var from = edited ? input.value : String(opts.get());
        input.value = String(stepTyped(from, e.key === 'ArrowUp' ? 1 : -1, opts.step, opts.min, opts.max));
        edited = true;
        commit();
      }
    });
    input.addEventListener('blur', function () {
      keepSelection = false;
      if (keyLeaving || carryingFocus) return;
      commit();
    });
    // Gaining the focus selects the whole text; the mouse-up of the click that gave the focus
    // would put the caret in its place, so its default is skipped once.
    input.addEventListener('focus', function () {
      if (resuming) return;
      edited = false;
      input.select();
      keepSelection = true;
    });
    input.addEventListener('mouseup', function (e) {
      if (keepSelection) e.preventDefault();
      keepSelection = false;
    });

    refresh();
    refreshers.push(refresh);
    typedFields.push(field);
    var node = input;
    if (opts.suffix) node = el('span', { 'class': 'numwrap' }, [input, el('u', { text: opts.suffix })]);
    return { el: node, input: input, refresh: refresh };
  }

  // Position 0..1 along the knob's travel of a value, and the value at a position.
  function knobPos(opts, v) {
    var x = clamp(v, opts.min, opts.max);
    if (opts.log) return Math.log(x / opts.min) / Math.log(opts.max / opts.min);
    return (x - opts.min) / (opts.max - opts.min);
  }
  function knobValue(opts, n) {
    var t = clamp(n, 0, 1);
    if (opts.log) return opts.min * Math.pow(opts.max / opts.min, t);
    return opts.min + t * (opts.max - opts.min);
  }

  function knobAngle(n) { return -KNOB_SWEEP / 2 + KNOB_SWEEP * n; }
  function knobPoint(n, r) {
    var a = knobAngle(n) * Math.PI / 180;
    return (23 + r * Math.sin(a)).toFixed(3) + ' ' + (23 - r * Math.cos(a)).toFixed(3);
  }
  // The arc from position a to position b, clockwise, on the knob's circle of radius 17.
  function knobArc(a, b) {
    var large = (b - a) * KNOB_SWEEP > 180 ? 1 : 0;
    return 'M ' + knobPoint(a, 17) + ' A 17 17 0 ' + large + ' 1 ' + knobPoint(b, 17);
  }

  function svgEl(tag, attrs) {
    var node = document.createElementNS(SVG_NS, tag);
    for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) node.setAttribute(k, attrs[k]);
    return node;
  }

  // The one knob being turned, if any: only one pointer turns a knob at a time, and the window
  // events that take the pointer away end it wherever it is.
  var turning = null;      // { id: pointer id, move(e), end() } of the turn under way
  var secondPress = null;  // the press that ended a turn, so that it starts none
  var turnWatchInstalled = false;

  function endTurn() {
    if (turning) turning.end();
  }

  function watchTurnLoss() {
    if (turnWatchInstalled) return;
    turnWatchInstalled = true;
    // A second pointer pressed anywhere (a second finger) ends the turn of the first.
    window.addEventListener('pointerdown', function (e) {
      if (turning && e.pointerId !== turning.id) {
        secondPress = e;
        endTurn();
      }
    }, true);
    // The turn follows its pointer over the whole window: where the browser refuses the capture,
    // the pointer soon leaves the small knob.
    window.addEventListener('pointermove', function (e) {
      if (turning && e.pointerId === turning.id) turning.move(e);
    });
    function release(e) { if (turning && e.pointerId === turning.id) endTurn(); }
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);
    window.addEventListener('lostpointercapture', release);
    window.addEventListener('blur', endTurn);
    document.addEventListener('visibilitychange', function () { if (document.hidden) endTurn(); });
    // The pointer left the window (no element takes it over).
    window.addEventListener('pointerout', function (e) { if (!e.relatedTarget) endTurn(); });
    document.documentElement.addEventListener('mouseleave', endTurn);
  }

  // Moves the value by dn of the travel from the current value's position. When the step is
  // smaller than the rounding of set(), it keeps going until the value moves in the step's
  // direction or the end of the travel is reached, so every step the user takes shows.
  function knobStep(opts, dn) {
    var before = opts.get();
    var n = knobPos(opts, before);
    for (var i = 0; i < 10000; i++) {
      n = clamp(n + dn, 0, 1);
      opts.set(knobValue(opts, n));
      var now = opts.get();
      if (dn > 0 ? now > before : now < before) break;
      if (n === 0 || n === 1) break;
    }
    if (opts.get() !== before) push();
  }

  function knob(opts) {
    var svg = svgEl('svg', {
      'class': 'knob3', viewBox: '0 0 46 46', width: 46, height: 46,
      tabindex: 0, role: 'slider', 'aria-label': opts.label,
      'aria-valuemin': opts.min, 'aria-valuemax': opts.max
    });
    svg.style.touchAction = 'none';
    var track = svgEl('path', { 'class': 'k-track', d: knobArc(0, 1), fill: 'none' });
    var fill = svgEl('path', { 'class': 'k-fill', fill: 'none' });
    var ptr = svgEl('line', { 'class': 'k-ptr', x1: 23, y1: 23, x2: 23, y2: 23 - 14 });
    svg.appendChild(track);
    svg.appendChild(fill);
    svg.appendChild(ptr);

    function refresh() {
      var v = opts.get();
      var n = knobPos(opts, v);
      var z = opts.centre ? knobPos(opts, 0) : 0;
      fill.setAttribute('d', knobArc(Math.min(z, n), Math.max(z, n)));
      ptr.setAttribute('transform', 'rotate(' + knobAngle(n).toFixed(3) + ' 23 23)');
      svg.setAttribute('aria-valuenow', v);
      svg.setAttribute('aria-valuetext', opts.format(v));
    }

    var drag = null; // { id, y, n } while the pointer turns this knob

    function finish() {
      if (!drag) return;
      var id = drag.id;
      drag = null;
      if (turning && turning.end === finish) turning = null;
      svg.classList.remove('turning');
      try { if (svg.hasPointerCapture && svg.hasPointerCapture(id)) svg.releasePointerCapture(id); } catch (e) { /* gone already */ }
    }

    svg.addEventListener('pointerdown', function (e) {
      if (e === secondPress) return; // it ended another turn; it starts none
      endTurn(); // a turn left over by a pointer that went missing
      if (e.button != null && e.button > 0) return;
      watchTurnLoss();
      drag = { id: e.pointerId, y: e.clientY, n: knobPos(opts, opts.get()) };
      turning = { id: e.pointerId, move: move, end: finish };
      try { svg.setPointerCapture(e.pointerId); } catch (err) { /* refused: the turn goes on uncaptured */ }
      svg.classList.add('turning');
      if (svg.focus) { try { svg.focus({ preventScroll: true }); } catch (err) { svg.focus(); } }
      e.preventDefault();
    });
    function move(e) {
      if (!drag) return;
      // A mouse released outside the window sends no pointerup; its next move has no button.
      if (e.pointerType === 'mouse' && e.buttons === 0) { finish(); return; }
      var span = e.shiftKey ? KNOB_SPAN_FINE : KNOB_SPAN;
      setAndPush(opts, knobValue(opts, drag.n + (drag.y - e.clientY) / span));
    }

    svg.addEventListener('dblclick', function (e) {
      if (!opts.reset) return;
      e.preventDefault();
      setAndPush(opts, opts.reset());
    });
    svg.addEventListener('wheel', function (e) {
      e.preventDefault();
      var dn = e.shiftKey ? KNOB_WHEEL_FINE : KNOB_WHEEL_STEP;
      // With Shift held, browsers on Linux turn the vertical wheel into a horizontal scroll; its
      // delta then stands for the vertical one, a positive delta lowering as it does there.
      var delta = e.shiftKey && e.deltaY === 0 && e.deltaX !== 0 ? e.deltaX : e.deltaY;
      knobStep(opts, delta > 0 ? -dn : dn);
    }, { passive: false });
    svg.addEventListener('keydown', function (e) {
      var dir = 0;
      if (e.key === 'ArrowUp' || e.key === 'ArrowRight') dir = 1;
      else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') dir = -1;
      if (!dir) return;
      e.preventDefault();
      knobStep(opts, dir * (e.shiftKey ? KNOB_KEY_FINE : KNOB_KEY_STEP));
    });

    refresh();
    refreshers.push(refresh);
    return { el: svg, refresh: refresh };
  }

  function knobField(opts) {
    return el('div', { 'class': 'knobcell' }, [
      el('k', { text: opts.label }),
      knob(opts).el,
      numberField(opts).el
    ]);
  }

  // The options of the band bar's three knob fields for one band. get() reads the band found by
  // id at the time (the band captured here once it is gone); set() writes only a band still there.
  function bandKnobs(band) {
    var L = bandLimits();
    var id = band.id;
    var base = baselineBand(id);
    function field(key, label, lim, digits, extra) {
      var o = {
        label: label, bandId: id, min: lim.min, max: lim.max,
        get: function () { var b = findBand(id) || band; return b[key]; },
        set: function (v) { var b = findBand(id); if (b) b[key] = roundDigits(v, digits); },
        reset: function () { return (base || findBand(id) || band)[key]; }
      };
      for (var k in extra) if (Object.prototype.hasOwnProperty.call(extra, k)) o[k] = extra[k];
      return o;
    }
    return [
      field('freqHz', 'Freq', L.freqHz, 1, {
        log: true, suffix: 'Hz', step: 0.1,
        format: function (v) { return String(roundDigits(v, 1)); }
      }),
      field('gainDb', 'Gain', L.gainDb, 1, {
        centre: true, suffix: 'dB', step: 0.1,
        format: function (v) { return roundDigits(v, 1).toFixed(1); }
      }),
      field('q', 'Q', L.q, 2, {
        log: true, step: 0.01,
        format: function (v) { return roundDigits(v, 2).toFixed(2); }
      })
    ];
  }

  function bandwidthOct(q) { return 2 * Math.asinh(1 / (2 * q)) / Math.LN2; }

  // The frequency, " Hz" and, below 2000 Hz, a real space and the note name in an emphasis.
  function writeHeading(node, f) {
    while (node.firstChild) node.removeChild(node.firstChild);
    node.appendChild(document.createTextNode(fmtHz(f) + ' Hz'));
    if (f < 2000) {
      node.appendChild(document.createTextNode(' '));
      node.appendChild(el('em', { text: noteName(f) }));
    }
  }

  function sideWords(band) {
    if (band.stereo === 'left' || band.stereo === 'right') {
      var s = band.stereo === 'left' ? 'l' : 'r';
      return [el('span', { 'class': 'chanpill ' + s, text: s.toUpperCase() }), ' this side only'];
    }
    return ['both channels'];
  }

  function bandInspector(plot) {
    var bar = el('div', { 'class': 'bandbar' });
    var sig = null;
    var contents = null; // { refresh, heading, width } of the band shown
    var hinted = false;
    var rebuilding = false;

    function selectedBand() {
      var id = plot.selected();
      return id == null ? null : findBand(id);
    }

    function build(band) {
      var own = [];
      var saved = refreshers;
      var parts;
      refreshers = own;
      try {
        var heading = el('k', {});
        var width = el('span', { 'class': 'inspwidth' });
        var knobs = bandKnobs(band);
        var sub = el('div', { 'class': 'bb-sub' }, ['Bell ', el('span', { 'class': 'sep', text: '·' }), ' ']
          .concat(sideWords(band)));
        var onBtn = el('button', {
          type: 'button', 'class': 'rowbtn' + (band.on ? ' on' : ''),
          title: 'Switch this filter in or out', text: band.on ? 'On' : 'Off',
          onclick: function () {
            var b = findBand(band.id);
            if (!b) return;
            b.on = !b.on;
            push();
          }
        });
        var close = el('button', {
          type: 'button', 'class': 'inspclose', title: 'Deselect (or click empty space on the plot)', text: '×',
          onclick: function () {
            plot.select(null);
            selectedBandId = null;
            refreshLocally();
          }
        });
        parts = el('div', { 'class': 'bb-in' }, [
          el('div', { 'class': 'bb-id' }, [heading, sub]),
          el('div', { 'class': 'knobrow' }, knobs.map(knobField)),
          el('div', { 'class': 'bb-act' }, [width, onBtn, close])
        ]);
        contents = { refresh: function () { runGuarded(own); }, heading: heading, width: width };
      } finally {
        refreshers = saved;
      }
      replaceContents(parts);
    }

    // A field of the old contents that has the focus commits what it holds before it goes, into
    // the band it was built for: removing it would blur it in the middle of the swap, and its
    // commit would run the refreshers, and so this rebuild, again.
    function replaceContents(node) {
      var focused = document.activeElement;
      if (focused && focused !== bar && bar.contains(focused) && typeof focused.blur === 'function') {
        focused.blur();
      }
      var old = bar.firstChild;
      bar.textContent = '';
      bar.appendChild(node);
      if (old) typedFields = typedFields.filter(function (f) { return !old.contains(f.input); });
    }

    function rebuild(force) {
      if (rebuilding) return; // a commit during the swap: the rebuild under way shows its result
      rebuilding = true;
      try {
        rebuildNow(force);
      } finally {
        rebuilding = false;
      }
    }

    function rebuildNow(force) {
      var band = selectedBand();
      if (!band) {
        if (!hinted) {
          replaceContents(el('div', { 'class': 'bb-hint', text: BAR_HINT }));
          hinted = true;
        }
        bar.classList.add('empty');
        sig = null;
        contents = null;
        return;
      }
      var s = [band.id, band.stereo, band.on].join('|');
      if (force || s !== sig || !contents) {
        build(band);
        hinted = false;
        bar.classList.remove('empty');
        sig = s;
      }
      contents.refresh();
      contents.width.textContent = bandwidthOct(band.q).toFixed(2) + ' oct wide';
      writeHeading(contents.heading, band.freqHz);
    }

    refreshers.push(function () { rebuild(false); });
    return { el: bar, rebuild: rebuild };
  }

  // Cut or boost colour for a gain: a cut below 0 dB, a boost otherwise.
  function cutOrBoost(g) { return g < 0 ? 'cut' : 'boost'; }

  var BAND_ROW_MIN_PX = 40;     // a table row's least height (.bandscroll td in plugin.css)
  var BAND_SCROLL_CAP_PX = 260; // the scroll box's max-height (.bandscroll in plugin.css)

  function bandTable() {
    var L = bandLimits();
    var body = el('tbody');
    var rows = [];
    var heads = ['Filter', 'Freq', 'Gain', 'Q', 'Side', 'Applied', 'On'];
    var current = builtFor();

    (state.bands || []).forEach(function (band) {
      var id = band.id;
      function target() { return findBand(id); }

      function numInput(key, label, lim, step, digits) {
        var input = el('input', {
          type: 'text', min: lim.min, max: lim.max, step: step, 'aria-label': label, inputmode: 'decimal',
          autocomplete: 'off', spellcheck: 'false'
        });
        function take() {
          if (!current()) return; // typed into a screen that has been replaced: dropped
          var v = readDecimal(input.value);
          var b = target();
          if (!isFinite(v) || !b) return;
          var next = roundDigits(clamp(v, lim.min, lim.max), digits);
          if (next === b[key]) return; // the keystroke did not change the stored value
          b[key] = next;
          push();
        }
        // Left, the input shows the value as held: text clamped, rounded or no number at all
        // does not stay on screen as though it had been taken.
        function showHeld() {
          var b = target();
          if (b && current()) input.value = String(b[key]);
        }
        input.addEventListener('input', take);
        input.addEventListener('change', function () { take(); showHeld(); });
        input.addEventListener('blur', function () { if (!carryingFocus) showHeld(); });
        input.addEventListener('keydown', function (e) {
          if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
          e.preventDefault();
          input.value = String(stepTyped(input.value, e.key === 'ArrowUp' ? 1 : -1, step, lim.min, lim.max));
          take();
        });
        typedFields.push({
          key: 'table|' + id + '|' + key,
          input: input,
          edited: function () { return false; }, // each keystroke is taken as it comes
          resume: function (c) {
            input.focus({ preventScroll: true });
            input.value = c.text;
            try { input.setSelectionRange(c.start, c.end, c.direction); } catch (e) { /* not a text field */ }
          },
          commit: function () {}
        });
        return { input: input, show: function (b) { if (document.activeElement !== input) input.value = String(b[key]); } };
      }

      var swatch = el('span', { 'class': 'swatch' });
      var filterText = el('span');
      var freq = numInput('freqHz', 'Freq', L.freqHz, 1, 1);
      var gain = numInput('gainDb', 'Gain', L.gainDb, 0.1, 1);
      var q = numInput('q', 'Q', L.q, 0.1, 2);
      var gainCell = el('td', { 'class': 'gain' }, [gain.input]);
      var side = el('select', {
        'aria-label': 'Side',
        onchange: function () {
          var b = target();
          if (!b) return;
          b.stereo = side.value;
          push();
        }
      }, [
        el('option', { value: 'stereo', text: 'Both' }),
        el('option', { value: 'left', text: 'Left' }),
        el('option', { value: 'right', text: 'Right' })
      ]);
      side.value = band.stereo === 'left' || band.stereo === 'right' ? band.stereo : 'stereo';
      var applied = el('td', { 'class': 'applied' });
      var onBtn = el('button', {
        type: 'button', 'class': 'rowbtn', 'aria-label': 'Filter on or off',
        onclick: function () {
          var b = target();
          if (!b) return;
          b.on = !b.on;
          push();
        }
      });
      var tr = el('tr', {}, [
        el('td', { 'class': 'filter' }, [swatch, filterText]),
        el('td', {}, [freq.input]),
        gainCell,
        el('td', {}, [q.input]),
        el('td', {}, [side]),
        applied,
        el('td', {}, [onBtn])
      ]);
      tr.addEventListener('click', function (e) {
        var t = e.target;
        if (t && t.closest && t.closest('input, button, select, option')) return;
        if (!target()) return;
        if (plot) plot.select(id);
        selectedBandId = id;
        refreshSelection();
      });
      body.appendChild(tr);

      rows.push(function () {
        var b = target() || band;
        var sel = plot ? plot.selected() : selectedBandId;
        tr.classList.toggle('off', !b.on);
        tr.classList.toggle('sel', sel === id);
        onBtn.classList.toggle('on', !!b.on);
        onBtn.setAttribute('aria-pressed', b.on ? 'true' : 'false');
        onBtn.title = b.on ? 'Switch this filter off' : 'Switch this filter on';
        swatch.classList.toggle('l', b.stereo === 'left');
        swatch.classList.toggle('r', b.stereo === 'right');
        filterText.textContent = (b.gainDb < 0 ? 'Cut' : 'Boost') + ' · ' + fmtHz(b.freqHz) + ' Hz' +
          (b.freqHz < 2000 ? '  ' + noteName(b.freqHz) : '');
        gainCell.classList.toggle('cut', b.gainDb < 0);
        gainCell.classList.toggle('boost', !(b.gainDb < 0));
        if (!state.bypass && b.on) {
          var g = roundDigits(b.gainDb * state.correctionPct / 100, 1);
          applied.textContent = fmtDb(g) + ' dB';
          applied.className = 'applied ' + cutOrBoost(b.gainDb);
        } else {
          applied.textContent = '—';
          applied.className = 'applied muted';
        }
        freq.show(b);
        gain.show(b);
        q.show(b);
      });
    });

    function refresh() { runGuarded(rows); }
    var table = el('table', { 'class': 'bandtable' }, [
      el('thead', {}, [el('tr', {}, heads.map(function (h) { return el('th', { text: h }); }))]),
      body
    ]);
    refresh();
    refreshers.push(refresh);
    // A table taller than the scroll box's cap always fills it, so the box's size is known
    // without laying the rows out: the class lets the engine leave their style and layout out of
    // the rebuild's own layout pass (plugin.css, .bandscroll.capped).
    var capped = rows.length * BAND_ROW_MIN_PX > BAND_SCROLL_CAP_PX;
    return el('div', { 'class': capped ? 'bandscroll capped' : 'bandscroll' }, [table]);
  }
  // ================================================================= end band editing

  // ===================================================================== settings strip, panels and rail
  // The settings strip with its one open panel, the panels' rows and controls, and the rail of
  // rooms. Everything here is rebuilt by render(); only openCell and lastBar carry over. Values
  // that change between rebuilds reach every readout through the refreshers registered here,
  // the strip's cells and the rail's room entry included, so nothing on screen is ever stale.

  var openCell;            // undefined: never chosen; null: closed by the user; else a cell key
  var lastBar = null;      // { x, w } of the underline after the last rebuild
  var FADER_MAX_MS = 5;    // the delay sliders' travel; the typed fields take the full 20 ms
  var SLIDER_THUMB_PX = 14; // thumb width of a range input in a row (plugin.css), in CSS pixels

  var PHASE_CHOICES = [
    { value: 'minimum', label: 'Minimum', title: 'The phase behaviour of an analogue EQ. Near-zero latency, and a cut never rings before the note that caused it.' },
    { value: 'linear', label: 'Linear', title: 'Every frequency delayed by the same amount, so nothing is smeared in time. Same magnitude as minimum phase \u2014 only the phase and the latency change.' }
  ];
  var RESOLUTION_CHOICES = [
    { value: 'low', label: 'Short', title: 'Least latency. Fine above a few hundred Hz.' },
    { value: 'medium', label: 'Normal', title: 'The sensible default.' },
    { value: 'high', label: 'Long', title: 'Resolves the narrowest bass modes. Mastering only.' }
  ];
  var NOISES = [{ kind: 'pink', name: 'Pink noise' }, { kind: 'brown', name: 'Brown noise' }];

  function stripRate() { return RT.sampleRate() || 48000; }

  // The latency that the strip and the Phase panel show, in ms: two decimals below 10 ms, none
  // from 10 ms up.
  function latencyText() {
    var fs = stripRate();
    var ms = PROF.latencySamples(state, fs) / fs * 1000;
    return ms < 10 ? ms.toFixed(2) : ms.toFixed(0);
  }

  function fmtDelayPair() {
    return state.delayLeftMs.toFixed(2) + ' / ' + state.delayRightMs.toFixed(2);
  }

  function crow(name, sub, controls, opts) {
    var o = opts || {};
    return el('div', { class: o.sub ? 'crow sub' : 'crow' }, [
      el('span', { class: 'k' }, [name, sub ? el('small', { text: sub }) : null]),
      el('span', { class: 'v' }, controls || [])
    ]);
  }

  // A row of choice buttons (class segbtn, `on` for the chosen one). onpick(value) runs only for
  // a value other than the chosen one: clicking the chosen button does nothing.
  function segGroup(choices, chosen, onpick) {
    return el('div', { class: 'seggroup' }, choices.map(function (c) {
      var on = c.value === chosen;
      return el('button', {
        class: on ? 'segbtn on' : 'segbtn',
        type: 'button',
        title: c.title,
        text: c.label,
        onclick: function () { if (c.value !== chosen) onpick(c.value); }
      });
    }));
  }

  // ---- sliders -----------------------------------------------------------------------------
  // A slider drags under its own pointer handling rather than the browser's: the browser's own
  // range drag can stay latched when the button is released outside the window or the window
  // loses focus, and then follows the bare pointer. Here a drag ends on release, cancel, lost
  // capture, the pointer leaving the window, the window losing focus, or a second touch; every
  // value the drag reaches is stored and pushed once, and the end pushes nothing further. The
  // keyboard still steps the input natively through its input events.
  var sliderDrag = null;
  var sliderEndingDown = null; // the pointerdown that ended a drag, so it starts none itself

  // Which scale the page's rectangles are in: WebKit before standardised CSS zoom reports them
  // unzoomed while pointer coordinates are in viewport pixels.
  function uiZoom() {
    var z = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--ui'));
    return z > 0 ? z : 1;
  }

  // The pointer's position along the input, in the input's own CSS pixels.
  function sliderLocalX(input, clientX) {
    var r = input.getBoundingClientRect();
    var w = input.offsetWidth || r.width || 1;
    var z = uiZoom();
    var zoomedRect = Math.abs(r.width - w * z) <= Math.abs(r.width - w);
    var x = zoomedRect ? clientX : clientX / z;
    return (x - r.left) / (r.width || 1) * w;
  }

  // The value whose thumb centre sits at local x, snapped to the step, within the bounds.
  function sliderValueAt(input, o, x) {
    var w = input.offsetWidth || 1;
    var frac = clamp((x - SLIDER_THUMB_PX / 2) / Math.max(1, w - SLIDER_THUMB_PX), 0, 1);
    var v = o.min + Math.round(frac * (o.max - o.min) / o.step) * o.step;
    return clamp(parseFloat(v.toFixed(6)), o.min, o.max);
  }

  function sliderThumbX(input, o) {
    var w = input.offsetWidth || 1;
    var frac = (parseFloat(input.value) - o.min) / (o.max - o.min);
    return SLIDER_THUMB_PX / 2 + frac * Math.max(1, w - SLIDER_THUMB_PX);
  }

  // The window-wide listeners of one drag; how is 'addEventListener' or 'removeEventListener'.
  // The pointer ones listen in the capture phase, so a second touch is seen before its target.
  function dragListeners(d, how) {
    window[how]('pointermove', d.onmove, true);
    window[how]('pointerup', d.onup, true);
    window[how]('pointercancel', d.onup, true);
    window[how]('pointerdown', d.ondown, true);
    window[how]('blur', d.onblur);
    document[how]('mouseout', d.onout);
  }

  function endSliderDrag() {
    var d = sliderDrag;
    if (!d) return;
    sliderDrag = null;
    dragListeners(d, 'removeEventListener');
    d.input.classList.remove('dragging');
    try { if (d.input.hasPointerCapture(d.pointerId)) d.input.releasePointerCapture(d.pointerId); } catch (e) { /* gone */ }
  }

  function startSliderDrag(input, o, commit, e) {
    var x = sliderLocalX(input, e.clientX);
    var grab = x - sliderThumbX(input, o);
    // Pressing the thumb keeps its offset under the pointer; pressing the track jumps there.
    if (Math.abs(grab) > SLIDER_THUMB_PX / 2) grab = 0;
    var d = {
      input: input,
      pointerId: e.pointerId,
      onmove: function (ev) {
        if (ev.pointerId !== d.pointerId) return;
        var outside = ev.clientX < 0 || ev.clientY < 0 ||
          ev.clientX >= window.innerWidth || ev.clientY >= window.innerHeight;
        // No button held: the release happened where the page could not see it.
        if (ev.buttons === 0 || !document.documentElement.contains(input)) {
          endSliderDrag();
          return;
        }
        // Leaving the window ends the drag at the value of the exit position, clamped to the
        // track, so a drag flung past the end still reaches the end.
        if (outside) {
          commit(sliderValueAt(input, o, sliderLocalX(input, ev.clientX) - grab));
          endSliderDrag();
          return;
        }
        commit(sliderValueAt(input, o, sliderLocalX(input, ev.clientX) - grab));
      },
      onup: function (ev) {
        if (ev.pointerId !== d.pointerId) return;
        if (ev.type === 'pointerup' && document.documentElement.contains(input)) {
          commit(sliderValueAt(input, o, sliderLocalX(input, ev.clientX) - grab));
        }
        endSliderDrag();
      },
      ondown: function (ev) {
        if (ev.pointerId === d.pointerId) return;
        sliderEndingDown = ev;
        endSliderDrag();
      },
      onblur: function () { endSliderDrag(); },
      onout: function (ev) {
        if (ev.relatedTarget) return;
        if (ev.buttons !== 0 && document.documentElement.contains(input)) {
          commit(sliderValueAt(input, o, sliderLocalX(input, ev.clientX) - grab));
        }
        endSliderDrag();
      }
    };
    sliderDrag = d;
    dragListeners(d, 'addEventListener');
    input.addEventListener('lostpointercapture', function lost(ev) {
      input.removeEventListener('lostpointercapture', lost);
      if (sliderDrag === d && ev.pointerId === d.pointerId) endSliderDrag();
    });
    try { input.setPointerCapture(e.pointerId); } catch (err) { /* refused: window listeners still follow */ }
    input.classList.add('dragging');
    commit(sliderValueAt(input, o, x - grab));
  }

  function railSlider(opts) {
    var o = opts;
    var input = el('input', {
      type: 'range',
      class: o.short ? 'short' : null,
      min: String(o.min),
      max: String(o.max),
      step: String(o.step),
      'aria-label': o.label
    });
    input.style.touchAction = 'pan-y';
    input.value = String(o.get());
    // Stores v when it differs from the value held, so a drag never posts one value twice. The
    // held value, not the input's: a delay above the track's 5 ms shows as 5 there.
    function commit(v) {
      input.value = String(v);
      setAndPush(o, v);
    }
    input.oninput = function () {
      // Only the keyboard moves the input natively; a drag of its own is under way otherwise.
      if (sliderDrag && sliderDrag.input === input) { input.value = String(o.get()); return; }
      o.set(parseFloat(input.value));
      push();
    };
    // Touch would start the browser's own drag past the pointer handling below.
    function noNativeTouch(e) { if (e.cancelable) e.preventDefault(); }
    input.addEventListener('touchstart', noNativeTouch, { passive: false });
    input.addEventListener('touchmove', noNativeTouch, { passive: false });
    input.ondblclick = function () {
      o.set(o.reset !== undefined && o.reset !== null ? o.reset : o.min);
      input.value = String(o.get());
      push();
    };
    input.onpointerdown = function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      // A second touch has ended the drag in progress (window listener above) and starts none.
      if (e === sliderEndingDown) return;
      endSliderDrag(); // a drag of the same pointer whose release the page never saw
      if (document.activeElement !== input) input.focus({ preventScroll: true });
      startSliderDrag(input, o, commit, e);
    };
    // Held, the slider keeps to the pointer; otherwise it follows every change, the host's
    // included, so an arrow key steps from the value held.
    refreshers.push(function () {
      if (sliderDrag && sliderDrag.input === input) return;
      input.value = String(o.get());
    });
    return input;
  }

  // ---- the strip ---------------------------------------------------------------------------

  // The cells in strip order. show() gives the cell's current value, unit and warning look.
  function stripCells() {
    var cells = [
      {
        key: 'amount', label: 'Amount',
        show: function () {
          return state.bypass ? { value: 'Bypassed', unit: '', warn: true }
            : { value: String(state.correctionPct), unit: '%', warn: false };
        },
        panel: function () { return el('div', null, [correctionPanel(), outputHeadroomRow()]); }
      },
      {
        key: 'phase', label: 'Phase',
        show: function () {
          return { value: state.phaseMode === 'linear' ? 'Linear' : 'Minimum', unit: latencyText() + ' ms', warn: latencyWarns() };
        },
        panel: phasePanel
      },
      {
        key: 'timing', label: 'Speaker timing',
        show: function () { return { value: fmtDelayPair(), unit: 'ms', warn: false }; },
        panel: delayPanel
      },
      {
        key: 'output', label: 'Output',
        show: function () { return { value: fmtDb(state.outputDb, 1), unit: 'dB', warn: false }; },
        panel: outputPanel
      },
      {
        key: 'filters', label: 'Filters',
        show: function () {
          return { value: String(PROF.activeBands(state).length), unit: 'of ' + state.bands.length, warn: false };
        },
        panel: bandTable
      }
    ];
    return SW ? cells.concat(systemwideCells()) : cells;
  }

  // Writes a cell's value, unit and warning look; the unit element exists only for a unit.
  function paintCell(btn, valueBox, cell) {
    var s = cell.show();
    btn.classList.toggle('warn', !!s.warn);
    var b = valueBox.querySelector('b');
    var u = valueBox.querySelector('u');
    b.textContent = s.value;
    if (s.unit) {
      if (!u) { u = el('u'); valueBox.insertBefore(u, b.nextSibling); }
      u.textContent = s.unit;
    } else if (u) {
      valueBox.removeChild(u);
    }
  }

  function placeStripBar(strip, bar) {
    var cellEl = strip.querySelector('.scell.on');
    if (!cellEl || !document.documentElement.contains(bar)) return;
    var x = cellEl.offsetLeft - (cellEl.offsetParent === strip ? 0 : strip.offsetLeft);
    var target = { x: x, w: cellEl.offsetWidth };
    if (lastBar) {
      bar.style.transition = 'none';
      bar.style.transform = 'translateX(' + lastBar.x + 'px)';
      bar.style.width = lastBar.w + 'px';
      void bar.offsetWidth;
      bar.style.transition = '';
    }
    bar.style.transform = 'translateX(' + target.x + 'px)';
    bar.style.width = target.w + 'px';
    lastBar = target;
  }

  function settingsStrip() {
    var cells = stripCells();
    var keys = cells.map(function (c) { return c.key; });
    if (SW) openCell = systemwideOpenCell(keys);
    else if (openCell === undefined || (openCell !== null && keys.indexOf(openCell) < 0)) openCell = 'amount';
    var open = null;
    var strip = el('div', { class: 'strip' });
    cells.forEach(function (cell) {
      var isOpen = cell.key === openCell;
      if (isOpen) open = cell;
      // The label and value boxes are the elements k and v (with the same class names).
      var valueBox = el('v', { class: 'v' }, [el('b'), el('i', { text: '\u25be' })]);
      var btn = el('button', {
        class: isOpen ? 'scell on' : 'scell',
        type: 'button',
        'aria-expanded': isOpen ? 'true' : 'false',
        onclick: function () { openCell = cell.key; render(); }
      }, [el('k', { class: 'k', text: cell.label }), valueBox]);
      if (SW) markStripBeacon(cell, btn, isOpen);
      paintCell(btn, valueBox, cell);
      refreshers.push(function () { paintCell(btn, valueBox, cell); });
      strip.appendChild(btn);
    });
    var bar = el('div', { class: 'stripbar' });
    strip.appendChild(bar);
    if (!open) return el('div', null, [strip]);
    // Placed once the new screen is laid out, which is when the cells have their offsets.
    window.requestAnimationFrame(function () { placeStripBar(strip, bar); });
    return el('div', null, [strip, el('div', { class: 'cellpanel' }, [
      el('div', { class: 'cellpanelbar' }, [
        el('div', { class: 'cellpanelhead', text: open.label }),
        el('button', {
          class: 'panelhide',
          type: 'button',
          title: 'Hide these controls and give the height to the curve',
          text: 'Hide \u25be',
          onclick: function () { openCell = null; render(); }
        })
      ]),
      open.panel()
    ])]);
  }

  // ---- Amount ------------------------------------------------------------------------------

  function correctionNote() {
    var pct = state.correctionPct;
    if (state.bypass) return 'bypassed';
    if (pct === 0) return 'nothing applied';
    if (pct < 40) return 'a light touch';
    if (pct <= 85) return 'the usual working range';
    if (pct < 100) return 'almost all of it';
    return 'the full measured correction';
  }

  function correctionPanel() {
    var L = PROF.LIMITS.correctionPct;
    var note = el('small', { class: 'amountnote' });
    var num = document.createTextNode('');
    var row = crow(el('span', null, ['Amount ', note]), null, [
      railSlider({
        label: 'How much of the room to undo',
        min: L.min, max: L.max, step: L.step,
        reset: state.baseline.correctionPct,
        get: function () { return state.correctionPct; },
        set: function (v) { state.correctionPct = Math.round(v); }
      }),
      el('div', { class: 'bignum pct' }, [num, el('u', { text: '%' })])
    ]);
    function paint() {
      note.textContent = correctionNote();
      num.textContent = String(state.correctionPct);
    }
    paint();
    refreshers.push(paint);
    return row;
  }

  function outputHeadroomRow() {
    var note = el('small');
    var read = el('span', { class: 'hrread' });
    var box = el('input', {
      type: 'checkbox',
      onchange: function () { state.safeHeadroom = box.checked; push(); }
    });
    var row = el('label', { class: 'crow' }, [
      el('span', { class: 'k' }, ['Safe headroom', note]),
      el('span', { class: 'v' }, [read, box])
    ]);
    function paint() {
      box.checked = !!state.safeHeadroom;
      var db = PROF.headroomDb(PROF.activeBands(state), { sampleRate: RT.sampleRate() });
      read.textContent = state.bypass ? 'bypassed' : !state.safeHeadroom ? 'off'
        : db < 0 ? fmtDb(db, 2) + ' dB' : 'nothing needed';
      note.textContent = !state.safeHeadroom ? 'a boost can clip'
        : db < 0 ? 'attenuating so nothing can clip' : 'this correction only cuts';
    }
    paint();
    refreshers.push(paint);
    return row;
  }

  // ---- Phase -------------------------------------------------------------------------------

  function resolutionWarning() {
    if (state.phaseMode !== 'linear') return '';
    var fs = stripRate();
    var resolution = fs / PROF.firTapsFor(state.firQuality, fs);
    var narrowest = PROF.narrowestBandHz(PROF.activeBands(state));
    if (narrowest > 0 && narrowest < 1.5 * resolution) {
      return 'Too short for your narrowest filter (' + narrowest.toFixed(1) +
        ' Hz) \u2014 it will come out wider and shallower than the curve shows.';
    }
    return '';
  }

  function phasePanel() {
    var lat = document.createTextNode('');
    var warn = el('div', { class: 'warnbox slim', style: 'display:none' });
    var rows = [crow('Phase', null, [
      segGroup(PHASE_CHOICES, state.phaseMode, function (v) { state.phaseMode = v; render(); push(); }),
      el('div', { class: 'bignum lat' }, [lat, el('u', { text: 'ms' })])
    ])];
    if (state.phaseMode === 'linear') {
      rows.push(crow('Resolution', null, [
        segGroup(RESOLUTION_CHOICES, state.firQuality, function (v) { state.firQuality = v; render(); push(); })
      ], { sub: true }));
    }
    rows.push(warn);
    function paint() {
      lat.textContent = latencyText();
      // The sentences that apply, joined by a blank (the plug-in has only the first).
      var text = [resolutionWarning(), latencyWarning()].filter(Boolean).join(' ');
      warn.textContent = text;
      warn.style.display = text ? '' : 'none';
    }
    paint();
    refreshers.push(paint);
    return el('div', null, rows);
  }

  // ---- Speaker timing ----------------------------------------------------------------------

  function delayRow(side) {
    var key = side === 'l' ? 'delayLeftMs' : 'delayRightMs';
    var word = side === 'l' ? 'Left' : 'Right';
    var L = PROF.LIMITS.delayMs;
    var travel = el('small');
    function get() { return state[key]; }
    function set(v) { state[key] = roundDigits(clamp(v, L.min, L.max), 3); }
    var row = el('div', { class: 'crow' }, [
      el('span', { class: 'k' }, [
        el('span', { class: 'chanpill ' + side, text: side.toUpperCase() }),
        word + ' speaker',
        travel
      ]),
      el('span', { class: 'v' }, [
        railSlider({
          label: word + ' speaker delay', short: true,
          min: 0, max: FADER_MAX_MS, step: L.step,
          reset: state.baseline[key],
          get: get, set: set
        }),
        numberField({
          label: word + ' speaker delay', suffix: 'ms', wide: true,
          min: L.min, max: L.max, step: L.step,
          get: get, set: set,
          format: function (v) { return v.toFixed(3); }
        }).el
      ])
    ]);
    function paint() { travel.textContent = mmFor(get()) + ' mm of speaker travel'; }
    paint();
    refreshers.push(paint);
    return row;
  }

  function delayPanel() {
    return el('div', null, [delayRow('l'), delayRow('r')]);
  }

  // ---- Output ------------------------------------------------------------------------------

  function transportRow() {
    var row = el('div', { class: 'utilrow', style: 'margin-top:auto' });
    if (RT.isNative()) return row;
    var buttons = NOISES.map(function (n) {
      var b = el('button', {
        type: 'button',
        onclick: function () {
          if (RT.auditioning() === n.kind) RT.stopAudition(); else RT.audition(n.kind);
          push();
        }
      });
      row.appendChild(b);
      return b;
    });
    var stop = el('button', {
      class: 'warm', type: 'button', text: '\u23f9 Stop',
      onclick: function () { RT.stopAudition(); push(); }
    });
    // Updated in place rather than rebuilt, so a button keeps the keyboard focus it has.
    function paint() {
      var playing = RT.auditioning();
      NOISES.forEach(function (n, i) {
        var on = playing === n.kind;
        buttons[i].textContent = (on ? '\u23f9 ' : '\u25b6 ') + n.name;
        buttons[i].classList.toggle('sel', on);
      });
      if (playing && !stop.parentNode) row.appendChild(stop);
      if (!playing && stop.parentNode) row.removeChild(stop);
    }
    paint();
    refreshers.push(paint);
    return row;
  }

  function outputPanel() {
    var L = PROF.LIMITS.outputDb;
    function get() { return state.outputDb; }
    function set(v) { state.outputDb = roundDigits(clamp(v, L.min, L.max), 1); }
    return el('div', null, [
      crow('Output trim', null, [
        railSlider({ label: 'Trim', min: L.min, max: L.max, step: L.step, reset: 0, get: get, set: set }),
        numberField({
          label: 'Trim', suffix: 'dB', min: L.min, max: L.max, step: L.step,
          get: get, set: set,
          format: function (v) { return roundDigits(v, 1).toFixed(1); }
        }).el
      ]),
      crow('Window size', 'everything scales together', [
        segGroup(UI_STEPS.map(function (s) { return { value: s.key, label: s.label }; }), uiPref,
          function (key) { setUiPref(key); render(); })
      ]),
      transportRow()
    ]);
  }

  // ---- the rail ----------------------------------------------------------------------------

  function railRoom(name, sub, opts) {
    var o = opts || {};
    return el('button', {
      class: o.on ? 'room on' : 'room',
      type: 'button',
      title: o.title || name,
      onclick: o.onclick || null
    }, [
      el('span', { class: 'roomtop' }, [
        el('span', { class: 'roomname', text: name }),
        o.pct !== undefined && o.pct !== null ? el('span', { class: 'roompct', text: o.pct }) : null
      ]),
      sub ? el('span', { class: 'roomout', text: sub }) : null
    ]);
  }

  function loadedRoomText() {
    return {
      name: state.profileName || 'Untitled room',
      sub: (swOutputDevice() || plural(state.bands.length, 'filter')) + (state.bypass ? ' \u00b7 bypassed' : ''),
      pct: state.correctionPct + '%'
    };
  }

  function loadedRoom() {
    var t = loadedRoomText();
    var entry = railRoom(t.name, t.sub, { on: true, pct: t.pct });
    refreshers.push(function () {
      var now = loadedRoomText();
      entry.title = now.name;
      entry.querySelector('.roomname').textContent = now.name;
      entry.querySelector('.roompct').textContent = now.pct;
      entry.querySelector('.roomout').textContent = now.sub;
    });
    return entry;
  }

  function railFoot() {
    var foot = el('div', { class: 'conrailfoot' });
    function paint() {
      var second = state.bypass ? 'bypassed'
        : PROF.activeBands(state).length + ' in force at ' + state.correctionPct + '%';
      foot.textContent = '';
      foot.appendChild(document.createTextNode(plural(state.bands.length, 'filter') + ' fitted'));
      foot.appendChild(el('br'));
      foot.appendChild(document.createTextNode(second));
    }
    paint();
    refreshers.push(paint);
    return foot;
  }

  function railPanel() {
    var loaded = state.bands.length > 0 || state.profileName !== '';
    var kids = [el('div', { class: 'conrailhead' }, [
      'Rooms',
      el('button', { class: 'add', type: 'button', title: 'Load a profile file', text: '+', onclick: pickFile })
    ])];
    if (!loaded) {
      if (lastError) {
        kids.push(el('div', { class: 'warnbox', style: 'margin:0 0 10px;font-size:12px', text: String(lastError) }));
      }
      railLoad = beacon(el('button', {
        class: 'primary', type: 'button', style: 'width:100%', text: 'Load a room profile', onclick: pickFile
      }), { radius: 10, block: true });
      kids.push(railLoad);
      kids.push(el('div', { class: 'conrailacts', style: 'padding-top:8px' }, [
        el('button', { class: 'linkish', type: 'button', text: 'Try the demo room', onclick: loadDemo }),
        el('button', {
          class: 'linkish', type: 'button', style: 'cursor:default', disabled: '',
          text: '\u2026or drag a map JSON onto this window'
        })
      ]));
    } else {
      kids.push(loadedRoom());
    }
    var library = libraryEntries();
    library.forEach(function (entry) { kids.push(entry); });
    var saved = savedProfiles();
    var names = Object.keys(saved).sort().filter(function (n) { return n !== state.profileName; });
    names.forEach(function (n) {
      kids.push(railRoom(n, 'measured in this browser', {
        onclick: function () { readSeq++; loadText(JSON.stringify(saved[n]), n); }
      }));
    });
    if (!names.length && !library.length) {
      kids.push(el('div', {
        class: 'conrailfoot', style: 'margin:6px 0 0',
        text: 'No other rooms yet. Export a map as JSON from the measuring app and drop it on this window.'
      }));
    }
    if (SW) machineSection().forEach(function (node) { kids.push(node); });
    kids.push(el('div', { class: 'conrailrule' }));
    kids.push(railFoot());
    kids.push(el('div', { class: 'conrailacts' }, [
      el('button', {
        class: 'linkish', type: 'button', text: '\u21ba Reset to the profile',
        onclick: function () { state = PROF.resetToProfile(state); render(); push(); }
      }),
      el('button', {
        class: 'linkish', type: 'button', text: 'Unload this room',
        onclick: function () {
          RT.stopAudition();
          state = PROF.defaultState();
          lastError = null;
          render();
          push();
        }
      })
    ]));
    return el('div', { class: 'conrail' }, kids);
  }
  // ================================================================= end settings strip, panels and rail

  // ===================================================================== system-wide mode
  // When the family's desktop host serves this page (query host=systemwide, native bridge), the
  // console also chooses where the machine's audio is read back from and played out of. The host
  // sends "devices", "meter" and "library"; the page asks with "rescan", "route", "shell" and
  // "library". Everything the host sends is data: device, platform and room names and its error
  // text go into the page as text, and lists are kept only with entries of their own type.

  var SW = RT.isSystemwide();
  var devices = null;        // the last "devices", its lists cleaned (cleanDevices)
  var meter = null;          // the latest stream status
  var libraryNames = [];     // rooms of the host's own library
  var pendingRoute = null;   // what the routing selects say; null until first needed
  var showAllInputs = false; // offer every input, not only loopback ones

  var LATENCY_WARN_MS = 20;
  var ROUTE_DEFAULTS = { sampleRate: 48000, bufferSize: 256, queueMs: 30 };
  var ROUTE_TEXT_FIELDS = ['deviceType', 'inputDevice', 'outputDevice'];
  var ROUTE_NUMBER_FIELDS = ['sampleRate', 'bufferSize', 'queueMs'];
  var QUEUE_CHOICES_MS = [10, 20, 30, 50, 80, 120];

  // The loopback-driver advice per platform. The addresses are the driver makers' own download
  // pages and are the only addresses a "shell" request ever carries: the host chooses an entry
  // by its platform name, never the address.
  var BLACKHOLE_URL = 'https://existential.audio/blackhole/';
  var VB_CABLE_URL = 'https://vb-audio.com/Cable/';
  var SOURCE_SETUP = Object.freeze({
    macos: Object.freeze({
      name: 'BlackHole',
      url: BLACKHOLE_URL,
      how: 'Install BlackHole (free, open source), then set it as this Mac\u2019s output device in Sound settings. ' +
        'It will appear here as "BlackHole 2ch".'
    }),
    windows: Object.freeze({
      name: 'VB-CABLE',
      url: VB_CABLE_URL,
      how: 'Install VB-CABLE (donationware), then set "CABLE Input" as this PC\u2019s playback device in Sound settings. ' +
        'It will appear here as "CABLE Output".'
    })
  });

  var hasOwnKey = Object.prototype.hasOwnProperty;

  // Own entries only: a platform called "__proto__", "constructor" or "toString" has no advice.
  function setupFor(platform) {
    return (typeof platform === 'string' && hasOwnKey.call(SOURCE_SETUP, platform)) ? SOURCE_SETUP[platform] : null;
  }

  function machineName() {
    return devices && devices.platform === 'macos' ? 'this Mac' : 'this PC';
  }

  function textList(v) {
    return Array.isArray(v) ? v.filter(function (x) { return typeof x === 'string' && x !== ''; }) : [];
  }

  function numberList(v) {
    return Array.isArray(v) ? v.filter(function (x) { return typeof x === 'number' && isFinite(x) && x > 0; }) : [];
  }

  // The host's "devices" as the page keeps it: each list holds only entries of its own type, so
  // a stray number, object or null is left out instead of breaking the panel. "loopbackInputs"
  // stays missing when it is not a list (a missing list is not an empty one), and so do a
  // "selected" and a "status" that are not objects.
  function cleanDevices(p) {
    var d = {
      platform: typeof p.platform === 'string' ? p.platform : '',
      types: textList(p.types),
      inputs: textList(p.inputs),
      outputs: textList(p.outputs),
      rates: numberList(p.rates),
      bufferSizes: numberList(p.bufferSizes)
    };
    if (Array.isArray(p.loopbackInputs)) d.loopbackInputs = textList(p.loopbackInputs);
    if (isPlainObject(p.selected)) d.selected = p.selected;
    if (isPlainObject(p.status)) d.status = p.status;
    return d;
  }

  function routeText(v) {
    if (typeof v === 'string') return v;
    return (typeof v === 'number' && isFinite(v)) ? String(v) : '';
  }

  function routeNumber(v, fallback) {
    var n = (typeof v === 'number' || typeof v === 'string') ? Number(v) : NaN;
    return isFinite(n) && n !== 0 ? n : fallback;
  }

  // A route record of any object, fields in the order the "route" request carries them.
  function copyRoute(r) {
    var o = isPlainObject(r) ? r : {};
    return {
      deviceType: routeText(o.deviceType),
      inputDevice: routeText(o.inputDevice),
      outputDevice: routeText(o.outputDevice),
      sampleRate: routeNumber(o.sampleRate, ROUTE_DEFAULTS.sampleRate),
      bufferSize: routeNumber(o.bufferSize, ROUTE_DEFAULTS.bufferSize),
      queueMs: routeNumber(o.queueMs, ROUTE_DEFAULTS.queueMs)
    };
  }

  // True while the panel shows what runs: compared as text, so 48000 equals "48000".
  function routeIsLive() {
    if (!devices || !pendingRoute) return true;
    var live = copyRoute(devices.selected);
    return ROUTE_TEXT_FIELDS.concat(ROUTE_NUMBER_FIELDS).every(function (k) {
      return String(live[k]) === String(pendingRoute[k]);
    });
  }

  function figure(v) {
    var n = typeof v === 'number' ? v : NaN;
    return isFinite(n) ? n : 0;
  }

  // The latest stream status, read field by field: a "running" or "duplex" that is not true
  // counts as false, a figure that is not a finite number as 0, an error that is not text as none.
  function streamStatus() {
    var s = meter || (devices && devices.status) || {};
    return {
      running: s.running === true,
      latencyMs: figure(s.latencyMs),
      duplex: s.duplex === true,
      fillFrames: figure(s.fillFrames),
      targetFrames: figure(s.targetFrames),
      correctionPpm: figure(s.correctionPpm),
      dropouts: figure(s.dropouts),
      overruns: figure(s.overruns),
      error: typeof s.error === 'string' ? s.error : ''
    };
  }

  function streamRuns() {
    return streamStatus().running;
  }

  // The page's own latency in ms, as the Phase cell shows it.
  function pageLatencyMs() {
    var fs = stripRate();
    return PROF.latencySamples(state, fs) / fs * 1000;
  }

  function latencyWarns() {
    return SW && pageLatencyMs() > LATENCY_WARN_MS;
  }

  // The phase panel's second sentence, in linear phase only (as its resolution warning).
  function latencyWarning() {
    if (!SW || state.phaseMode !== 'linear') return '';
    var ms = pageLatencyMs();
    return ms > LATENCY_WARN_MS ? Math.round(ms) + ' ms will put video, games and calls out of sync.' : '';
  }

  // The rail's loaded room names the output device it plays out of, when one is chosen.
  function swOutputDevice() {
    var sel = selectedRoute();
    return sel ? sel.outputDevice : '';
  }

  function selectedRoute() {
    return SW && devices && devices.selected ? copyRoute(devices.selected) : null;
  }

  function hasSource() {
    return !(devices && Array.isArray(devices.loopbackInputs) && devices.loopbackInputs.length === 0);
  }

  // ---- host events ----

  function onDevices(p) {
    var wasLive = routeIsLive();
    devices = isPlainObject(p) ? cleanDevices(p) : null;
    if (devices && (!pendingRoute || wasLive)) pendingRoute = copyRoute(devices.selected);
    if (devices && hasOwnKey.call(p, 'status')) {
      meter = isPlainObject(p.status) ? p.status : null;
    }
    render();
  }

  // Ten times a second. Only the status line repaints (meterHooks), unless the message starts or
  // stops the stream or changes its error: that is rare, and the Routing cell, the main button and
  // the light all read it, so the screen is rebuilt once rather than left contradicting itself.
  function onMeter(p) {
    var before = streamStatus();
    meter = isPlainObject(p) ? p : null;
    var now = streamStatus();
    if (now.running !== before.running || now.error !== before.error) {
      render();
      return;
    }
    var hooks = meterHooks.slice();
    for (var i = 0; i < hooks.length; i++) {
      try {
        hooks[i]();
      } catch (e) {
        // One broken repaint must not stop the others.
      }
    }
  }

  function onLibrary(p) {
    libraryNames = isPlainObject(p) ? textList(p.names) : [];
    render();
  }

  function wireSystemwide() {
    RT.onHostEvent('devices', onDevices);
    RT.onHostEvent('meter', onMeter);
    RT.onHostEvent('library', onLibrary);
  }

  // ---- the routing panel ----

  function isNumberField(key) {
    return ROUTE_NUMBER_FIELDS.indexOf(key) >= 0;
  }

  // The select behind both routeSelect and bareSelect. A pending value the list does not hold
  // stays chosen, shown as "(not available)", rather than silently becoming the first entry.
  function routeSelectEl(key, values, format) {
    var current = pendingRoute && pendingRoute[key] !== undefined ? String(pendingRoute[key]) : '';
    var select = el('select', {
      onchange: function () {
        var v = select.value;
        pendingRoute[key] = isNumberField(key) ? Number(v) : v;
        if (key === 'deviceType') {
          // Another backend has other devices: ask for its lists rather than send a route the
          // host would refuse.
          pendingRoute.inputDevice = '';
          pendingRoute.outputDevice = '';
          RT.send('rescan', { deviceType: v });
        }
        render();
      }
    });
    var matched = false;
    values.forEach(function (v) {
      var text = String(v);
      var opt = el('option', { value: text, text: format ? format(v) : text });
      if (text === current && !matched) {
        opt.selected = true;
        matched = true;
      }
      select.appendChild(opt);
    });
    if (!matched) {
      var extra = el('option', { value: current, text: current ? current + ' (not available)' : 'Choose\u2026' });
      extra.selected = true;
      select.insertBefore(extra, select.firstChild);
    }
    return select;
  }

  function routeSelect(label, key, values, format, hint) {
    var row = el('div', { class: 'routerow' }, [el('span', { text: label }), routeSelectEl(key, values, format)]);
    if (!hint) return row;
    return el('div', { class: 'routewrap' }, [row, el('div', { class: 'routehint', text: hint })]);
  }

  function bareSelect(key, values, format, title) {
    var select = routeSelectEl(key, values, format);
    select.setAttribute('title', title);
    select.classList.add('inline');
    return select;
  }

  // The pieces of the stream status line, in order: texts, and the bold or warning pieces as
  // { tag, cls, text }. Host values (figures, counts, the error) only ever become text.
  function statPieces(noSource) {
    var s = streamStatus();
    var SEP = ' \u00b7 ';
    if (!s.running) {
      var why = s.error || (noSource ? 'Nothing is feeding audio in yet.'
        : 'Choose where audio comes from and where it goes.');
      return [{ tag: 'b', text: 'Not correcting.' }, ' ' + why];
    }
    var out = [{ tag: 'b', text: s.latencyMs.toFixed(1) + ' ms' }, ' latency'];
    if (!s.duplex) {
      var pct = s.targetFrames ? Math.round(s.fillFrames / s.targetFrames * 100) : 0;
      out.push(SEP + 'queue ' + pct + '%' + SEP + 'drift ' + s.correctionPpm.toFixed(1) + ' ppm');
    }
    if (s.dropouts) out.push(SEP, { tag: 'span', cls: 'bad', text: s.dropouts + ' dropouts' });
    if (s.overruns) out.push(SEP, { tag: 'span', cls: 'bad', text: s.overruns + ' overruns' });
    return out;
  }

  // Ten times a second, so the line keeps its nodes while its shape holds and rewrites only the
  // texts that changed: a figure that moved costs one text write, an unchanged message nothing.
  function paintStat(line, noSource) {
    var pieces = statPieces(noSource);
    var nodes = line.childNodes;
    var same = nodes.length === pieces.length;
    for (var i = 0; same && i < pieces.length; i++) {
      var p = pieces[i];
      same = typeof p === 'string' ? nodes[i].nodeType === 3
        : nodes[i].nodeType === 1 && nodes[i].tagName.toLowerCase() === p.tag && (nodes[i].className || '') === (p.cls || '');
    }
    if (!same) {
      line.textContent = '';
      pieces.forEach(function (q) {
        line.appendChild(typeof q === 'string' ? document.createTextNode(q) : el(q.tag, { class: q.cls, text: q.text }));
      });
      return;
    }
    for (var j = 0; j < pieces.length; j++) {
      var text = typeof pieces[j] === 'string' ? pieces[j] : pieces[j].text;
      if (nodes[j].textContent !== text) nodes[j].textContent = text;
    }
  }

  function sourceSetupCard(platform, machine) {
    var setup = setupFor(platform);
    var kids = [el('p', { class: 'sub' }, [
      el('b', { text: 'Nothing is handing ' + machine + '\u2019s audio over yet.' }),
      ' Velmora corrects audio that is given to it, so it needs a virtual output device to read back \u2014 ' +
        'the list below has only real inputs, like a microphone.'
    ])];
    if (setup) {
      kids.push(el('p', { text: setup.how }));
      kids.push(el('div', { class: 'utilrow' }, [
        el('button', {
          class: 'primary', type: 'button', text: 'Get ' + setup.name + ' \u2192',
          onclick: function () { RT.send('shell', { action: 'openurl', url: setup.url }); }
        }),
        el('button', {
          type: 'button', text: 'Open sound settings',
          onclick: function () { RT.send('shell', { action: 'soundsettings' }); }
        })
      ]));
    } else {
      kids.push(el('p', {
        text: 'Install a virtual audio cable, set it as this machine\u2019s playback device, then choose it below.'
      }));
    }
    return el('div', { class: 'setupcard' }, kids);
  }

  function routingPanel() {
    if (!devices) {
      return el('div', { class: 'pctnote', text: 'Asking the system what audio devices it has\u2026' });
    }
    if (!pendingRoute) pendingRoute = copyRoute(devices.selected);
    var machine = machineName();
    var loopbacks = Array.isArray(devices.loopbackInputs) ? devices.loopbackInputs : null;
    var noSource = !hasSource();
    var input = pendingRoute.inputDevice;
    if (loopbacks && input && loopbacks.indexOf(input) < 0) showAllInputs = true;
    var sources = loopbacks && !showAllInputs ? loopbacks : devices.inputs;
    var settled = !!(loopbacks && !showAllInputs && input && loopbacks.indexOf(input) >= 0);
    var running = streamRuns();
    var live = routeIsLive();

    var stat = el('div', { class: 'routestat' });
    function refreshStat() { paintStat(stat, noSource); }
    meterHooks.push(refreshStat);
    refreshStat();

    var main = el('button', {
      class: 'primary', type: 'button',
      text: running ? (live ? 'Restart the stream' : 'Apply this routing \u2192') : 'Start correcting \u2192',
      onclick: function () {
        if (pendingRoute.inputDevice && pendingRoute.outputDevice) RT.send('route', copyRoute(pendingRoute));
      }
    });
    main.disabled = !(pendingRoute.inputDevice && pendingRoute.outputDevice);
    var mainBeacon = beacon(main, { radius: 12 });

    var card = noSource ? beacon(sourceSetupCard(devices.platform, machine), { block: true, radius: 12 }) : null;
    var hint = settled ? null : showAllInputs
      ? 'Showing every input, microphones included. Only a loopback device carries what ' + machine + ' plays.'
      : 'The virtual device everything on ' + machine + ' plays into \u2014 not your interface.';
    var sourceBeacon = beacon(routeSelect('Take audio from', 'inputDevice', sources, null, hint), { block: true, radius: 10 });
    var escape = loopbacks && !settled ? el('div', { class: 'routehint escape' }, [el('button', {
      class: 'linkish', type: 'button',
      text: showAllInputs ? 'Show only system sources' : 'My cable is not listed \u2014 show every input',
      onclick: function () { showAllInputs = !showAllInputs; render(); }
    })]) : null;

    var panel = el('div', null, [
      stat,
      card,
      sourceBeacon,
      escape,
      routeSelect('Play it out of', 'outputDevice', devices.outputs),
      crow('Engine', null, [
        bareSelect('deviceType', devices.types, null, 'Audio backend'),
        bareSelect('sampleRate', devices.rates, function (r) { return r / 1000 + ' kHz'; }, 'Sample rate'),
        bareSelect('bufferSize', devices.bufferSizes, function (n) { return n + ' smp'; }, 'Buffer size'),
        bareSelect('queueMs', QUEUE_CHOICES_MS, function (n) { return n + ' ms'; },
          'Queue \u2014 the cushion held between the two devices\u2019 clocks')
      ]),
      el('div', { class: 'crow', style: 'border-bottom:0' }, [mainBeacon])
    ]);

    // The next action, and only that: set the card up, choose a source, then start or apply.
    if (!input) light(noSource ? card : sourceBeacon);
    else if (!live || !running) light(mainBeacon);
    return panel;
  }

  function insertSection() {
    var sel = selectedRoute();
    var out = sel && sel.outputDevice ? sel.outputDevice : 'your speakers';
    return el('div', null, [
      el('div', { class: 'chainmap' }, [
        el('b', { text: 'System audio' }), '\u2192',
        el('b', { class: 'us', text: 'Velmora' }), '\u2192',
        el('b', { text: 'Your plugin' }), '\u2192',
        el('b', { text: out })
      ]),
      el('div', { class: 'slot empty' }, [el('button', {
        class: 'linkish', type: 'button', disabled: '',
        text: 'Load a plugin\u2026 (coming next)',
        title: 'A VST3 \u2014 and on a Mac an Audio Unit \u2014 placed after the room correction and before your ' +
          'interface. Not wired up yet; the audio-side host is the next piece of work.'
      })])
    ]);
  }

  // ---- the strip and the rail in this mode ----

  function systemwideCells() {
    return [
      {
        key: 'routing', label: 'Routing', beaconWhileDown: true,
        show: function () {
          var s = streamStatus();
          return s.running ? { value: 'Correcting', unit: s.latencyMs.toFixed(1) + ' ms', warn: false }
            : { value: 'Not correcting', unit: 'set it up', warn: true };
        },
        panel: routingPanel
      },
      {
        key: 'insert', label: 'Insert',
        show: function () { return { value: 'Empty', unit: '', warn: false }; },
        panel: insertSection
      }
    ];
  }

  // The open cell in this mode: Routing while the stream is down, on the first render, after the
  // remembered cell went away, and after the user closed the strip.
  function systemwideOpenCell(keys) {
    var down = !streamRuns();
    if (openCell === undefined || (openCell !== null && keys.indexOf(openCell) < 0)) return down ? 'routing' : 'amount';
    if (openCell === null && down) return 'routing';
    return openCell;
  }

  // While the stream is down and another panel is open, the Routing cell is the strip's beacon.
  function markStripBeacon(cell, btn, isOpen) {
    if (!cell.beaconWhileDown || isOpen || streamRuns()) return;
    btn.classList.add('beacon', 'block');
    btn.style.setProperty('--br', '12px');
    stripBeacon = btn;
  }

  function libraryEntries() {
    if (!SW) return [];
    return libraryNames.filter(function (n) { return n !== state.profileName; }).map(function (n) {
      return railRoom(n, 'saved on this machine', {
        onclick: function () { RT.send('library', { action: 'load', name: n }); }
      });
    });
  }

  function machineSection() {
    var sel = selectedRoute();
    if (!sel) return [];
    return [
      el('div', { class: 'conrailrule' }),
      el('div', { class: 'conrailhead', text: 'This machine' }),
      railRoom('Taking audio from', sel.inputDevice || 'nothing chosen yet'),
      railRoom('Playing it out of', sel.outputDevice || 'nothing chosen yet')
    ];
  }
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

  // Outside system-wide mode the audio always runs (the host's or the preview's); in that mode the
  // host's stream status decides, which arrives with the mode itself.
  function streamUp() {
    return !SW || streamRuns();
  }

  // Drops the current screen's teardown, readouts and light. What they were is kept until the
  // new screen is mounted, so a build that throws can put the old screen back in working order.
  function beginRender() {
    previousScreen = {
      cleanup: cleanup, refreshers: refreshers, meterHooks: meterHooks, litNode: litNode, plot: plot,
      railLoad: railLoad, stripBeacon: stripBeacon, state: screenState, hadScreen: !!rootEl.firstChild,
      typedFields: typedFields
    };
    typedFields = [];
    cleanup = null;
    refreshers = [];
    meterHooks = [];
    litNode = null;
  }

  function mount(node) {
    rootEl.textContent = '';
    rootEl.appendChild(node);
  }

  // The peak move is the costly part of a push (a response curve over every band in force), so it
  // is computed again only when the bands in force or the rate changed; drags of the amount-free
  // controls (delays, trim) reuse it.
  var peakKey = null;
  var peakValue = 0;

  function peakMove(active) {
    var rate = RT.sampleRate();
    var key = rate + JSON.stringify(active);
    if (key !== peakKey) {
      peakValue = PROF.peakMoveDb(active, { sampleRate: rate });
      peakKey = key;
    }
    return peakValue;
  }

  function paintReadout(node) {
    node.textContent = '';
    if (state.bypass) {
      node.appendChild(el('b', { text: 'Bypassed' }));
      return;
    }
    var active = PROF.activeBands(state);
    if (active.length) {
      node.appendChild(document.createTextNode(fmtDb(peakMove(active)) + ' dB '));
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
    if (selectedBandId !== null && findBand(selectedBandId)) p.select(selectedBandId);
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
    typedFields = prev.typedFields;
  }

  function stopPlot(p) {
    if (!p || typeof p.stop !== 'function') return;
    try {
      p.stop();
    } catch (e) {
      // A plot that never started has nothing to stop.
    }
  }

  // The typed field that has the focus, with its text and caret, when the working state it was
  // built for is still in use; null otherwise (an edit of a replaced state is dropped).
  function focusedEdit() {
    var f = typedFieldOf(document.activeElement);
    if (!f || screenState !== state) return null;
    var input = f.input;
    return {
      field: f, key: f.key, text: input.value, edited: f.edited(),
      start: input.selectionStart, end: input.selectionEnd, direction: input.selectionDirection
    };
  }

  // Focuses a field that takes over from its counterpart on the screen before, in its focused look
  // at once, as that one was shown: its fade into the focused look would make the text blink.
  function focusAtOnce(input) {
    input.style.transition = 'none';
    input.focus({ preventScroll: true });
    void window.getComputedStyle(input).color; // settles the focused look while nothing fades
    input.style.transition = '';
  }

  // The new screen's field of the same name takes over the focus and what was being typed;
  // with no such field on the new screen, the edit is committed instead.
  function resumeEdit(c) {
    var f = typedFieldFor(c.key);
    if (f === c.field) return; // the screen was kept
    if (f) f.resume(c);
    else if (c.edited) c.field.commit();
  }

  // Rebuilds the screen. A field being typed into keeps its text, caret and focus across a
  // rebuild of the same state.
  function render() {
    var edit = focusedEdit();
    carryingFocus = !!edit;
    try {
      renderScreen();
    } finally {
      carryingFocus = false;
    }
    if (edit) resumeEdit(edit);
    else withdrawDraft();
  }

  function renderScreen() {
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
    cleanup = function () { stopPlot(p); };
    try {
      if (p && typeof p.start === 'function') p.start();
    } catch (e) {
      // A plot that cannot start its drawing loop still leaves every other control working.
    }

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
    readSeq++; // a file still being read is no longer the latest choice
    return adopt(PROF.readProfile(window.OstrelDemoProfile), 'Demo room');
  }

  function readFailed(message) {
    lastError = message;
    render();
  }

  // The picker and a drop read files the same way: the name without ".json", the text to loadText.
  // Reads finish in any order (a large file takes longer), so each carries its number and only
  // the latest choice is applied; an earlier one that finishes later is dropped.
  function readFile(file) {
    if (!file) return;
    var seq = ++readSeq;
    if (typeof file.size === 'number' && file.size > MAX_FILE_BYTES) {
      readFailed(MSG_TOO_LARGE);
      return;
    }
    var name = String(file.name || '').replace(/\.json$/i, '');
    try {
      var reader = new FileReader();
      reader.onload = function () { if (seq === readSeq) loadText(String(reader.result), name); };
      reader.onerror = function () { if (seq === readSeq) readFailed(MSG_READ_FAILED); };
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
      if (SW) wireSystemwide();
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

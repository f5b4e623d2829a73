// The console: the window script of the page. It runs last, once, inside one function scope,
// and publishes no global. It builds the screen from the working page state, sends every user
// edit through push(), and shows what the host sends without posting it back.
(function () {
  'use strict';

  // ===================================================================== console spine
  // Globals and page elements, the working state, storage keys, the UI scale, formatters,
  // el(), the light, the palette, push / refreshLocally / refreshSelection / paintChrome.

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

  // A decimal number typed by hand: the first comma counts as the decimal point. Anything else
  // than a whole number (a lone sign or point, a number half typed) gives NaN.
  function readDecimal(text) {
    var s = String(text == null ? '' : text).trim().replace(',', '.');
    if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(s)) return NaN;
    return Number(s);
  }

  function roundTo(v, digits) {
    var k = Math.pow(10, digits);
    return Math.round(v * k) / k;
  }

  function bandById(id) {
    var bands = (state && state.bands) || [];
    for (var i = 0; i < bands.length; i++) if (bands[i] && bands[i].id === id) return bands[i];
    return null;
  }

  function baselineBand(id) {
    var bands = (state && state.baseline && state.baseline.bands) || [];
    for (var i = 0; i < bands.length; i++) if (bands[i] && bands[i].id === id) return bands[i];
    return null;
  }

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

  function numberField(opts) {
    var input = el('input', {
      type: 'number',
      'class': 'numfield' + (opts.wide ? ' wide' : ''),
      min: opts.min, max: opts.max,
      step: opts.step == null ? 'any' : opts.step,
      'aria-label': opts.label,
      inputmode: 'decimal'
    });
    var stepping = false;   // an arrow key is stepping the value; commit on the input it causes
    var keyLeaving = false; // Enter or Escape is taking the focus away and has already settled

    function show() { input.value = opts.format(opts.get()); }
    function refresh() { if (document.activeElement !== input) show(); }
    function commit() {
      var v = readDecimal(input.value);
      if (isFinite(v)) setAndPush(opts, clamp(v, opts.min, opts.max));
      show();
    }
    function leave() {
      keyLeaving = true;
      try { input.blur(); } finally { keyLeaving = false; }
    }

    input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') {
        e.preventDefault();
        commit();
        leave();
      } else if (e.key === 'Escape' || e.key === 'Esc') {
        e.preventDefault();
        show();
        commit(); // the value shown, which is the current one
        leave();
      } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        stepping = true;
      }
    });
    input.addEventListener('input', function () {
      if (!stepping) return; // typing: never applied per keystroke
      stepping = false;
      commit();
    });
    input.addEventListener('keyup', function () { stepping = false; });
    input.addEventListener('blur', function () { if (!keyLeaving) commit(); });
    input.addEventListener('focus', function () {
      input.select();
      // A click's mouse-up would clear the selection made on focus; select once more after it.
      setTimeout(function () { if (document.activeElement === input) input.select(); }, 0);
    });

    refresh();
    refreshers.push(refresh);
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
  var turning = null;      // { id: pointer id, end: function } of the turn under way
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
      turning = { id: e.pointerId, end: finish };
      try { svg.setPointerCapture(e.pointerId); } catch (err) { /* refused: the turn goes on uncaptured */ }
      svg.classList.add('turning');
      if (svg.focus) { try { svg.focus({ preventScroll: true }); } catch (err) { svg.focus(); } }
      e.preventDefault();
    });
    svg.addEventListener('pointermove', function (e) {
      if (!drag || e.pointerId !== drag.id) return;
      // A mouse released outside the window sends no pointerup; its next move has no button.
      if (e.pointerType === 'mouse' && e.buttons === 0) { finish(); return; }
      var span = e.shiftKey ? KNOB_SPAN_FINE : KNOB_SPAN;
      setAndPush(opts, knobValue(opts, drag.n + (drag.y - e.clientY) / span));
    });
    function release(e) { if (drag && e.pointerId === drag.id) finish(); }
    svg.addEventListener('pointerup', release);
    svg.addEventListener('pointercancel', release);
    svg.addEventListener('lostpointercapture', release);

    svg.addEventListener('dblclick', function (e) {
      if (!opts.reset) return;
      e.preventDefault();
      setAndPush(opts, opts.reset());
    });
    svg.addEventListener('wheel', function (e) {
      e.preventDefault();
      var dn = e.shiftKey ? KNOB_WHEEL_FINE : KNOB_WHEEL_STEP;
      knobStep(opts, e.deltaY > 0 ? -dn : dn);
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
        label: label, min: lim.min, max: lim.max,
        get: function () { var b = bandById(id) || band; return b[key]; },
        set: function (v) { var b = bandById(id); if (b) b[key] = roundTo(v, digits); },
        reset: function () { return (base || bandById(id) || band)[key]; }
      };
      for (var k in extra) if (Object.prototype.hasOwnProperty.call(extra, k)) o[k] = extra[k];
      return o;
    }
    return [
      field('freqHz', 'Freq', L.freqHz, 1, {
        log: true, suffix: 'Hz', step: 0.1,
        format: function (v) { return String(roundTo(v, 1)); }
      }),
      field('gainDb', 'Gain', L.gainDb, 1, {
        centre: true, suffix: 'dB', step: 0.1,
        format: function (v) { return roundTo(v, 1).toFixed(1); }
      }),
      field('q', 'Q', L.q, 2, {
        log: true, step: 0.01,
        format: function (v) { return roundTo(v, 2).toFixed(2); }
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

    function selectedBand() {
      var id = plot.selected();
      return id == null ? null : bandById(id);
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
            var b = bandById(band.id);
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
      while (bar.firstChild) bar.removeChild(bar.firstChild);
      bar.appendChild(parts);
    }

    function rebuild(force) {
      var band = selectedBand();
      if (!band) {
        if (!hinted) {
          while (bar.firstChild) bar.removeChild(bar.firstChild);
          bar.appendChild(el('div', { 'class': 'bb-hint', text: BAR_HINT }));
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

  function bandTable() {
    var L = bandLimits();
    var body = el('tbody');
    var rows = [];
    var heads = ['Filter', 'Freq', 'Gain', 'Q', 'Side', 'Applied', 'On'];

    (state.bands || []).forEach(function (band) {
      var id = band.id;
      function target() { return bandById(id); }

      function numInput(key, label, lim, step, digits) {
        var input = el('input', {
          type: 'number', min: lim.min, max: lim.max, step: step, 'aria-label': label, inputmode: 'decimal'
        });
        function take() {
          var v = readDecimal(input.value);
          var b = target();
          if (!isFinite(v) || !b) return;
          b[key] = roundTo(clamp(v, lim.min, lim.max), digits);
          push();
        }
        input.addEventListener('input', take);
        input.addEventListener('change', take);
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
          var g = roundTo(b.gainDb * state.correctionPct / 100, 1);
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
    return el('div', { 'class': 'bandscroll' }, [table]);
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

  // ================================================================= end render, loading and boot
})();

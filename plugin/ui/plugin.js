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
  // Placeholder until band editing is built: the band bar with its hint.
  function bandInspector(plot) {
    var bar = document.createElement('div');
    bar.className = 'bandbar';
    return { el: bar, rebuild: function (force) {} };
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

  function roundTo(v, step) { return Math.round(v / step) * step; }
  function round3(v) { return Math.round(v * 1000) / 1000; }
  function round1(v) { return Math.round(v * 10) / 10; }
  function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }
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
    var v = o.min + roundTo(frac * (o.max - o.min), o.step);
    return clamp(parseFloat(v.toFixed(6)), o.min, o.max);
  }

  function sliderThumbX(input, o) {
    var w = input.offsetWidth || 1;
    var frac = (parseFloat(input.value) - o.min) / (o.max - o.min);
    return SLIDER_THUMB_PX / 2 + frac * Math.max(1, w - SLIDER_THUMB_PX);
  }

  function endSliderDrag() {
    var d = sliderDrag;
    if (!d) return;
    sliderDrag = null;
    window.removeEventListener('pointermove', d.onmove, true);
    window.removeEventListener('pointerup', d.onup, true);
    window.removeEventListener('pointercancel', d.onup, true);
    window.removeEventListener('pointerdown', d.ondown, true);
    window.removeEventListener('blur', d.onblur);
    document.removeEventListener('mouseout', d.onout);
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
        if (ev.buttons === 0 || outside || !document.documentElement.contains(input)) {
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
      onout: function (ev) { if (!ev.relatedTarget) endSliderDrag(); }
    };
    sliderDrag = d;
    window.addEventListener('pointermove', d.onmove, true);
    window.addEventListener('pointerup', d.onup, true);
    window.addEventListener('pointercancel', d.onup, true);
    window.addEventListener('pointerdown', d.ondown, true);
    window.addEventListener('blur', d.onblur);
    document.addEventListener('mouseout', d.onout);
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
    // Stores v when it differs from what the input shows, so a drag never posts one value twice.
    function commit(v) {
      if (parseFloat(input.value) === v) return;
      input.value = String(v);
      o.set(v);
      push();
    }
    input.oninput = function () {
      o.set(parseFloat(input.value));
      push();
    };
    input.ondblclick = function () {
      o.set(o.reset !== undefined && o.reset !== null ? o.reset : o.min);
      input.value = String(o.get());
      push();
    };
    input.onpointerdown = function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      // A second touch ends the drag in progress (window listener above) and starts nothing.
      if (e === sliderEndingDown || sliderDrag) { endSliderDrag(); return; }
      if (document.activeElement !== input) input.focus({ preventScroll: true });
      startSliderDrag(input, o, commit, e);
    };
    refreshers.push(function () {
      if (document.activeElement === input || (sliderDrag && sliderDrag.input === input)) return;
      input.value = String(o.get());
    });
    return input;
  }

  // ---- the strip ---------------------------------------------------------------------------

  // The cells in strip order. show() gives the cell's current value, unit and warning look.
  function stripCells() {
    return [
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
          return { value: state.phaseMode === 'linear' ? 'Linear' : 'Minimum', unit: latencyText() + ' ms', warn: false };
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
    if (openCell === undefined || (openCell !== null && keys.indexOf(openCell) < 0)) openCell = 'amount';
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
      paintCell(btn, valueBox, cell);
      refreshers.push(function () { paintCell(btn, valueBox, cell); });
      strip.appendChild(btn);
    });
    var bar = el('div', { class: 'stripbar' });
    strip.appendChild(bar);
    if (open) {
      var frame = window.requestAnimationFrame || function (f) { return setTimeout(f, 16); };
      frame(function () { placeStripBar(strip, bar); });
    }
    if (!open) return el('div', null, [strip]);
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
    var note = el('small', { class: 'pctnote' });
    var num = el('b');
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
        : db < 0 ? 'attenuating so nothing can' : 'this correction only cuts';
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
    var lat = el('b');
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
      var text = [resolutionWarning()].filter(Boolean).join(' ');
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
    function set(v) { state[key] = round3(clamp(v, L.min, L.max)); }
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
    function set(v) { state.outputDb = round1(clamp(v, L.min, L.max)); }
    return el('div', null, [
      crow('Output trim', null, [
        railSlider({ label: 'Trim', min: L.min, max: L.max, step: L.step, reset: 0, get: get, set: set }),
        numberField({
          label: 'Trim', suffix: 'dB', min: L.min, max: L.max, step: L.step,
          get: get, set: set,
          format: function (v) { return round1(v).toFixed(1); }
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
      sub: plural(state.bands.length, 'filter') + (state.bypass ? ' \u00b7 bypassed' : ''),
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
    var saved = savedProfiles();
    var names = Object.keys(saved).sort().filter(function (n) { return n !== state.profileName; });
    names.forEach(function (n) {
      kids.push(railRoom(n, 'measured in this browser', {
        onclick: function () { loadText(JSON.stringify(saved[n]), n); }
      }));
    });
    if (!names.length) {
      kids.push(el('div', {
        class: 'conrailfoot', style: 'margin:6px 0 0',
        text: 'No other rooms yet. Export a map as JSON from the measuring app and drop it on this window.'
      }));
    }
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
  // Built later.
  // ================================================================= end system-wide mode

  // ===================================================================== render, loading and boot

  // ================================================================= end render, loading and boot
})();

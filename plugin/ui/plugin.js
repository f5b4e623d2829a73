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

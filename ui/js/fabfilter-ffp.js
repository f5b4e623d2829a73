// Band-list operations of the correction builder (modal and tonal bands, the 24-band cap) and
// the writer and reader of the outside equaliser's ".ffp" preset: 24 band slots of 13
// little-endian float32 values behind a 12-byte header, then 22 global values.
// Pure: no page, no storage, no file access; the writer returns bytes and the reader takes them.
var OstrelFFP = (function () {
  'use strict';

  var NBANDS = 24;
  var SLOT_VALUES = 13;
  var SLOT_BYTES = SLOT_VALUES * 4;
  var HEADER_BYTES = 12;
  var BANDS_END = HEADER_BYTES + NBANDS * SLOT_BYTES; // 1260: all the reader needs
  var GLOBALS = [0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, -1, 1, 2, 2, 3, 0, 1, 1, 2, 0, 0];
  var AUTO_GAIN_INDEX = 8;
  var PRESET_BYTES = BANDS_END + GLOBALS.length * 4; // 1348
  var PRESET_VERSION = 4;
  var PARAM_COUNT = NBANDS * SLOT_VALUES + GLOBALS.length; // 334
  // Maps Q 1 to 0.5 and Q 40 and 1/40 to 1 and 0, logarithmically.
  var Q_SCALE = 0.312098175;

  var TYPE = {
    bell: 0, lowshelf: 1, lowcut: 2, highshelf: 3, highcut: 4,
    notch: 5, bandpass: 6, tiltshelf: 7, flattilt: 8
  };
  var PLACE = { left: 0, right: 1, stereo: 2 };

  var hasOwn = Object.prototype.hasOwnProperty;

  // Names come from files and callers; "toString" or "__proto__" must not read as known names.
  function codeOf(table, name, fallbackName, fallbackCode) {
    var key = (name === undefined || name === null || name === '') ? fallbackName : String(name).toLowerCase();
    return hasOwn.call(table, key) ? table[key] : fallbackCode;
  }

  function nameOf(table, code, fallbackName) {
    for (var key in table) {
      if (hasOwn.call(table, key) && table[key] === code) return key;
    }
    return fallbackName;
  }

  // A finite number, or 0 for anything else (missing, null, text, not-a-number).
  function num0(v) {
    return (typeof v === 'number' && isFinite(v)) ? v : 0;
  }

  function optionOr(opts, key, def) {
    var v = opts ? opts[key] : undefined;
    return (v === undefined || v === null) ? def : v;
  }

  // To the nearest 0.01 of the exact stored value, an exact half away from zero: toFixed works
  // on the exact binary value and picks the larger magnitude on a tie, where v * 100 would
  // first round the product and move values like 0.155 across the half. Anything that is not a
  // finite number comes back as it is.
  function round2(v) {
    if (typeof v !== 'number' || !isFinite(v)) return v;
    var r = Number(v.toFixed(2));
    return r === 0 ? 0 : r;
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : (v > hi ? hi : v);
  }

  // Measured entries without a usable frequency would reach the fit as not-a-number and stall it.
  function isMeasured(e) {
    return e !== null && typeof e === 'object' && typeof e.freqHz === 'number' &&
      isFinite(e.freqHz) && e.freqHz > 0;
  }

  function bell(freqHz, gainDb, q, stereo) {
    return { freqHz: freqHz, gainDb: round2(gainDb), q: q, type: 'bell', stereo: stereo };
  }

  // The room's boost on one side, or the shared boostDb when that side has none.
  function sideBoost(e, key) {
    var v = e[key];
    return (v !== undefined && v !== null) ? num0(v) : num0(e.boostDb);
  }

  function correctionBands(match, opts) {
    var qDefault = optionOr(opts, 'q', 4);
    var maxBoostDb = optionOr(opts, 'maxBoostDb', 6);
    var maxCutDb = optionOr(opts, 'maxCutDb', 30);
    var splitTolDb = optionOr(opts, 'splitTolDb', 0.5);
    var minMoveDb = optionOr(opts, 'minMoveDb', 0.5);
    var qFn = optionOr(opts, 'qFn', null);
    var list = Array.isArray(match) ? match : [];
    var out = [];
    for (var i = 0; i < list.length; i++) {
      var e = list[i];
      if (!isMeasured(e)) continue;
      var bl = sideBoost(e, 'boostDbL');
      var br = sideBoost(e, 'boostDbR');
      var q = round2(typeof qFn === 'function' ? qFn(e) : qDefault);
      if (Math.abs(bl - br) <= splitTolDb) {
        var g = clamp(-(bl + br) / 2, -maxCutDb, maxBoostDb);
        // The minimum move is judged on the unrounded gain.
        if (Math.abs(g) >= minMoveDb) out.push(bell(e.freqHz, g, q, 'stereo'));
      } else {
        var gl = clamp(-bl, -maxCutDb, maxBoostDb);
        var gr = clamp(-br, -maxCutDb, maxBoostDb);
        if (Math.abs(gl) >= minMoveDb) out.push(bell(e.freqHz, gl, q, 'left'));
        if (Math.abs(gr) >= minMoveDb) out.push(bell(e.freqHz, gr, q, 'right'));
      }
    }
    return capBands(out);
  }

  function tonalBands(tonal, opts) {
    var q = optionOr(opts, 'q', 1);
    var minFreqHz = optionOr(opts, 'minFreqHz', 315);
    var maxBoostDb = optionOr(opts, 'maxBoostDb', 6);
    var maxCutDb = optionOr(opts, 'maxCutDb', 12);
    var minMoveDb = optionOr(opts, 'minMoveDb', 1);
    var list = Array.isArray(tonal) ? tonal : [];
    var out = [];
    for (var i = 0; i < list.length; i++) {
      var r = list[i];
      if (!isMeasured(r) || r.freqHz < minFreqHz) continue;
      var g = clamp(-num0(r.offsetDb), -maxCutDb, maxBoostDb);
      if (Math.abs(g) >= minMoveDb) out.push(bell(r.freqHz, g, q, 'stereo'));
    }
    return out;
  }

  // Stable sorts by an explicit index, so equal keys keep their list order in every browser.
  function stableSort(list, compare) {
    var decorated = list.map(function (item, i) { return { item: item, i: i }; });
    decorated.sort(function (a, b) { return compare(a.item, b.item) || (a.i - b.i); });
    return decorated.map(function (d) { return d.item; });
  }

  // The largest moves survive the cap; bands at one frequency then stand in decreasing |gain|.
  function capBands(bands) {
    var list = Array.isArray(bands) ? bands.slice() : [];
    var byMagnitude = stableSort(list, function (a, b) {
      return Math.abs(num0(b.gainDb)) - Math.abs(num0(a.gainDb));
    });
    return stableSort(byMagnitude.slice(0, NBANDS), function (a, b) {
      return num0(a.freqHz) - num0(b.freqHz);
    });
  }

  // Moves every band down by the largest boost, so the preset only cuts and keeps its shape.
  function preferCuts(bands) {
    var list = Array.isArray(bands) ? bands : [];
    var m = 0;
    for (var i = 0; i < list.length; i++) {
      var g = list[i] ? list[i].gainDb : undefined;
      if (typeof g === 'number' && g > m) m = g;
    }
    if (m <= 0) return list.slice();
    // A missing entry stays missing, so the writer still leaves its slot empty.
    return list.map(function (b) {
      if (b === undefined || b === null) return b;
      return { freqHz: b.freqHz, gainDb: round2(b.gainDb - m), q: b.q, type: b.type, stereo: b.stereo };
    });
  }

  function qEncode(q) {
    return Math.log10(q) * Q_SCALE + 0.5;
  }

  function qDecode(v) {
    return Math.pow(10, (v - 0.5) / Q_SCALE);
  }

  function slotValues(band) {
    if (band === undefined || band === null) {
      return [0, 1, Math.log2(1000), 0, 0, 1, 1, qEncode(1), TYPE.bell, 1, PLACE.stereo, 1, 0];
    }
    var g = band.gainDb;
    var gainDb = (typeof g === 'number' && g === g) ? g : 0;
    var q = (band.q === undefined || band.q === null) ? 1 : band.q;
    return [
      1, 1, Math.log2(band.freqHz), gainDb, 0, 1, 1, qEncode(q),
      codeOf(TYPE, band.type, 'bell', TYPE.bell), 1,
      codeOf(PLACE, band.stereo, 'stereo', PLACE.stereo), 1, 0
    ];
  }

  function buildProQ3(opts) {
    var bands = (opts && Array.isArray(opts.bands)) ? opts.bands : [];
    var bytes = new Uint8Array(PRESET_BYTES);
    var view = new DataView(bytes.buffer);
    view.setUint8(0, 0x46); // "FQ3p"
    view.setUint8(1, 0x51);
    view.setUint8(2, 0x33);
    view.setUint8(3, 0x70);
    view.setInt32(4, PRESET_VERSION, true);
    view.setInt32(8, PARAM_COUNT, true);
    for (var slot = 0; slot < NBANDS; slot++) {
      var values = slotValues(bands[slot]);
      for (var k = 0; k < SLOT_VALUES; k++) {
        view.setFloat32(HEADER_BYTES + slot * SLOT_BYTES + k * 4, values[k], true);
      }
    }
    for (var j = 0; j < GLOBALS.length; j++) {
      var v = (j === AUTO_GAIN_INDEX && opts && opts.autoGain) ? 1 : GLOBALS[j];
      view.setFloat32(BANDS_END + j * 4, v, true);
    }
    return bytes;
  }

  function viewOf(bytes) {
    if (typeof ArrayBuffer !== 'undefined' && bytes instanceof ArrayBuffer) return new DataView(bytes);
    if (bytes && ArrayBuffer.isView(bytes)) return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    return null;
  }

  // To a whole number, halves up; anything that is not a finite number comes back as it is.
  function roundHalfUp(v) {
    if (typeof v !== 'number' || !isFinite(v)) return v;
    return Math.floor(v + 0.5);
  }

  // Reads what the writer writes; the magic, version and count are reported, never checked.
  function decodeProQ3(bytes) {
    var view = viewOf(bytes);
    if (!view) return { ok: false, error: 'That is not a preset file.' };
    if (view.byteLength < BANDS_END) return { ok: false, error: 'That preset file is too short to hold its bands.' };
    var fxID = String.fromCharCode(view.getUint8(0), view.getUint8(1), view.getUint8(2), view.getUint8(3));
    var out = {
      fxID: fxID,
      version: view.getInt32(4, true),
      numParams: view.getInt32(8, true),
      bands: [],
      ok: true
    };
    for (var slot = 0; slot < NBANDS; slot++) {
      var base = HEADER_BYTES + slot * SLOT_BYTES;
      var v = [];
      for (var k = 0; k < SLOT_VALUES; k++) v.push(view.getFloat32(base + k * 4, true));
      out.bands.push({
        enabled: Math.round(v[0]) !== 0,
        bypass: v[1] === 0 || v[1] !== v[1],
        freqHz: Math.pow(2, v[2]),
        gainDb: v[3],
        q: qDecode(v[7]),
        type: nameOf(TYPE, roundHalfUp(v[8]), 'bell'),
        slope: v[9],
        stereo: nameOf(PLACE, roundHalfUp(v[10]), 'stereo')
      });
    }
    return out;
  }

  return {
    buildProQ3: buildProQ3,
    decodeProQ3: decodeProQ3,
    correctionBands: correctionBands,
    tonalBands: tonalBands,
    capBands: capBands,
    preferCuts: preferCuts,
    qEncode: qEncode,
    qDecode: qDecode,
    TYPE: TYPE,
    PLACE: PLACE,
    NBANDS: NBANDS
  };
})();

// Summed bell response of a band list, the weighted loss against targets, the joint
// coordinate-descent fit of band gains, and fit targets built from measured room modes.
// Pure: no page, no audio, no storage. Reads OstrelBiquad. Publishes OstrelEqFit.
var OstrelEqFit = (function (Biquad) {
  'use strict';

  var DEFAULT_RATE = 48000;
  var DEFAULT_GAIN_PENALTY = 0.002;
  var DEFAULT_STEPS = [2, 1, 0.5, 0.25, 0.1];
  var MAX_PASSES = 12;
  // Loss improvements at or below this are rounding noise, not a better fit.
  var EPSILON = 0.000000001;
  var MIDPOINT_WEIGHT = 0.8;
  var EDGE_WEIGHT = 0.45;

  // "v or d": d when v is missing, 0 or not a number.
  function orNum(v, d) {
    return (typeof v === 'number' && v === v && v !== 0) ? v : d;
  }

  // Option value, or its default when absent or null.
  function opt(o, key, d) {
    var v = o ? o[key] : undefined;
    return (v === undefined || v === null) ? d : v;
  }

  function present(v) {
    return v !== undefined && v !== null;
  }

  function textOr(v, d) {
    return (v === undefined || v === null || v === '') ? d : v;
  }

  function appliesTo(band, channel) {
    var side = textOr(band.stereo, 'stereo');
    return side === 'stereo' || side === channel;
  }

  function isBell(band) {
    return textOr(band.type, 'bell') === 'bell';
  }

  // The bells acting on one channel, designed once, in list order.
  function channelSections(bands, channel, fs) {
    var out = [];
    if (!bands) return out;
    for (var i = 0; i < bands.length; i++) {
      var b = bands[i];
      if (!appliesTo(b, channel) || !isBell(b)) continue;
      out.push(Biquad.designPeak(b.freqHz, fs, orNum(b.q, 1), orNum(b.gainDb, 0)));
    }
    return out;
  }

  // Summed in list order from 0, exactly as responseDb does, so a loss built on cached
  // sections is bit-identical to one built on responseDb.
  function sumAt(sections, f, fs) {
    var sum = 0;
    for (var i = 0; i < sections.length; i++) sum += Biquad.magnitudeDb(sections[i], f, fs);
    return sum;
  }

  function responseDb(bands, freqHz, channel, sampleRate) {
    var fs = orNum(sampleRate, DEFAULT_RATE);
    return sumAt(channelSections(bands, channel, fs), freqHz, fs);
  }

  // responseDb at many frequencies, with the sections designed once instead of at every point;
  // each value is the same sum, in the same order, as responseDb gives.
  function responseCurveDb(bands, freqsHz, channel, sampleRate) {
    var fs = orNum(sampleRate, DEFAULT_RATE);
    var sections = channelSections(bands, channel, fs);
    var out = new Array(freqsHz.length);
    for (var i = 0; i < freqsHz.length; i++) out[i] = sumAt(sections, freqsHz[i], fs);
    return out;
  }

  function targetLoss(bands, targets, opts) {
    var fs = orNum(opts ? opts.sampleRate : undefined, DEFAULT_RATE);
    var penalty = opt(opts, 'gainPenalty', DEFAULT_GAIN_PENALTY);
    var left = channelSections(bands, 'left', fs);
    var right = channelSections(bands, 'right', fs);
    var loss = 0;
    var list = targets || [];
    for (var i = 0; i < list.length; i++) {
      var t = list[i];
      var w = present(t.weight) ? t.weight : 1;
      var e;
      if (present(t.gainDbL)) {
        e = sumAt(left, t.freqHz, fs) - t.gainDbL;
        loss += w * e * e;
      }
      if (present(t.gainDbR)) {
        e = sumAt(right, t.freqHz, fs) - t.gainDbR;
        loss += w * e * e;
      }
    }
    var all = bands || [];
    for (var j = 0; j < all.length; j++) {
      var g = orNum(all[j].gainDb, 0);
      loss += penalty * g * g;
    }
    return loss;
  }

  // Nearest value with two decimals, decided on the exact stored double (toFixed works on
  // the exact binary value); an exact half goes away from zero. Anything that is not a finite
  // number comes back as it is, so a band without a Q keeps it missing.
  function round2(v) {
    if (typeof v !== 'number' || !isFinite(v)) return v;
    var r = Number(v.toFixed(2));
    return r === 0 ? 0 : r;
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : (v > hi ? hi : v);
  }

  function signOf(v) {
    if (typeof v !== 'number' || !(v === v)) return 0;
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
  }

  // The loss of targetLoss, kept up to date band by band. Each band's magnitude at each target
  // is cached per channel and only the band whose gain moved is designed again; the sums are
  // still formed target by target in band order from 0, so every loss is bit-identical to
  // targetLoss of the same list while a visit costs one band's work instead of the whole list's.
  function lossModel(bands, targets, opts) {
    var fs = orNum(opts ? opts.sampleRate : undefined, DEFAULT_RATE);
    var penalty = opt(opts, 'gainPenalty', DEFAULT_GAIN_PENALTY);
    var rows = { left: [], right: [] };

    function design(k) {
      var b = bands[k];
      var bell = isBell(b);
      var coef = bell ? Biquad.designPeak(b.freqHz, fs, orNum(b.q, 1), orNum(b.gainDb, 0)) : null;
      var sides = ['left', 'right'];
      for (var s = 0; s < 2; s++) {
        var side = sides[s];
        if (!bell || !appliesTo(b, side)) {
          rows[side][k] = null;
          continue;
        }
        var row = [];
        for (var i = 0; i < targets.length; i++) row.push(Biquad.magnitudeDb(coef, targets[i].freqHz, fs));
        rows[side][k] = row;
      }
    }

    function sumAt(side, i) {
      var sum = 0;
      var list = rows[side];
      for (var k = 0; k < list.length; k++) {
        if (list[k]) sum += list[k][i];
      }
      return sum;
    }

    function loss() {
      var total = 0;
      for (var i = 0; i < targets.length; i++) {
        var t = targets[i];
        var w = present(t.weight) ? t.weight : 1;
        var e;
        if (present(t.gainDbL)) {
          e = sumAt('left', i) - t.gainDbL;
          total += w * e * e;
        }
        if (present(t.gainDbR)) {
          e = sumAt('right', i) - t.gainDbR;
          total += w * e * e;
        }
      }
      for (var j = 0; j < bands.length; j++) {
        var g = orNum(bands[j].gainDb, 0);
        total += penalty * g * g;
      }
      return total;
    }

    for (var k = 0; k < bands.length; k++) design(k);
    return {
      loss: loss,
      setGain: function (k, g) {
        bands[k].gainDb = g;
        design(k);
      }
    };
  }

  function fitBandGains(inputBands, targets, opts) {
    var input = inputBands || [];
    var bands = [];
    for (var i = 0; i < input.length; i++) {
      var s = input[i];
      bands.push({
        freqHz: s.freqHz,
        gainDb: s.gainDb,
        q: s.q,
        type: textOr(s.type, 'bell'),
        stereo: textOr(s.stereo, 'stereo')
      });
    }
    if (bands.length === 0 || !targets || targets.length === 0) return bands;

    var maxCut = opt(opts, 'maxCutDb', 30);
    var maxBoost = opt(opts, 'maxBoostDb', 6);
    var minMove = opt(opts, 'minMoveDb', 0.5);
    var steps = opts ? opts.steps : undefined;
    if (steps === undefined || steps === null || steps === 0) steps = DEFAULT_STEPS;
    var model = lossModel(bands, targets, opts);

    for (var si = 0; si < steps.length; si++) {
      var step = steps[si];
      for (var pass = 0; pass < MAX_PASSES; pass++) {
        var moved = false;
        for (var k = 0; k < bands.length; k++) {
          // The sign handed in decides the bounds, so a cut stays a cut and a boost a boost
          // however the other bands move.
          var sign = signOf(input[k].gainDb);
          var lo = sign < 0 ? -maxCut : 0;
          var hi = sign > 0 ? maxBoost : 0;
          var start = bands[k].gainDb;
          var best = start;
          var bestLoss = model.loss();
          var candidates = [start - step, start + step];
          for (var c = 0; c < 2; c++) {
            var cand = clamp(candidates[c], lo, hi);
            model.setGain(k, cand);
            var loss = model.loss();
            if (loss + EPSILON < bestLoss) {
              best = cand;
              bestLoss = loss;
            }
          }
          model.setGain(k, best);
          if (Math.abs(best - start) > EPSILON) moved = true;
        }
        if (!moved) break;
      }
    }

    var out = [];
    for (var m = 0; m < bands.length; m++) {
      var b = bands[m];
      if (Math.abs(b.gainDb) < minMove) continue;
      b.gainDb = round2(b.gainDb);
      b.q = round2(b.q);
      out.push(b);
    }
    return out;
  }

  // Stable by frequency whatever the engine's own sort guarantees.
  function sortByFreq(list) {
    var tagged = list.map(function (item, i) { return { item: item, i: i }; });
    tagged.sort(function (a, b) {
      if (a.item.freqHz < b.item.freqHz) return -1;
      if (a.item.freqHz > b.item.freqHz) return 1;
      return a.i - b.i;
    });
    return tagged.map(function (t) { return t.item; });
  }

  // A comparison with an absent value must be false, which null (read as 0) would break.
  function numOrNaN(v) {
    return typeof v === 'number' ? v : NaN;
  }

  function targetsFromMeasurements(measurements, opts) {
    var strength = opt(opts, 'strength', 1);
    var maxCut = opt(opts, 'maxCutDb', 30);
    var maxBoost = (opts && opts.allowBoosts === true) ? opt(opts, 'maxBoostDb', 6) : 0;
    var maxMidOct = opt(opts, 'maxMidpointOct', 0.5);

    // The room's boost becomes a cut of the same size, scaled by the strength.
    function desired(m, side) {
      var own = side === 'left' ? m.boostDbL : m.boostDbR;
      var boost = present(own) ? own : orNum(m.boostDb, 0);
      var v = clamp(-boost * strength, -maxCut, maxBoost);
      return v === 0 ? 0 : v;
    }

    var sorted = sortByFreq(measurements || []);
    var centres = [];
    var guards = [];
    var edges = [];
    var i;

    for (i = 0; i < sorted.length; i++) {
      var m = sorted[i];
      centres.push({ freqHz: m.freqHz, gainDbL: desired(m, 'left'), gainDbR: desired(m, 'right'), weight: 1 });
    }

    // Guards hold the space between two close modes, so the fit cannot match both centres
    // by digging a hole between them.
    for (i = 0; i + 1 < sorted.length; i++) {
      var a = sorted[i], b = sorted[i + 1];
      if (Math.log2(b.freqHz / a.freqHz) <= maxMidOct) {
        guards.push({
          freqHz: Math.sqrt(a.freqHz * b.freqHz),
          gainDbL: (desired(a, 'left') + desired(b, 'left')) / 2,
          gainDbR: (desired(a, 'right') + desired(b, 'right')) / 2,
          weight: MIDPOINT_WEIGHT
        });
      }
    }

    // Half-gain edges shape the flanks of a region; where two regions overlap only their
    // outer edges remain.
    for (i = 0; i < sorted.length; i++) {
      var cur = sorted[i];
      var prev = i > 0 ? sorted[i - 1] : null;
      var next = i + 1 < sorted.length ? sorted[i + 1] : null;
      var low = numOrNaN(cur.lowHz), high = numOrNaN(cur.highHz), f = numOrNaN(cur.freqHz);
      var lowCovered = !!prev && numOrNaN(prev.highHz) > 0 && numOrNaN(prev.highHz) >= low;
      var highCovered = !!next && numOrNaN(next.lowHz) > 0 && numOrNaN(next.lowHz) <= high;
      var halfL = desired(cur, 'left') / 2, halfR = desired(cur, 'right') / 2;
      if (low > 0 && low < f && !lowCovered) {
        edges.push({ freqHz: cur.lowHz, gainDbL: halfL, gainDbR: halfR, weight: EDGE_WEIGHT });
      }
      if (high > f && !highCovered) {
        edges.push({ freqHz: cur.highHz, gainDbL: halfL, gainDbR: halfR, weight: EDGE_WEIGHT });
      }
    }

    return sortByFreq(centres.concat(guards, edges));
  }

  return {
    responseDb: responseDb,
    responseCurveDb: responseCurveDb,
    targetLoss: targetLoss,
    fitBandGains: fitBandGains,
    targetsFromMeasurements: targetsFromMeasurements
  };
})(window.OstrelBiquad);

// Ear-based inter-speaker arrival test: the search as a pure fold over the answer log, its
// progress counter, sample/time/distance conversions and the arrival result record.
// Pure: no page, no audio, no storage. Publishes OstrelArrival.
var OstrelArrival = (function () {
  'use strict';

  var DEFAULT_STEP = 10;
  var DEFAULT_MAX = 100;
  var DEFAULT_RATE = 48000;
  var SPEED_MPS = 343;
  var DEFAULT_RATES = [44100, 48000, 96000];

  function orDefault(v, d) {
    return (v === undefined || v === null || v === 0 || v !== v) ? d : v;
  }

  // The rounding helpers return anything that is not a finite number as it is, so a missing
  // value stays missing instead of turning into NaN, 0 or a string sum.
  function halfUp(v) {
    if (typeof v !== 'number' || !isFinite(v)) return v;
    return Math.floor(v + 0.5);
  }

  // Nearest value with the given decimals on the exact stored double; an exact half goes
  // away from zero (toFixed decides on the exact binary value).
  function roundAway(v, digits) {
    if (typeof v !== 'number' || !isFinite(v)) return v;
    var r = Number(v.toFixed(digits));
    return r === 0 ? 0 : r;
  }

  function answersOf(answers) {
    return Array.isArray(answers) ? answers : [];
  }

  function narrowStep(w) {
    var t = halfUp(w / 3);
    return t < 1 ? 1 : t;
  }

  // The whole search is recomputed from the log on every call, so going back one step is
  // just dropping the last answer.
  function fold(answers, opts) {
    var step = orDefault(opts ? opts.coarseStep : undefined, DEFAULT_STEP);
    var max = orDefault(opts ? opts.coarseMax : undefined, DEFAULT_MAX);
    var s = {
      step: step, max: max, phase: 'coarse', probe: step, side: null, lo: 0, hi: 0,
      done: false, channel: null, samples: 0, bypassed: false
    };
    var list = answersOf(answers);
    for (var i = 0; i < list.length && !s.done; i++) {
      var ans = list[i];
      if (s.phase === 'coarse') {
        if (ans === 'same') {
          if (s.probe >= max) {
            s.done = true;
            s.bypassed = true;
            s.channel = null;
            s.samples = 0;
          } else {
            s.probe += step;
          }
        } else {
          s.side = ans === 'a' ? 'left' : 'right';
          s.phase = 'narrow';
          s.lo = s.probe - step;
          s.hi = s.probe;
        }
      } else {
        var w = s.hi - s.lo;
        if (w <= 2) {
          s.done = true;
          s.channel = s.side;
          if (ans === 'a') s.samples = s.lo;
          else if (ans === 'b') s.samples = s.hi;
          else s.samples = w === 2 ? s.lo + 1 : s.lo;
        } else {
          var t = narrowStep(w);
          var ca = s.lo + t, cb = s.hi - t;
          if (ans === 'a') s.hi = cb;
          else if (ans === 'b') s.lo = ca;
          else { s.lo = ca; s.hi = cb; }
        }
      }
    }
    return s;
  }

  function pairFor(side, samples) {
    return side === 'left' ? { dL: samples, dR: 0 } : { dL: 0, dR: samples };
  }

  function searchState(answers, opts) {
    var s = fold(answers, opts);
    if (s.done) {
      return { done: true, delayChannel: s.channel, delaySamples: s.samples, bypassed: s.bypassed };
    }
    var round = answersOf(answers).length + 1;
    if (s.phase === 'coarse') {
      return {
        done: false, round: round, phase: 'coarse', probeSamples: s.probe, lo: 0, hi: s.max,
        trial: { a: { dL: s.probe, dR: 0 }, b: { dL: 0, dR: s.probe } }
      };
    }
    var w = s.hi - s.lo;
    var ca = s.lo, cb = s.hi;
    if (w > 2) {
      var t = narrowStep(w);
      ca = s.lo + t;
      cb = s.hi - t;
    }
    return {
      done: false, round: round, phase: 'narrow', side: s.side, lo: s.lo, hi: s.hi,
      cand: { a: ca, b: cb },
      trial: { a: pairFor(s.side, ca), b: pairFor(s.side, cb) }
    };
  }

  function narrowWorstCase(width) {
    var w = width, n = 0;
    while (w > 2) {
      w -= halfUp(w / 3);
      n++;
    }
    return n + 1;
  }

  // Each phase keeps a fixed denominator so the counter never recedes.
  function searchProgress(answers, opts) {
    var s = fold(answers, opts);
    if (s.done) return { done: true, phase: 'done', label: '', step: 0, total: 0, qualifier: '' };
    if (s.phase === 'coarse') {
      return {
        done: false, phase: 'coarse', label: 'Which speaker is early',
        step: Math.round(s.probe / s.step), total: Math.round(s.max / s.step), qualifier: 'up to'
      };
    }
    var list = answersOf(answers);
    var c = 0;
    while (c < list.length && list[c] === 'same') c++;
    c += 1;
    var total = narrowWorstCase(s.step);
    return {
      done: false, phase: 'narrow', label: 'Pinning the amount · ' + s.side,
      step: Math.min(list.length - c + 1, total), total: total, qualifier: 'about'
    };
  }

  function applyDelayPair(mono, dL, dR) {
    var l = dL || 0, r = dR || 0;
    var n = mono.length + Math.max(l, r);
    var left = new Float32Array(n), right = new Float32Array(n);
    left.set(mono, l);
    right.set(mono, r);
    return { left: left, right: right };
  }

  function speedOr(speedMps) {
    return (speedMps === undefined || speedMps === null) ? SPEED_MPS : speedMps;
  }

  function samplesToUs(n, sr) { return n / sr * 1000000; }
  function usToSamples(us, sr) { return halfUp(us / 1000000 * sr); }
  function usToMs(us) { return us / 1000; }
  function usToMm(us, speedMps) { return speedOr(speedMps) * us / 1000000 * 1000; }
  function mmToUs(mm, speedMps) { return mm / 1000 / speedOr(speedMps) * 1000000; }

  // The microsecond value is the rate-independent one; ms and mm are derived from the same
  // unrounded figure so that the three never disagree by a double rounding.
  function buildResult(o) {
    var opt = o || {};
    var sr = orDefault(opt.sampleRate, DEFAULT_RATE);
    var samples = opt.samples || 0;
    var us = samplesToUs(samples, sr);
    var verified = opt.verified;
    return {
      method: 'ear',
      delayChannel: samples !== 0 ? (opt.channel || null) : null,
      delaySamples: samples,
      sampleRate: sr,
      delayUs: roundAway(us, 2),
      delayMs: roundAway(us / 1000, 3),
      equivalentDistanceMm: roundAway(usToMm(us, opt.speedMps), 1),
      verified: (verified === undefined || verified === null) ? null : verified,
      applied: !!opt.applied,
      fineTuned: !!opt.fineTuned,
      at: opt.at || null
    };
  }

  function samplesAtRates(result, rates) {
    var us = (result && typeof result.delayUs === 'number') ? result.delayUs : 0;
    var list = Array.isArray(rates) ? rates : DEFAULT_RATES;
    var out = {};
    for (var i = 0; i < list.length; i++) out[list[i]] = usToSamples(us, list[i]);
    return out;
  }

  function describeResult(r) {
    if (!r) return 'not tested';
    if (r.verified === false) return 'inconclusive — no correction applied';
    if (!r.delayChannel || !r.delaySamples) return 'no offset — speakers already aligned';
    return 'delay ' + String(r.delayChannel).toUpperCase() + ' by ' + Number(r.delayMs).toFixed(2) + ' ms' +
      ' (' + r.delaySamples + ' smp @ ' + Math.round(r.sampleRate / 1000) + 'k · ≈ ' +
      halfUp(r.equivalentDistanceMm) + ' mm)';
  }

  return {
    searchState: searchState,
    searchProgress: searchProgress,
    narrowWorstCase: narrowWorstCase,
    applyDelayPair: applyDelayPair,
    samplesToUs: samplesToUs,
    usToSamples: usToSamples,
    usToMs: usToMs,
    usToMm: usToMm,
    mmToUs: mmToUs,
    buildResult: buildResult,
    samplesAtRates: samplesAtRates,
    describeResult: describeResult
  };
})();

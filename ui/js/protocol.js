// The measuring application's level scheme and listening-test constants, computed once while
// the page loads. The plug-in page reads only TONAL.minCorrectionHz.
// Pure: no page, no audio, no storage. Reads OstrelBiquad and OstrelIso226. Publishes OstrelProtocol.
var OstrelProtocol = (function (Biquad, Iso) {
  'use strict';

  var DESIGN_RATE = 48000;

  // Small 32-bit generator so that the listening-test trial orders repeat exactly.
  function seededRandom(seed) {
    var s = seed >>> 0;
    return function () {
      s = (Math.imul(s ^ (s >>> 15), s | 1) + 0x6D2B79F5) | 0;
      return (s >>> 0) % 100000 / 100000;
    };
  }

  function seededShuffle(arr, seed) {
    var out = Array.prototype.slice.call(arr || []);
    var next = seededRandom(seed);
    for (var i = out.length - 1; i >= 1; i--) {
      var j = Math.floor(next() * (i + 1));
      var tmp = out[i];
      out[i] = out[j];
      out[j] = tmp;
    }
    return out;
  }

  function maxOf(list, fn) {
    var m = -Infinity;
    for (var i = 0; i < list.length; i++) {
      var v = fn(list[i]);
      if (v > m) m = v;
    }
    return m;
  }

  var PHON = 80;
  var HEADROOM_CEIL = -3;
  var R1_FREQS = [40, 60, 100, 1000, 3000];
  var R1_OFFSETS = [-6, -3, 0, 3, 6];

  // The reference stimulus level: the loudest trial of the loudness-matching design (its
  // largest offset on its most bass-hungry frequency) must still peak under the ceiling.
  var REF_DBFS = HEADROOM_CEIL - maxOf(R1_OFFSETS, function (o) { return o; }) -
    maxOf(R1_FREQS, function (f) { return Iso.equalLoudnessGainDb(f, PHON, 1000); });

  function range(key, label, loHz, hiHz) {
    return { key: key, label: label, loHz: loHz, hiHz: hiHz };
  }

  function centerHz(r) {
    return Math.round(Math.sqrt(r.loHz * r.hiHz));
  }

  var SWEEP_DEPTH_OCT = 1 / 6;

  var TONAL = {
    ranges: [
      range('b20', '20–40 Hz', 20, 40),
      range('b40', '40–60 Hz', 40, 60),
      range('b60', '60–80 Hz', 60, 80),
      range('b80', '80–100 Hz', 80, 100),
      range('b100', '100–120 Hz', 100, 120),
      range('b120', '120–160 Hz', 120, 160),
      range('b160', '160–200 Hz', 160, 200),
      range('lowmid', 'low-mid', 200, 500),
      range('highmid', 'high-mid', 1500, 3000),
      range('high', 'high', 3000, 6000),
      range('air8k', '8 kHz', 6000, 10000),
      range('air12k', '12.5 kHz', 10000, 20000)
    ],
    refRange: { loHz: 500, hiHz: 1500 },
    fullRange: { loHz: 20, hiHz: 20000 },
    phon: PHON,
    abMs: 3000,
    // Ranges centred below this are shown but not corrected: the room's booms own them.
    minCorrectionHz: 500,
    trimDb: 6,
    level: REF_DBFS - 6,
    centerHz: centerHz,
    sweep: {
      centers: [63, 125, 250, 500, 1000, 2000, 4000, 8000, 12500],
      depthOct: SWEEP_DEPTH_OCT,
      rateHz: 5,
      abMs: 900,
      refRange: { loHz: 500, hiHz: 2000 },
      refLevel: REF_DBFS - 6,
      levelDb: function (f) {
        return REF_DBFS - 6 + Iso.listeningWarbleGainDb(f, SWEEP_DEPTH_OCT, PHON, 1000);
      },
      label: function (f) {
        if (f < 100) return 'sub';
        if (f < 315) return 'low';
        if (f < 1200) return 'mid';
        if (f < 5000) return 'presence';
        return 'air';
      },
      fmt: function (f) {
        return f >= 1000 ? (f / 1000) + ' kHz' : f + ' Hz';
      }
    }
  };

  var SWEEP_F0 = 30, SWEEP_F1 = 500, SWEEP_DUR = 60;
  var SWEEP = {
    f0: SWEEP_F0,
    f1: SWEEP_F1,
    durSec: SWEEP_DUR,
    peakDb: REF_DBFS + Iso.equalLoudnessGainDb(30, PHON, 1000),
    freqAtTime: function (t) { return SWEEP_F0 * Math.pow(SWEEP_F1 / SWEEP_F0, t / SWEEP_DUR); },
    timeAtFreq: function (f) { return SWEEP_DUR * Math.log(f / SWEEP_F0) / Math.log(SWEEP_F1 / SWEEP_F0); }
  };

  var ARRIVAL = {
    coarseStepSamples: 10,
    coarseMaxSamples: 100,
    noise: { loHz: 20, hiHz: 20000 },
    burstSec: 0.8,
    gapSec: 0.15,
    level: REF_DBFS,
    rimshotPeakDbfs: -3,
    demoOffsetUs: 1000,
    fineTune: { stepSamples: 1, maxSamples: 160 },
    speedOfSoundMps: 343
  };

  // Research designs of the measuring application. Nothing in the plug-in reads them.

  // R1 loudness matching: every offset three times per frequency, in a repeatable order.
  var R1_REPS = 3;
  var R1_REF_SEED = 226;
  function r1Trials() {
    var out = [];
    for (var fi = 0; fi < R1_FREQS.length; fi++) {
      var trials = [];
      for (var rep = 0; rep < R1_REPS; rep++) {
        for (var oi = 0; oi < R1_OFFSETS.length; oi++) {
          trials.push({ freqHz: R1_FREQS[fi], offsetDb: R1_OFFSETS[oi], rep: rep });
        }
      }
      out.push({ freqHz: R1_FREQS[fi], trials: seededShuffle(trials, R1_REF_SEED + fi) });
    }
    return out;
  }

  // Loudness ladder.
  var LADDER_FREQS = [40, 63, 100, 250, 1000, 4000, 8000];
  var LADDER_STEPS = [-9, -6, -3, 0, 3, 6, 9];
  var LADDER_TRIM = 3;
  function ladderToneLevelDb(f, offset, extraDb, trim) {
    var t = (trim === undefined || trim === null) ? LADDER_TRIM : trim;
    return REF_DBFS - t + Iso.equalLoudnessGainDb(f, PHON, 1000) + offset + (extraDb || 0);
  }

  // R4 sweep-and-tap: hidden bumps laid over the room sweep, each designed at the design rate.
  function bump(freqHz, gainDb, q) {
    return { freqHz: freqHz, gainDb: gainDb, q: q, coef: Biquad.designPeak(freqHz, DESIGN_RATE, q, gainDb) };
  }
  var R4 = {
    sweep: { f0: SWEEP_F0, f1: SWEEP_F1, durSec: SWEEP_DUR },
    designs: [
      { key: 'single', bumps: [bump(63, 6, 5)] },
      { key: 'pair', bumps: [bump(48, 6, 6), bump(112, 4, 5)] },
      { key: 'none', bumps: [] }
    ]
  };

  // R6 weighting comparison: three level methods behind blinded labels.
  var R6_LADDER = [-4, -2, 0, 2, 4];
  var R6_METHODS = ['iso226', 'aweight', 'kweight'];
  var R6_LABELS = ['A', 'B', 'C'];
  var R6_MAPPING = (function () {
    var shuffled = seededShuffle(R6_METHODS, 61672);
    var map = {};
    for (var i = 0; i < R6_LABELS.length; i++) map[R6_LABELS[i]] = shuffled[i];
    return map;
  })();

  // K-weighting pre-filter (high shelf then high-pass) at the design rate.
  var K_SECTIONS = [
    Biquad.designHighShelf(1681.974450955533, DESIGN_RATE, 0.7071752369554196, 3.999843853973347),
    Biquad.designHighpass(38.13547087602444, DESIGN_RATE, 0.5003270373238773)
  ];
  function kGain(f) {
    return Biquad.cascadeMagnitudeDb(K_SECTIONS, f, DESIGN_RATE);
  }

  function r6LevelDb(method, f) {
    if (method === 'iso226') return REF_DBFS + Iso.equalLoudnessGainDb(f, PHON, 1000);
    if (method === 'aweight') return REF_DBFS + Iso.aWeightGainDb(f, 1000);
    if (method === 'kweight') return REF_DBFS - (kGain(f) - kGain(1000));
    return REF_DBFS;
  }

  var R6_PAIRS = (function () {
    var pairs = [];
    for (var i = 0; i < R6_LABELS.length; i++) {
      for (var j = i + 1; j < R6_LABELS.length; j++) {
        for (var k = 0; k < R6_LADDER.length; k++) {
          pairs.push({ a: R6_LABELS[i], b: R6_LABELS[j], diffDb: R6_LADDER[k] });
        }
      }
    }
    return seededShuffle(pairs, 1770);
  })();

  // R3 inserted equaliser: three hidden bells the listener is asked to find.
  var R3_BELLS = [
    { freqHz: 80, gainDb: 4, q: 3 },
    { freqHz: 700, gainDb: -3, q: 2 },
    { freqHz: 5000, gainDb: 3, q: 1.5 }
  ];
  var R3_SECTIONS = R3_BELLS.map(function (b) {
    return Biquad.designPeak(b.freqHz, DESIGN_RATE, b.q, b.gainDb);
  });
  function r3EqMagAt(f) {
    return Biquad.cascadeMagnitudeDb(R3_SECTIONS, f, DESIGN_RATE);
  }

  return {
    seededShuffle: seededShuffle,
    PHON: PHON,
    HEADROOM_CEIL: HEADROOM_CEIL,
    REF_DBFS: REF_DBFS,
    TONAL: TONAL,
    SWEEP: SWEEP,
    ARRIVAL: ARRIVAL,
    R1_FREQS: R1_FREQS,
    R1_OFFSETS: R1_OFFSETS,
    R1_REPS: R1_REPS,
    R1_REF_SEED: R1_REF_SEED,
    r1Trials: r1Trials,
    LADDER_FREQS: LADDER_FREQS,
    LADDER_STEPS: LADDER_STEPS,
    LADDER_TRIM: LADDER_TRIM,
    ladderToneLevelDb: ladderToneLevelDb,
    R4: R4,
    R6_LADDER: R6_LADDER,
    R6_METHODS: R6_METHODS,
    R6_MAPPING: R6_MAPPING,
    R6_LABELS: R6_LABELS,
    r6LevelDb: r6LevelDb,
    kGain: kGain,
    R6_PAIRS: R6_PAIRS,
    r3EqMagAt: r3EqMagAt,
    R3_BELLS: R3_BELLS
  };
})(window.OstrelBiquad, window.OstrelIso226);

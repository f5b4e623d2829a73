// Equal-loudness contours (ISO 226:2003), A-weighting (IEC 61672), the listening curve that
// blends the two, warble averaging and the sweep pre-tilt table.
// Pure: no page, no audio, no storage. Publishes OstrelIso226.
var OstrelIso226 = (function () {
  'use strict';

  // ISO 226:2003 Table 1: frequency (Hz), exponent alpha_f, transfer magnitude L_U (dB),
  // threshold of hearing T_f (dB).
  var FREQS = [20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500,
               630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500];
  var ALPHA = [0.532, 0.506, 0.48, 0.455, 0.432, 0.409, 0.387, 0.367, 0.349, 0.33, 0.315,
               0.301, 0.288, 0.276, 0.267, 0.259, 0.253, 0.25, 0.246, 0.244, 0.243, 0.243,
               0.243, 0.242, 0.242, 0.245, 0.254, 0.271, 0.301];
  var LU = [-31.6, -27.2, -23.0, -19.1, -15.9, -13.0, -10.3, -8.1, -6.2, -4.5, -3.1, -2.0,
            -1.1, -0.4, 0.0, 0.3, 0.5, 0.0, -2.7, -4.1, -1.0, 1.7, 2.5, 1.2, -2.1, -7.1,
            -11.2, -10.7, -3.1];
  var TF = [78.5, 68.7, 59.5, 51.1, 44.0, 37.5, 31.5, 26.5, 22.1, 17.9, 14.4, 11.4, 8.6,
            6.2, 4.4, 3.0, 2.2, 2.4, 3.5, 1.7, -1.3, -4.2, -6.0, -5.4, -1.5, 6.0, 12.6,
            13.9, 12.3];

  var REF_HZ = 1000;
  var HF_ANCHOR_HZ = 4000;
  var DEFAULT_TILT_POINTS = 128;
  var WARBLE_POINTS = 128;

  function refOr(refHz) {
    return (refHz === undefined || refHz === null) ? REF_HZ : refHz;
  }

  // Linear in ln f between neighbouring rows; the end rows hold outside the table.
  // Written as v0·(1 - t) + v1·t so that a table frequency gives its own row exactly.
  function interp(values, f) {
    var last = FREQS.length - 1;
    if (f <= FREQS[0]) return values[0];
    if (f >= FREQS[last]) return values[last];
    var i = 1;
    while (FREQS[i] < f) i++;
    var t = (Math.log(f) - Math.log(FREQS[i - 1])) / (Math.log(FREQS[i]) - Math.log(FREQS[i - 1]));
    return values[i - 1] * (1 - t) + values[i] * t;
  }

  function splForPhon(f, phon) {
    var af = interp(ALPHA, f);
    var lu = interp(LU, f);
    var tf = interp(TF, f);
    var A = 0.00447 * (Math.pow(10, 0.025 * phon) - 1.15) +
            Math.pow(0.4 * Math.pow(10, (tf + lu) / 10 - 9), af);
    return (10 / af) * Math.log10(A) - lu + 94;
  }

  function equalLoudnessGainDb(f, phon, refHz) {
    return splForPhon(f, phon) - splForPhon(refOr(refHz), phon);
  }

  // Time average of a tone warbling ±depthOct octaves around fc.
  function warbleMean(gainAt, fc, depthOct) {
    if (!depthOct) return gainAt(fc);
    var sum = 0;
    for (var i = 0; i < WARBLE_POINTS; i++) {
      sum += gainAt(fc * Math.pow(2, depthOct * Math.sin(2 * Math.PI * i / WARBLE_POINTS)));
    }
    return sum / WARBLE_POINTS;
  }

  function warbleGainDb(fc, depthOct, phon, refHz) {
    return warbleMean(function (f) { return equalLoudnessGainDb(f, phon, refHz); }, fc, depthOct);
  }

  function aWeightDb(f) {
    var f2 = f * f;
    var num = 12194 * 12194 * f2 * f2;
    var den = (f2 + 20.6 * 20.6) *
              Math.sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
              (f2 + 12194 * 12194);
    return 20 * Math.log10(num / den) + 2.00;
  }

  function aWeightGainDb(f, refHz) {
    return -(aWeightDb(f) - aWeightDb(refOr(refHz)));
  }

  // The ISO curve alone asks for far too much treble for a two-speaker room, so above 1 kHz
  // the curve blends into the A-weighting one and above 4 kHz it holds its 4 kHz value.
  function listeningAt1k(f, phon) {
    var g = f > HF_ANCHOR_HZ ? HF_ANCHOR_HZ : f;
    var t = Math.log(g / REF_HZ) / Math.log(4);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    t = t * t * (3 - 2 * t);
    return equalLoudnessGainDb(g, phon, REF_HZ) * (1 - t) + aWeightGainDb(g, REF_HZ) * t;
  }

  function listeningGainDb(f, phon, refHz) {
    return listeningAt1k(f, phon) - listeningAt1k(refOr(refHz), phon);
  }

  function listeningWarbleGainDb(fc, depthOct, phon, refHz) {
    return warbleMean(function (f) { return listeningGainDb(f, phon, refHz); }, fc, depthOct);
  }

  // Shifted so that the loudest-needed point sits at 0 dB: the table only ever attenuates.
  function sweepTiltTable(f0, f1, phon, n) {
    var count = (n === undefined || n === null) ? DEFAULT_TILT_POINTS : n;
    var lf0 = Math.log(f0), lf1 = Math.log(f1);
    var freqs = [], raw = [], gains = [];
    var peak = -Infinity;
    var i;
    for (i = 0; i < count; i++) {
      var f = Math.exp(lf0 + (lf1 - lf0) * i / (count - 1));
      var g = equalLoudnessGainDb(f, phon);
      freqs.push(f);
      raw.push(g);
      if (g > peak) peak = g;
    }
    for (i = 0; i < count; i++) gains.push(raw[i] - peak);
    return { freqs: freqs, gainsDb: gains, phon: phon };
  }

  function tiltGainAt(table, f) {
    var fr = table.freqs, g = table.gainsDb;
    var last = fr.length - 1;
    if (f <= fr[0]) return g[0];
    if (f >= fr[last]) return g[last];
    var i = 1;
    while (fr[i] < f) i++;
    var t = (Math.log(f) - Math.log(fr[i - 1])) / (Math.log(fr[i]) - Math.log(fr[i - 1]));
    return g[i - 1] * (1 - t) + g[i] * t;
  }

  return {
    frequencies: FREQS.slice(),
    splForPhon: splForPhon,
    equalLoudnessGainDb: equalLoudnessGainDb,
    warbleGainDb: warbleGainDb,
    HF_ANCHOR_HZ: HF_ANCHOR_HZ,
    aWeightDb: aWeightDb,
    aWeightGainDb: aWeightGainDb,
    listeningGainDb: listeningGainDb,
    listeningWarbleGainDb: listeningWarbleGainDb,
    sweepTiltTable: sweepTiltTable,
    tiltGainAt: tiltGainAt
  };
})();

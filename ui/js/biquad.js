// Biquad maths for the page: coefficient designers after the RBJ Audio EQ Cookbook,
// the analytic magnitude of one section or a cascade, and a small Direct Form I filter.
// Pure: no page, no audio, no storage. Publishes OstrelBiquad.
var OstrelBiquad = (function () {
  'use strict';

  // Every designer returns a fresh record normalised so that a0 is 1. Nothing is clamped:
  // callers that need limits apply their own before designing.
  function normalise(b0, b1, b2, a0, a1, a2) {
    return { b0: b0 / a0, b1: b1 / a0, b2: b2 / a0, a1: a1 / a0, a2: a2 / a0 };
  }

  function designPeak(f0, Fs, Q, gainDb) {
    var A = Math.pow(10, gainDb / 40);
    var w0 = 2 * Math.PI * f0 / Fs;
    var cosw = Math.cos(w0);
    var alpha = Math.sin(w0) / (2 * Q);
    return normalise(1 + alpha * A, -2 * cosw, 1 - alpha * A,
                     1 + alpha / A, -2 * cosw, 1 - alpha / A);
  }

  // Shelves take their alpha from Q rather than from a shelf slope, so the shelf term is
  // 2·sqrt(A)·alpha and a shelf's Q means the same as a bell's.
  function designLowShelf(f0, Fs, Q, gainDb) {
    var A = Math.pow(10, gainDb / 40);
    var w0 = 2 * Math.PI * f0 / Fs;
    var cosw = Math.cos(w0);
    var alpha = Math.sin(w0) / (2 * Q);
    var s = 2 * Math.sqrt(A) * alpha;
    return normalise(A * ((A + 1) - (A - 1) * cosw + s),
                     2 * A * ((A - 1) - (A + 1) * cosw),
                     A * ((A + 1) - (A - 1) * cosw - s),
                     (A + 1) + (A - 1) * cosw + s,
                     -2 * ((A - 1) + (A + 1) * cosw),
                     (A + 1) + (A - 1) * cosw - s);
  }

  function designHighShelf(f0, Fs, Q, gainDb) {
    var A = Math.pow(10, gainDb / 40);
    var w0 = 2 * Math.PI * f0 / Fs;
    var cosw = Math.cos(w0);
    var alpha = Math.sin(w0) / (2 * Q);
    var s = 2 * Math.sqrt(A) * alpha;
    return normalise(A * ((A + 1) + (A - 1) * cosw + s),
                     -2 * A * ((A - 1) + (A + 1) * cosw),
                     A * ((A + 1) + (A - 1) * cosw - s),
                     (A + 1) - (A - 1) * cosw + s,
                     2 * ((A - 1) - (A + 1) * cosw),
                     (A + 1) - (A - 1) * cosw - s);
  }

  function designLowpass(f0, Fs, Q) {
    var w0 = 2 * Math.PI * f0 / Fs;
    var cosw = Math.cos(w0);
    var alpha = Math.sin(w0) / (2 * Q);
    return normalise((1 - cosw) / 2, 1 - cosw, (1 - cosw) / 2,
                     1 + alpha, -2 * cosw, 1 - alpha);
  }

  function designHighpass(f0, Fs, Q) {
    var w0 = 2 * Math.PI * f0 / Fs;
    var cosw = Math.cos(w0);
    var alpha = Math.sin(w0) / (2 * Q);
    return normalise((1 + cosw) / 2, -(1 + cosw), (1 + cosw) / 2,
                     1 + alpha, -2 * cosw, 1 - alpha);
  }

  // Constant 0 dB peak gain form.
  function designBandpass(f0, Fs, Q) {
    var w0 = 2 * Math.PI * f0 / Fs;
    var cosw = Math.cos(w0);
    var alpha = Math.sin(w0) / (2 * Q);
    return normalise(alpha, 0, -alpha, 1 + alpha, -2 * cosw, 1 - alpha);
  }

  // Evaluated directly on the unit circle, term by term, with no algebraic shortcut, so the
  // page's curves match what the coefficients really do (a 0 dB bell gives exactly 0).
  function magnitudeDb(c, f, Fs) {
    var w = 2 * Math.PI * f / Fs;
    var cw = Math.cos(w), sw = Math.sin(w), c2w = Math.cos(2 * w), s2w = Math.sin(2 * w);
    var nr = c.b0 + c.b1 * cw + c.b2 * c2w;
    var ni = -(c.b1 * sw + c.b2 * s2w);
    var dr = 1 + c.a1 * cw + c.a2 * c2w;
    var di = -(c.a1 * sw + c.a2 * s2w);
    return 10 * Math.log10((nr * nr + ni * ni) / (dr * dr + di * di));
  }

  function cascadeMagnitudeDb(list, f, Fs) {
    var sum = 0;
    if (!list) return sum;
    for (var i = 0; i < list.length; i++) sum += magnitudeDb(list[i], f, Fs);
    return sum;
  }

  // Direct Form I. The record is held by reference: changing it retunes the filter.
  function BiquadFilter(coef) {
    if (!(this instanceof BiquadFilter)) return new BiquadFilter(coef);
    this.set(coef);
    this.reset();
  }

  BiquadFilter.prototype.set = function (coef) {
    this.coef = coef;
    return this;
  };

  BiquadFilter.prototype.reset = function () {
    this.x1 = 0;
    this.x2 = 0;
    this.y1 = 0;
    this.y2 = 0;
    return this;
  };

  BiquadFilter.prototype.processSample = function (x) {
    var c = this.coef;
    var y = c.b0 * x + c.b1 * this.x1 + c.b2 * this.x2 - c.a1 * this.y1 - c.a2 * this.y2;
    this.x2 = this.x1;
    this.x1 = x;
    this.y2 = this.y1;
    this.y1 = y;
    return y;
  };

  // The state keeps y at full precision even when buf is a Float32Array that rounds
  // what is stored into it.
  BiquadFilter.prototype.processBuffer = function (buf) {
    for (var i = 0; i < buf.length; i++) buf[i] = this.processSample(buf[i]);
    return buf;
  };

  return {
    designPeak: designPeak,
    designLowShelf: designLowShelf,
    designHighShelf: designHighShelf,
    designLowpass: designLowpass,
    designHighpass: designHighpass,
    designBandpass: designBandpass,
    magnitudeDb: magnitudeDb,
    cascadeMagnitudeDb: cascadeMagnitudeDb,
    BiquadFilter: BiquadFilter
  };
})();

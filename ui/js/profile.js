// The room profile model: reads a measured room, builds its correction with the joint gain fit,
// and keeps the page state the console edits and sends to the native side, with the guard that
// every state passes before it leaves the page. Pure: no page elements, no audio, no storage.
var OstrelProfile = (function () {
  'use strict';

  var FIT = typeof OstrelEqFit !== 'undefined' ? OstrelEqFit : null;
  var FFP = typeof OstrelFFP !== 'undefined' ? OstrelFFP : null;
  var PROTOCOL = typeof OstrelProtocol !== 'undefined' ? OstrelProtocol : null;

  var STATE_VERSION = 1;
  var MAX_BANDS = 24;
  var DEFAULT_Q = 3.5;
  // Frozen: the guard clamps by these very objects, so a script that could change them would
  // change what the guard lets through.
  var PHASE_MODES = Object.freeze(['minimum', 'linear']);
  var FIR_QUALITIES = Object.freeze(['low', 'medium', 'high']);
  var FIR_TAPS = { low: 4096, medium: 16384, high: 65536 };
  var LIMITS = Object.freeze({
    correctionPct: Object.freeze({ min: 0, max: 100, step: 1, def: 65 }),
    delayMs: Object.freeze({ min: 0, max: 20, step: 0.001, def: 0 }),
    outputDb: Object.freeze({ min: -24, max: 12, step: 0.1, def: 0 }),
    gainDb: Object.freeze({ min: -30, max: 12 }),
    q: Object.freeze({ min: 0.1, max: 24 }),
    freqHz: Object.freeze({ min: 10, max: 24000 })
  });
  // Tonal ranges centred below this are left to the booms, which own the low end.
  var MIN_CORRECTION_HZ = (PROTOCOL && PROTOCOL.TONAL && PROTOCOL.TONAL.minCorrectionHz) || 500;
  var DIP_MAX_BOOST_DB = 3;
  var PROFILE_NAME_MAX = 120;
  var PROFILE_AT_MAX = 40;
  var DEFAULT_PCT = LIMITS.correctionPct.def;
  var DEFAULT_SAVED_STRENGTH = 0.65;
  var DEFAULT_RATE = 48000;

  var hasOwn = Object.prototype.hasOwnProperty;

  var MSG_NOT_JSON = 'That file is not valid JSON.';
  var MSG_NOT_PROFILE = 'That file does not contain a room profile.';
  var MSG_NO_MEASUREMENTS = 'No measurements in this profile — nothing was measured, or it is not a Velmora export.';
  var WARN_FLAT = 'This room measured flat enough that the fit produced no filters.';
  var WARN_NOT_APPLIED = 'The stereo-focus test ran but was not applied, so both delays start at zero.';

  // ---- small rules shared by the reader and the guard ----------------------------------------

  function isObject(v) {
    return v !== null && typeof v === 'object';
  }

  function isPresent(v) {
    return v !== undefined && v !== null;
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : (v > hi ? hi : v);
  }

  // A finite number, or 0 for anything else: how the builder reads measured values.
  function num0(v) {
    return (typeof v === 'number' && isFinite(v)) ? v : 0;
  }

  // Text of a JSON value as String() would give it for plain data, but without calling anything
  // the value carries: a parsed object may hold its own "toString" or "valueOf" key, and lists
  // may nest deeper than the stack. Lists are joined with commas, walked with a stack of their
  // own; a list met again inside itself reads as empty text, as Array.prototype.join does.
  function textOf(v) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number') return String(v);
    if (typeof v === 'boolean') return v ? 'true' : 'false';
    if (v === undefined || v === null) return '';
    if (!Array.isArray(v)) return Object.prototype.toString.call(v);
    var out = '';
    var open = new Set([v]);
    var stack = [{ list: v, i: 0 }];
    while (stack.length) {
      var top = stack[stack.length - 1];
      if (top.i >= top.list.length) {
        open.delete(stack.pop().list);
        continue;
      }
      if (top.i > 0) out += ',';
      var e = top.list[top.i++];
      if (Array.isArray(e)) {
        if (!open.has(e)) {
          stack.push({ list: e, i: 0 });
          open.add(e);
        }
      } else if (e !== undefined && e !== null) {
        out += textOf(e);
      }
    }
    return out;
  }

  // The guard's number conversion: null, false and blank text are a deliberate 0, while a
  // missing value or one that carries no number at all takes the fallback.
  function toNumber(v, fallback) {
    var n;
    if (v === undefined) return fallback;
    if (v === null) return 0;
    switch (typeof v) {
      case 'number': n = v; break;
      case 'boolean': n = v ? 1 : 0; break;
      case 'string': n = Number(v); break;
      default:
        if (!Array.isArray(v)) return fallback;
        n = Number(textOf(v));
    }
    return isFinite(n) ? n : fallback;
  }

  // The rounding helpers return anything that is not a finite number as it is, so a missing
  // value stays missing instead of turning into NaN, 0 or a string sum.

  // The page state rounds halves up, exactly as written here.
  function roundUp2(v) {
    if (typeof v !== 'number' || !isFinite(v)) return v;
    return Math.floor(v * 100 + 0.5) / 100;
  }

  // The builder rounds the exact stored value with halves away from zero; toFixed does exactly
  // that, where scaling by 100 first would round the product.
  function roundAway(v, digits) {
    if (typeof v !== 'number' || !isFinite(v)) return v;
    var r = Number(v.toFixed(digits));
    return r === 0 ? 0 : r;
  }

  function wholeHalfUp(v) {
    if (typeof v !== 'number' || !isFinite(v)) return v;
    return Math.floor(v + 0.5);
  }

  function optionOr(opts, key, def) {
    var v = opts ? opts[key] : undefined;
    return isPresent(v) ? v : def;
  }

  // ---- room profile reader and correction builder --------------------------------------------

  // The builder's models come from earlier page scripts. A page that lost one of them is a
  // wiring fault, which must surface as an error rather than read as a file that holds no room.
  function requireModels() {
    var fitOk = FIT && typeof FIT.targetsFromMeasurements === 'function' && typeof FIT.fitBandGains === 'function';
    var ffpOk = FFP && typeof FFP.correctionBands === 'function' && typeof FFP.tonalBands === 'function' &&
      typeof FFP.capBands === 'function';
    if (!fitOk || !ffpOk) {
      throw new Error('profile.js needs eq-fit.js (OstrelEqFit) and fabfilter-ffp.js (OstrelFFP) loaded before it');
    }
  }

  // Entries without a usable frequency would reach the fit as not-a-number and stall it, and a
  // null entry would end the reading; both are skipped.
  function isMeasured(e) {
    return isObject(e) && typeof e.freqHz === 'number' && isFinite(e.freqHz) && e.freqHz > 0;
  }

  function measuredOnly(list) {
    return Array.isArray(list) ? list.filter(isMeasured) : [];
  }

  function pickList(s, m, key, mapKey) {
    var top = s[key];
    if (Array.isArray(top) && top.length > 0) return measuredOnly(top);
    return measuredOnly(m[mapKey]);
  }

  function measurementsOf(s) {
    var m = isPresent(s.map) ? s.map : {};
    var nulls;
    if (s.nulls) {
      nulls = Array.isArray(s.nulls.flagged) ? s.nulls.flagged : [];
    } else {
      nulls = Array.isArray(m.nulls) ? m.nulls : [];
    }
    return {
      match: pickList(s, m, 'match', 'peaks'),
      tonal: pickList(s, m, 'tonal', 'tonal'),
      tonalSweep: pickList(s, m, 'tonalSweep', 'tonalSweep'),
      balanceFix: pickList(s, m, 'balanceFix', 'balanceFix'),
      dips: pickList(s, m, 'dips', 'dips'),
      nulls: nulls,
      arrival: s.arrival || m.arrival || null
    };
  }

  function positiveRate(v) {
    var n = Number(v);
    return (isFinite(n) && n > 0) ? n : DEFAULT_RATE;
  }

  function delayOf(arrival) {
    var out = { leftMs: 0, rightMs: 0, channel: null, ms: 0, applied: false, source: 'none' };
    if (!isObject(arrival)) return out;
    var us = 0;
    if (isPresent(arrival.delayUs)) {
      us = Number(arrival.delayUs);
      if (!isFinite(us)) us = 0;
    } else if (arrival.delaySamples) {
      us = Number(arrival.delaySamples) / positiveRate(arrival.sampleRate) * 1000000;
    }
    var ms = wholeHalfUp(us) / 1000;
    // A result that says it was applied counts, whatever its verification.
    if (!(arrival.applied && arrival.delayChannel && arrival.delaySamples && ms > 0)) return out;
    out.applied = true;
    out.source = 'measured';
    out.channel = arrival.delayChannel;
    out.ms = ms;
    if (arrival.delayChannel === 'left') out.leftMs = ms;
    else out.rightMs = ms;
    return out;
  }

  function entryQ(e) {
    var q = e.q;
    return (typeof q === 'number' && isFinite(q) && q !== 0) ? q : DEFAULT_Q;
  }

  function correctionBand(b, strength) {
    return {
      freqHz: b.freqHz,
      gainDb: roundAway(b.gainDb * strength, 2),
      q: b.q,
      type: 'bell',
      stereo: b.stereo
    };
  }

  // The warble points and the noise ranges measure the same tilt, so a range takes the mean of
  // both rather than being cut twice.
  function mergeTonal(tonal, sweep) {
    return tonal.map(function (r) {
      if (num0(r.freqHz) < MIN_CORRECTION_HZ) return r;
      var sum = 0;
      var count = 0;
      for (var i = 0; i < sweep.length; i++) {
        var f = sweep[i].freqHz;
        if (r.lowHz <= f && f <= r.highHz) {
          sum += num0(sweep[i].offsetDb);
          count++;
        }
      }
      if (count === 0) return r;
      var merged = {};
      for (var key in r) {
        if (hasOwn.call(r, key)) merged[key] = r[key];
      }
      merged.offsetDb = roundAway((num0(r.offsetDb) + sum / count) / 2, 1);
      return merged;
    });
  }

  function buildCorrection(session, opts) {
    requireModels();
    var s = isObject(session) ? session : {};
    var rawStrength = opts ? opts.strength : undefined;
    var strength = 1;
    if (isPresent(rawStrength)) {
      strength = Number(rawStrength);
      strength = isFinite(strength) ? clamp(strength, 0, 2) : 1;
    }
    var allowBoosts = !!(opts && opts.allowBoosts);
    var maxBoost = allowBoosts ? 6 : 0;

    var match = measuredOnly(s.match);
    var tonal = measuredOnly(s.tonal);
    var sweep = measuredOnly(s.tonalSweep);
    var balanceFix = measuredOnly(s.balanceFix);
    var dips = measuredOnly(s.dips);

    var modal = FFP.correctionBands(match, { qFn: entryQ, maxBoostDb: maxBoost });
    var merged = mergeTonal(tonal, sweep);
    var tonalCands = FFP.tonalBands(merged, { minFreqHz: MIN_CORRECTION_HZ, maxBoostDb: maxBoost });
    var candidates = FFP.capBands(modal.concat(tonalCands)).map(function (b) {
      return correctionBand(b, strength);
    });

    var measurements = match.slice();
    merged.forEach(function (r) {
      if (r.freqHz >= MIN_CORRECTION_HZ) {
        var offset = num0(r.offsetDb);
        measurements.push({ freqHz: r.freqHz, boostDbL: offset, boostDbR: offset });
      }
    });
    var targets = FIT.targetsFromMeasurements(measurements, {
      strength: strength, allowBoosts: allowBoosts, maxBoostDb: 6
    });
    var fitted = FIT.fitBandGains(candidates, targets, { maxBoostDb: maxBoost });

    // Balance fixes only cut the louder side; they are not fitted.
    var balance = FFP.correctionBands(balanceFix, { qFn: entryQ, maxBoostDb: 0, splitTolDb: 0.25 })
      .map(function (b) { return correctionBand(b, strength); });

    // Dips get a small boost whether or not boosts are allowed.
    var dipBands = [];
    dips.forEach(function (d) {
      if (d.kind !== 'dip' || !(num0(d.boostDb) > 0)) return;
      dipBands.push({
        freqHz: d.freqHz,
        gainDb: roundAway(Math.min(d.boostDb, DIP_MAX_BOOST_DB) * strength, 2),
        q: entryQ(d),
        type: 'bell',
        stereo: 'stereo'
      });
    });

    var bands = FFP.capBands(fitted.concat(balance, dipBands));
    return {
      bands: bands,
      counts: {
        booms: match.length,
        tonal: tonal.length,
        tonalSweep: sweep.length,
        balance: balanceFix.length,
        dips: dipBands.length,
        bands: bands.length
      },
      strength: strength,
      allowBoosts: allowBoosts
    };
  }

  function savedPct(strength) {
    var s = DEFAULT_SAVED_STRENGTH;
    if (isPresent(strength)) {
      s = Number(strength);
      s = isFinite(s) ? clamp(s, 0, 1.5) : DEFAULT_SAVED_STRENGTH;
    }
    return wholeHalfUp(s * 100);
  }

  function readValue(input) {
    var value = input;
    if (typeof input === 'string') {
      try {
        value = JSON.parse(input);
      } catch (e) {
        return { ok: false, error: MSG_NOT_JSON };
      }
    }
    if (!isObject(value) || Array.isArray(value)) return { ok: false, error: MSG_NOT_PROFILE };
    return { ok: true, value: value };
  }

  function readProfile(input, opts) {
    var read = readValue(input);
    if (!read.ok) return read;
    var value = read.value;
    requireModels();
    // The window reads whatever file it is given without a guard of its own, so a value that
    // cannot be read at all is refused like any other non-profile instead of throwing. A
    // reference to a name that does not exist comes from the code, never from a file.
    try {
      var m = measurementsOf(value);
      if (!m.match.length && !m.tonal.length && !m.balanceFix.length && !m.dips.length && !m.arrival) {
        return { ok: false, error: MSG_NO_MEASUREMENTS };
      }
      var allowBoosts = value.allowBoosts === true;
      var built = buildCorrection(m, { strength: 1, allowBoosts: allowBoosts });
      var warnings = [];
      if (!built.bands.length) warnings.push(WARN_FLAT);
      var delay = delayOf(m.arrival);
      if (m.arrival && !delay.applied) warnings.push(WARN_NOT_APPLIED);
      var map = isObject(value.map) ? value.map : {};
      var fallbackName = opts ? opts.name : undefined;
      return {
        ok: true,
        warnings: warnings,
        profile: {
          name: value.name ? String(value.name) : (fallbackName ? String(fallbackName) : 'Untitled room'),
          createdAt: value.createdAt || map.at || null,
          measuredAt: map.at || value.createdAt || null,
          monitoring: value.monitoring === 'headphones' ? 'headphones' : 'speakers',
          allowBoosts: allowBoosts,
          suggestedPct: savedPct(value.strength),
          bands: built.bands,
          delay: delay,
          counts: built.counts,
          nulls: m.nulls
        }
      };
    } catch (e) {
      if (e instanceof ReferenceError) throw e;
      return { ok: false, error: MSG_NOT_PROFILE };
    }
  }

  // ---- page state ----------------------------------------------------------------------------

  function oneOf(list, v, def) {
    return list.indexOf(v) >= 0 ? v : def;
  }

  // Read by the same rules as the plug-in's parser, so both sides run the same correction: a null
  // frequency or Q counts 0 (and clamps to its lower limit), and an entry that is not an object
  // (a list included) holds no band and is skipped, keeping the rest of the room.
  function bandFrom(b, i) {
    return {
      id: 'b' + i,
      freqHz: clamp(toNumber(b.freqHz, 1000), LIMITS.freqHz.min, LIMITS.freqHz.max),
      gainDb: clamp(roundUp2(toNumber(b.gainDb, 0)), LIMITS.gainDb.min, LIMITS.gainDb.max),
      q: clamp(roundUp2(toNumber(b.q, DEFAULT_Q)), LIMITS.q.min, LIMITS.q.max),
      type: (b.type === 'lowshelf' || b.type === 'highshelf') ? b.type : 'bell',
      stereo: (b.stereo === 'left' || b.stereo === 'right') ? b.stereo : 'stereo',
      on: b.on === undefined ? true : !!b.on
    };
  }

  function bandsFrom(list) {
    if (!Array.isArray(list)) return [];
    var out = [];
    for (var i = 0; i < list.length && out.length < MAX_BANDS; i++) {
      if (isObject(list[i]) && !Array.isArray(list[i])) out.push(bandFrom(list[i], out.length));
    }
    return out;
  }

  function pctFrom(v) {
    return clamp(toNumber(v, DEFAULT_PCT), LIMITS.correctionPct.min, LIMITS.correctionPct.max);
  }

  function delayFrom(v) {
    return clamp(toNumber(v, 0), LIMITS.delayMs.min, LIMITS.delayMs.max);
  }

  function outputFrom(v) {
    return clamp(toNumber(v, 0), LIMITS.outputDb.min, LIMITS.outputDb.max);
  }

  function copyBands(bands) {
    return bands.map(function (b) {
      return { id: b.id, freqHz: b.freqHz, gainDb: b.gainDb, q: b.q, type: b.type, stereo: b.stereo, on: b.on };
    });
  }

  // The room as loaded. A bare list is the older form: those bands with the state's own
  // (already guarded) amount and delays.
  function baselineOf(s, x) {
    if (Array.isArray(x)) {
      return { bands: bandsFrom(x), correctionPct: s.correctionPct, delayLeftMs: s.delayLeftMs, delayRightMs: s.delayRightMs };
    }
    if (x === undefined) {
      return { bands: [], correctionPct: DEFAULT_PCT, delayLeftMs: 0, delayRightMs: 0 };
    }
    if (!x) {
      return { bands: [], correctionPct: pctFrom(x), delayLeftMs: delayFrom(x), delayRightMs: delayFrom(x) };
    }
    return {
      bands: bandsFrom(x.bands),
      correctionPct: pctFrom(x.correctionPct),
      delayLeftMs: delayFrom(x.delayLeftMs),
      delayRightMs: delayFrom(x.delayRightMs)
    };
  }

  function defaultState() {
    return {
      version: STATE_VERSION,
      profileName: '',
      profileAt: null,
      bypass: false,
      correctionPct: DEFAULT_PCT,
      delayLeftMs: 0,
      delayRightMs: 0,
      outputDb: 0,
      phaseMode: PHASE_MODES[0],
      firQuality: 'medium',
      safeHeadroom: true,
      bands: [],
      baseline: { bands: [], correctionPct: DEFAULT_PCT, delayLeftMs: 0, delayRightMs: 0 }
    };
  }

  // Text cut to at most max UTF-16 units without splitting a character: a pair that the limit
  // would halve is left out whole. Any half of a pair standing alone becomes U+FFFD, so the
  // JSON written from the text is well-formed for every reader (JUCE's refuses a lone half).
  function cutText(text, max) {
    var end = text.length > max ? max : text.length;
    if (end < text.length && isHighHalf(text.charCodeAt(end - 1)) && isLowHalf(text.charCodeAt(end))) end -= 1;
    var out = '';
    var from = 0;
    for (var i = 0; i < end; i++) {
      var c = text.charCodeAt(i);
      if (c < 0xd800 || c > 0xdfff) continue;
      if (isHighHalf(c) && i + 1 < end && isLowHalf(text.charCodeAt(i + 1))) { i++; continue; }
      out += text.slice(from, i) + '\ufffd';
      from = i + 1;
    }
    return out + text.slice(from, end);
  }

  function isHighHalf(c) { return c >= 0xd800 && c <= 0xdbff; }
  function isLowHalf(c) { return c >= 0xdc00 && c <= 0xdfff; }

  function sanitizeState(input) {
    var s = defaultState();
    if (!isObject(input)) return s;
    var name = input.profileName;
    s.profileName = isPresent(name) ? cutText(textOf(name), PROFILE_NAME_MAX) : '';
    s.profileAt = typeof input.profileAt === 'string' ? cutText(input.profileAt, PROFILE_AT_MAX) : null;
    s.bypass = !!input.bypass;
    s.correctionPct = pctFrom(input.correctionPct);
    s.delayLeftMs = delayFrom(input.delayLeftMs);
    s.delayRightMs = delayFrom(input.delayRightMs);
    s.outputDb = outputFrom(input.outputDb);
    s.phaseMode = oneOf(PHASE_MODES, input.phaseMode, 'minimum');
    s.firQuality = oneOf(FIR_QUALITIES, input.firQuality, 'medium');
    s.safeHeadroom = isPresent(input.safeHeadroom) ? !!input.safeHeadroom : true;
    s.bands = bandsFrom(input.bands);
    s.baseline = baselineOf(s, input.baseline);
    return s;
  }

  function stateForProfile(profile, prev) {
    var s = defaultState();
    // Output trim and safe headroom belong to the playback chain, so another room keeps them.
    if (isPresent(prev)) {
      if (isPresent(prev.outputDb)) s.outputDb = outputFrom(prev.outputDb);
      if (isPresent(prev.safeHeadroom)) s.safeHeadroom = !!prev.safeHeadroom;
    }
    if (!isPresent(profile)) return s;
    s.profileName = (isPresent(profile.name) && profile.name !== '') ? String(profile.name) : '';
    s.profileAt = profile.measuredAt || profile.createdAt || null;
    s.correctionPct = pctFrom(profile.suggestedPct);
    var delay = isObject(profile.delay) ? profile.delay : {};
    s.delayLeftMs = delayFrom(delay.leftMs);
    s.delayRightMs = delayFrom(delay.rightMs);
    s.bands = bandsFrom(profile.bands);
    s.baseline = {
      bands: copyBands(s.bands),
      correctionPct: s.correctionPct,
      delayLeftMs: s.delayLeftMs,
      delayRightMs: s.delayRightMs
    };
    return s;
  }

  function resetToProfile(state) {
    var s = sanitizeState(state);
    s.bands = copyBands(s.baseline.bands);
    s.correctionPct = s.baseline.correctionPct;
    s.delayLeftMs = s.baseline.delayLeftMs;
    s.delayRightMs = s.baseline.delayRightMs;
    return s;
  }

  // Type and id are not compared: the window cannot change a type, and ids are positions.
  function isEdited(state) {
    var s = sanitizeState(state);
    var base = s.baseline;
    if (s.correctionPct !== base.correctionPct || s.delayLeftMs !== base.delayLeftMs ||
        s.delayRightMs !== base.delayRightMs || s.bands.length !== base.bands.length) {
      return true;
    }
    for (var i = 0; i < s.bands.length; i++) {
      var a = s.bands[i];
      var b = base.bands[i];
      if (a.freqHz !== b.freqHz || a.gainDb !== b.gainDb || a.q !== b.q || a.on !== b.on || a.stereo !== b.stereo) {
        return true;
      }
    }
    return false;
  }

  // JSON.stringify writes numbers in their shortest round-trip form, -0 as 0 and values below
  // 1e-6 with an exponent, and keeps the guard's key order.
  function toJson(state) {
    return JSON.stringify(sanitizeState(state));
  }

  // Text only: parsing anything else would first turn it into text by calling its own methods.
  function fromJson(text) {
    var value;
    if (typeof text !== 'string') return defaultState();
    try {
      value = JSON.parse(text);
    } catch (e) {
      return defaultState();
    }
    return sanitizeState(value);
  }

  function activeBands(state, opts) {
    var s = sanitizeState(state);
    if (s.bypass) return [];
    var minMoveDb = optionOr(opts, 'minMoveDb', 0.05);
    var k = s.correctionPct / 100;
    var out = [];
    s.bands.forEach(function (b) {
      if (!b.on) return;
      var g = roundUp2(b.gainDb * k);
      if (Math.abs(g) < minMoveDb) return;
      out.push({ freqHz: b.freqHz, gainDb: g, q: b.q, type: b.type, stereo: b.stereo });
    });
    return out;
  }

  function delayUs(state) {
    var s = sanitizeState(state);
    if (s.bypass) return { leftUs: 0, rightUs: 0 };
    return { leftUs: wholeHalfUp(s.delayLeftMs * 1000), rightUs: wholeHalfUp(s.delayRightMs * 1000) };
  }

  function latencyMs(state) {
    var s = sanitizeState(state);
    return s.bypass ? 0 : Math.max(s.delayLeftMs, s.delayRightMs);
  }

  function rateOr48k(sampleRate) {
    return sampleRate || DEFAULT_RATE;
  }

  function firTapsFor(quality, sampleRate) {
    var base = (typeof quality === 'string' && hasOwn.call(FIR_TAPS, quality)) ? FIR_TAPS[quality] : FIR_TAPS.medium;
    var n = Math.min(65536, Math.max(base, base * rateOr48k(sampleRate) / DEFAULT_RATE));
    return Math.ceil(n / 1024) * 1024;
  }

  // The 15 samples are the delay line's interpolator (both modes); linear phase adds half the
  // kernel (its own delay) and the partitioned convolution's 1024-sample block.
  function latencySamples(state, sampleRate) {
    var s = isObject(state) ? state : {};
    var fs = rateOr48k(sampleRate);
    var dl = isPresent(s.delayLeftMs) ? s.delayLeftMs : 0;
    var dr = isPresent(s.delayRightMs) ? s.delayRightMs : 0;
    var l = Math.max(dl, dr) * 0.001 * fs + 15;
    if (s.phaseMode === 'linear') l += firTapsFor(s.firQuality, fs) / 2 + 1024;
    return l;
  }

  function narrowestBandHz(bands) {
    var list = Array.isArray(bands) ? bands : [];
    var best = 0;
    for (var i = 0; i < list.length; i++) {
      var b = list[i];
      if (!isPresent(b) || b.on === false) continue;
      var q = Number(b.q);
      var f = Number(b.freqHz);
      if (!isFinite(q) || !isFinite(f) || q <= 0) continue;
      var w = f / q;
      if (best === 0 || w < best) best = w;
    }
    return best;
  }

  function responseDb(bands, freqHz, channel, sampleRate) {
    return FIT.responseDb(bands, freqHz, channel || 'left', rateOr48k(sampleRate));
  }

  function curve(bands, opts) {
    var n = (opts && opts.points) || 160;
    var fromHz = (opts && opts.fromHz) || 20;
    var toHz = (opts && opts.toHz) || 20000;
    var fs = rateOr48k(opts && opts.sampleRate);
    // Accumulated, so the last point lies within rounding of toHz rather than exactly on it.
    var ratio = Math.pow(toHz / fromHz, 1 / (n - 1));
    var freqs = [];
    var f = fromHz;
    for (var i = 0; i < n; i++) {
      freqs.push(f);
      f *= ratio;
    }
    var left = FIT.responseCurveDb(bands, freqs, 'left', fs);
    var right = FIT.responseCurveDb(bands, freqs, 'right', fs);
    return freqs.map(function (hz, k) { return { freqHz: hz, left: left[k], right: right[k] }; });
  }

  // Only the positive peak needs attenuation; it comes from the summed response because
  // overlapping bells add up beyond their largest single gain.
  function headroomDb(bands, opts) {
    var points = curve(bands, { points: 128, fromHz: 20, toHz: 20000, sampleRate: opts && opts.sampleRate });
    var peak = 0;
    points.forEach(function (p) {
      if (p.left > peak) peak = p.left;
      if (p.right > peak) peak = p.right;
    });
    if (peak === 0) return 0;
    return 0 - roundUp2(peak);
  }

  function peakMoveDb(bands, opts) {
    var peak = 0;
    curve(bands, opts).forEach(function (p) {
      if (Math.abs(p.left) > Math.abs(peak)) peak = p.left;
      if (Math.abs(p.right) > Math.abs(peak)) peak = p.right;
    });
    return roundUp2(peak);
  }

  return {
    STATE_VERSION: STATE_VERSION,
    MAX_BANDS: MAX_BANDS,
    LIMITS: LIMITS,
    MIN_CORRECTION_HZ: MIN_CORRECTION_HZ,
    DIP_MAX_BOOST_DB: DIP_MAX_BOOST_DB,
    PHASE_MODES: PHASE_MODES,
    FIR_QUALITIES: FIR_QUALITIES,
    firTapsFor: firTapsFor,
    latencySamples: latencySamples,
    narrowestBandHz: narrowestBandHz,
    buildCorrection: buildCorrection,
    readProfile: readProfile,
    delayOf: delayOf,
    defaultState: defaultState,
    stateForProfile: stateForProfile,
    sanitizeState: sanitizeState,
    resetToProfile: resetToProfile,
    isEdited: isEdited,
    activeBands: activeBands,
    delayUs: delayUs,
    latencyMs: latencyMs,
    responseDb: responseDb,
    curve: curve,
    peakMoveDb: peakMoveDb,
    headroomDb: headroomDb,
    roundAway: roundAway,
    toJson: toJson,
    fromJson: fromJson
  };
})();

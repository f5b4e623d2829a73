'use strict';
// Table-driven checks: every failing row names its input, the expected and the actual value,
// and all rows run before the test fails so one fault shows its whole pattern.
const assert = require('node:assert');

function show(v) {
  if (typeof v === 'number') return Object.is(v, -0) ? '-0' : String(v);
  try {
    return JSON.stringify(v, (k, x) => (typeof x === 'number' && !isFinite(x) ? String(x) : x));
  } catch (e) {
    return String(v);
  }
}

// Same number within tol (absolute), with equal infinities and NaN matching NaN.
function close(actual, expected, tol) {
  if (typeof actual !== 'number' || typeof expected !== 'number') return false;
  if (Number.isNaN(expected)) return Number.isNaN(actual);
  if (!isFinite(expected)) return actual === expected;
  return Math.abs(actual - expected) <= tol;
}

// rows: [{ name, input, expected, actual }] where actual is a value (already computed).
// compare(actual, expected) -> boolean; deep strict equality when omitted.
function checkRows(rows, compare) {
  const failures = [];
  for (const r of rows) {
    let ok;
    if (compare) ok = compare(r.actual, r.expected);
    else {
      try {
        assert.deepStrictEqual(r.actual, r.expected);
        ok = true;
      } catch (e) {
        ok = false;
      }
    }
    if (!ok) {
      failures.push((r.name ? r.name + ': ' : '') + 'input ' + show(r.input) +
        '\n    expected ' + show(r.expected) + '\n    actual   ' + show(r.actual));
    }
  }
  if (failures.length) assert.fail(failures.length + ' of ' + rows.length + ' cases failed:\n  ' + failures.join('\n  '));
}

// Values compared as numbers within tol, key by key (objects) or element by element (lists).
function closeDeep(actual, expected, tol) {
  if (typeof expected === 'number') return close(actual, expected, tol);
  if (Array.isArray(expected)) {
    return Array.isArray(actual) || ArrayBuffer.isView(actual)
      ? actual.length === expected.length && expected.every((e, i) => closeDeep(actual[i], e, tol))
      : false;
  }
  if (expected && typeof expected === 'object') {
    if (!actual || typeof actual !== 'object') return false;
    const ek = Object.keys(expected), ak = Object.keys(actual);
    return ek.length === ak.length && ek.every((k) => closeDeep(actual[k], expected[k], tol));
  }
  return Object.is(actual, expected);
}

// Plain copy out of a vm context, so deepStrictEqual does not trip over the context's own
// Object and Array prototypes.
function plain(v) {
  if (v === undefined) return v;
  return JSON.parse(JSON.stringify(v));
}

// Structural copy out of a vm context that keeps what JSON would lose (NaN, infinities,
// undefined fields), for cases whose expected values hold them.
function plainDeep(v) {
  if (Array.isArray(v)) return Array.from(v, plainDeep);
  if (v && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v)) o[k] = plainDeep(v[k]);
    return o;
  }
  return v;
}

// cases: [{ name, input, want }]. Runs run(input) for every case (a throw counts as its actual
// value), compares deeply with want, and fails once listing every failing case.
function table(cases, run) {
  const failures = [];
  for (const c of cases) {
    let actual;
    try {
      actual = plainDeep(run(c.input));
    } catch (e) {
      actual = 'threw ' + e.message;
    }
    try {
      assert.deepStrictEqual(actual, c.want);
    } catch (e) {
      failures.push((c.name || show(c.input)) + ': input ' + show(c.input) + ' expected ' + show(c.want) + ' actual ' + show(actual));
    }
  }
  assert.deepStrictEqual(failures, []);
}

module.exports = { checkRows, close, closeDeep, plain, plainDeep, show, table };

'use strict';
// The small rounding and clamping helpers that several page scripts keep a private copy of,
// because each script reads only the scripts before it. Every copy of a rule runs the same
// table, taken out of the script's own text, so a copy that drifts from the others fails here.
const test = require('node:test');
const fs = require('node:fs');
const vm = require('node:vm');
const acorn = require('acorn');
const { resolvePageFile } = require('./support/load.js');
const { table } = require('./support/table.js');

// The one function declaration of that name in the script, compiled on its own: a helper that
// reached for anything else in its script would fail its rows with a ReferenceError.
function privateFunction(file, name) {
  const text = fs.readFileSync(resolvePageFile(file), 'utf8');
  const found = [];
  const walk = (node) => {
    if (!node || typeof node.type !== 'string') return;
    if (node.type === 'FunctionDeclaration' && node.id && node.id.name === name) found.push(node);
    for (const key of Object.keys(node)) {
      const v = node[key];
      if (Array.isArray(v)) v.forEach(walk);
      else if (v && typeof v === 'object') walk(v);
    }
  };
  walk(acorn.parse(text, { ecmaVersion: 2020 }));
  if (found.length !== 1) throw new Error(file + ' declares ' + found.length + ' functions named ' + name);
  return vm.runInNewContext('(' + text.slice(found[0].start, found[0].end) + ')');
}

// Each rule: its copies as [script, function, how it is called], and rows of [name, value, want].
// Whatever is not a finite number comes back as it is, from every rounding copy.
const NOT_NUMBERS = [
  ['NaN stays NaN', NaN, NaN],
  ['infinity stays', Infinity, Infinity],
  ['minus infinity stays', -Infinity, -Infinity],
  ['missing stays missing', undefined, undefined],
  ['null stays null', null, null],
  ['text is not read as a number', '2.125', '2.125'],
  ['a list is left alone', [1.005], [1.005]]
];

const RULES = [
  {
    rule: 'to 0.01 on the exact stored value, an exact half away from zero',
    copies: [
      ['ui/js/arrival.js', 'roundAway', (f, v) => f(v, 2)],
      ['ui/js/profile.js', 'roundAway', (f, v) => f(v, 2)],
      ['ui/js/eq-fit.js', 'round2', (f, v) => f(v)],
      ['ui/js/fabfilter-ffp.js', 'round2', (f, v) => f(v)]
    ],
    rows: [
      ['an exact half goes up', 2.125, 2.13],
      ['an exact half below zero goes down', -2.125, -2.13],
      // 0.155 is stored just below the half; v * 100 would round the product up to 15.5.
      ['the stored value decides, not the scaled one', 0.155, 0.15],
      ['and below zero', -0.155, -0.15],
      ['nearest', 123.456, 123.46],
      ['a small negative value gives 0, not -0', -0.001, 0],
      ['-0 gives 0', -0, 0],
      ['whole numbers stay', -7, -7]
    ].concat(NOT_NUMBERS)
  },
  {
    rule: 'to other decimals, an exact half away from zero',
    copies: [
      ['ui/js/arrival.js', 'roundAway', (f, v) => [f(v, 1), f(v, 3)]],
      ['ui/js/profile.js', 'roundAway', (f, v) => [f(v, 1), f(v, 3)]]
    ],
    rows: [
      ['2.75 and 2.75', 2.75, [2.8, 2.75]],
      ['-2.75 and -2.75', -2.75, [-2.8, -2.75]],
      ['0.0005 is stored above the half', 0.0005, [0, 0.001]],
      ['-0.04 gives 0, not -0', -0.04, [0, -0.04]]
    ]
  },
  {
    rule: 'to 0.01, halves up on the scaled value (the page state)',
    copies: [['ui/js/profile.js', 'roundUp2', (f, v) => f(v)]],
    rows: [
      ['a half below zero goes up', -3.315, -3.31],
      ['a half goes up', 2.125, 2.13],
      ['-2.125 goes up', -2.125, -2.12],
      ['the scaled value decides', 0.155, 0.16],
      ['just under a negative half gives 0, not -0', -0.005, 0],
      ['-0.006 gives -0.01', -0.006, -0.01]
    ].concat(NOT_NUMBERS)
  },
  {
    rule: 'to a whole number, halves up',
    copies: [
      ['ui/js/arrival.js', 'halfUp', (f, v) => f(v)],
      ['ui/js/fabfilter-ffp.js', 'roundHalfUp', (f, v) => f(v)],
      ['ui/js/profile.js', 'wholeHalfUp', (f, v) => f(v)]
    ],
    rows: [
      ['2.5 goes up', 2.5, 3],
      ['-2.5 goes up', -2.5, -2],
      ['2.4999 goes down', 2.4999, 2],
      ['-0.5 gives 0, not -0', -0.5, 0],
      ['-0.6 gives -1', -0.6, -1],
      // Text would be joined to the 0.5 and read as 20.5.
      ['text "2" is not joined to the half', '2', '2']
    ].concat(NOT_NUMBERS)
  },
  {
    rule: 'clamp to [lo, hi]',
    copies: [
      ['ui/js/eq-fit.js', 'clamp', (f, v) => f(v, -1, 3)],
      ['ui/js/fabfilter-ffp.js', 'clamp', (f, v) => f(v, -1, 3)],
      ['ui/js/profile.js', 'clamp', (f, v) => f(v, -1, 3)],
      ['plugin/ui/runtime.js', 'clampTo', (f, v) => f(v, -1, 3)],
      ['plugin/ui/plugin.js', 'clamp', (f, v) => f(v, -1, 3)]
    ],
    rows: [
      ['inside', 2.5, 2.5],
      ['at the bounds', -1, -1],
      ['at the upper bound', 3, 3],
      ['above', 5, 3],
      ['below', -4, -1],
      ['infinity is held to the bound', Infinity, 3],
      ['minus infinity is held to the bound', -Infinity, -1],
      // Neither comparison holds for NaN: it comes back as it is, for the caller to treat.
      ['NaN stays NaN', NaN, NaN]
    ]
  }
];

for (const r of RULES) {
  test('every copy agrees: ' + r.rule, () => {
    const cases = [];
    for (const [file, name, call] of r.copies) {
      const fn = privateFunction(file, name);
      for (const [what, value, want] of r.rows) {
        cases.push({ name: file.replace(/^.*\//, '') + ' ' + name + ': ' + what, input: { value, fn, call }, want });
      }
    }
    table(cases, ({ value, fn, call }) => call(fn, value));
  });
}

'use strict';
// The 24-band room the meter and strip benchmarks load: bells from 30 Hz to 15 kHz, alternating
// cut and boost, on both sides and on each side, as the page's profile model writes it.

// P: the loaded OstrelProfile model. isOn(i) picks the bands that are on; extra adds fields to
// the room (after its delays, before its bands).
function room24(P, { isOn = () => true, extra = {} } = {}) {
  const bands = [];
  for (let i = 0; i < 24; i++) {
    bands.push({
      freqHz: Math.round(30 * Math.pow(500, i / 23)),
      gainDb: i % 3 === 0 ? 2.5 : -4 - (i % 5),
      q: 1 + (i % 7),
      stereo: ['stereo', 'left', 'right'][i % 3],
      on: isOn(i)
    });
  }
  return P.toJson({
    profileName: 'Bench room', correctionPct: 80, delayLeftMs: 0.42, delayRightMs: 0.1, ...extra,
    bands, baseline: { bands, correctionPct: 80, delayLeftMs: 0.42, delayRightMs: 0.1 }
  });
}

module.exports = { room24 };

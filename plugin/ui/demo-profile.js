// The demo room: one measured session in the measuring application's own shape, read by the
// window through the same profile reader as any file the user picks.
var OstrelDemoProfile = (function () {
  'use strict';

  return {
    name: 'Demo room — small rectangular, suspended floor',
    createdAt: '2026-06-18T19:40:00.000Z',
    monitoring: 'speakers',
    strength: 0.65,
    allowBoosts: false,
    match: [
      { freqHz: 45, lowHz: 42.4, highHz: 47.7, q: 5.2, boostDbL: 8.5, boostDbR: 8.5 },
      { freqHz: 48, lowHz: 45.3, highHz: 50.9, q: 5.0, boostDbL: 7.0, boostDbR: 7.0 },
      { freqHz: 63, lowHz: 59.4, highHz: 66.8, q: 4.6, boostDbL: 3.5, boostDbR: 3.5 },
      { freqHz: 96, lowHz: 90.5, highHz: 101.8, q: 4.2, boostDbL: 5.5, boostDbR: 3.0 },
      { freqHz: 172, lowHz: 164.4, highHz: 182.4, q: 3.8, boostDbL: 4.0, boostDbR: 4.0 }
    ],
    tonal: [
      { key: 'b20', label: '20–40 Hz', freqHz: 28, lowHz: 20, highHz: 40, offsetDb: 3.5 },
      { key: 'b40', label: '40–60 Hz', freqHz: 49, lowHz: 40, highHz: 60, offsetDb: 6.0 },
      { key: 'b60', label: '60–80 Hz', freqHz: 69, lowHz: 60, highHz: 80, offsetDb: 2.5 },
      { key: 'b80', label: '80–100 Hz', freqHz: 89, lowHz: 80, highHz: 100, offsetDb: 3.0 },
      { key: 'b100', label: '100–120 Hz', freqHz: 110, lowHz: 100, highHz: 120, offsetDb: 1.5 },
      { key: 'b120', label: '120–160 Hz', freqHz: 139, lowHz: 120, highHz: 160, offsetDb: -1.0 },
      { key: 'b160', label: '160–200 Hz', freqHz: 179, lowHz: 160, highHz: 200, offsetDb: 2.0 },
      { key: 'lomid', label: 'low-mid', freqHz: 316, lowHz: 200, highHz: 500, offsetDb: 0.5 },
      { key: 'himid', label: 'high-mid', freqHz: 3162, lowHz: 2000, highHz: 5000, offsetDb: 1.5 },
      { key: 'high', label: 'high', freqHz: 6325, lowHz: 5000, highHz: 8000, offsetDb: 2.5 },
      { key: 'k8', label: '8 kHz', freqHz: 8000, lowHz: 7000, highHz: 9000, offsetDb: 3.0 },
      { key: 'k12', label: '12.5 kHz', freqHz: 12500, lowHz: 11000, highHz: 14000, offsetDb: 2.0 }
    ],
    tonalSweep: [
      { freqHz: 2000, offsetDb: 1.0 },
      { freqHz: 4000, offsetDb: 2.0 },
      { freqHz: 8000, offsetDb: 2.5 },
      { freqHz: 12500, offsetDb: 1.5 }
    ],
    balanceFix: [
      { freqHz: 210, q: 3.4, boostDbL: 2.5, boostDbR: 0 }
    ],
    dips: [
      { freqHz: 130, kind: 'dip', boostDb: 2.5, q: 3.2 },
      { freqHz: 78, kind: 'cancellation', boostDb: 0, q: 6.0 }
    ],
    nulls: {
      flagged: [{ freqHz: 78 }]
    },
    arrival: {
      method: 'ear',
      delayChannel: 'right',
      delaySamples: 17,
      sampleRate: 48000,
      delayUs: 354.17,
      delayMs: 0.354,
      equivalentDistanceMm: 121.5,
      verified: true,
      applied: true,
      fineTuned: true,
      at: '2026-06-18T19:31:00.000Z'
    }
  };
})();

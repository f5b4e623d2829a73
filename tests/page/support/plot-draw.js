'use strict';
// What the response plot draws, recorded inside the page: an init script wraps the 2D context's
// drawing calls for the plot's canvas only and keeps the operations of the last frame (a frame
// starts with the clear of the whole canvas). Coordinates are the plot's layout pixels.
//
//   openConsole({ init: recordPlot })
//   await lastFrame(c.page) -> { frames, ops: [{ op: 'text'|'fill'|'stroke', ... }] }

// Runs in the page before its scripts.
function recordPlot() {
  const P = CanvasRenderingContext2D.prototype;
  const rec = window.__plotDraw = { frames: 0, calls: 0, ops: [] };
  let path = [];
  let arcs = [];
  const mine = (g) => g.canvas && g.canvas.classList && g.canvas.classList.contains('eqplot');
  function wrap(name, fn) {
    const orig = P[name];
    P[name] = function () {
      if (mine(this)) {
        rec.calls++;
        fn(this, arguments);
      }
      return orig.apply(this, arguments);
    };
  }
  // The context keeps widths in single precision; two decimals are what the plot sets.
  const paint = (g) => ({ alpha: g.globalAlpha, width: Math.round(g.lineWidth * 100) / 100, dash: g.getLineDash(), path: path.slice(), arcs: arcs.slice() });
  wrap('clearRect', () => { rec.frames++; rec.ops = []; });
  wrap('beginPath', () => { path = []; arcs = []; });
  wrap('moveTo', (g, a) => path.push([a[0], a[1]]));
  wrap('lineTo', (g, a) => path.push([a[0], a[1]]));
  wrap('arc', (g, a) => arcs.push({ x: a[0], y: a[1], r: a[2] }));
  wrap('fill', (g) => rec.ops.push(Object.assign({ op: 'fill', style: g.fillStyle }, paint(g))));
  wrap('stroke', (g) => rec.ops.push(Object.assign({ op: 'stroke', style: g.strokeStyle }, paint(g))));
  wrap('fillText', (g, a) => rec.ops.push({ op: 'text', s: a[0], x: a[1], y: a[2], style: g.fillStyle, font: g.font, align: g.textAlign }));
}

async function lastFrame(page) {
  return page.evaluate(() => JSON.parse(JSON.stringify(window.__plotDraw)));
}

// Waits for the plot to paint a frame after whatever the caller just did.
async function nextFrame(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return lastFrame(page);
}

module.exports = { recordPlot, lastFrame, nextFrame };

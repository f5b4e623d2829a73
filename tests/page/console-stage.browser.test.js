'use strict';
// The staged page: scripts/stage-page.sh copies the thirteen files into one folder and prints an
// address that opens the console, unchanged, in a plain browser from disk with no network.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { withConsole, closeBrowser } = require('./support/console.js');
const { ROOT, fileNames, pathOf } = require('../../scripts/page-files.js');

test.after(closeBrowser);

test('the staged folder holds the thirteen files as written and opens as a working console', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessary-stage-'));
  try {
    const address = execFileSync('bash', [path.join(ROOT, 'scripts/stage-page.sh'), dir], { encoding: 'utf8' }).trim();
    assert.strictEqual(address, 'file://' + fs.realpathSync(dir) + '/index.html');
    assert.deepStrictEqual(fs.readdirSync(dir).sort(), fileNames());
    for (const name of fileNames()) {
      assert.ok(fs.readFileSync(path.join(dir, name)).equals(fs.readFileSync(pathOf(name))), name + ' copied unchanged');
    }
    await withConsole({ url: address }, async (c) => {
      await c.page.click('text=Try the demo room');
      await c.page.waitForFunction(() => document.querySelectorAll('#app .conrail .room').length > 0);
      const seen = await c.page.evaluate(() => ({
        native: window.OstrelRuntime.isNative(),
        name: document.getElementById('profileName').textContent,
        styled: getComputedStyle(document.querySelector('.topbar')).display !== 'block'
      }));
      const demo = await c.page.evaluate(() => window.OstrelDemoProfile.name);
      assert.deepStrictEqual(seen, { native: false, name: demo, styled: true });
      assert.deepStrictEqual(c.errors, []);
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

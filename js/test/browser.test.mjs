// The demo page in headless Chromium (Debian's /usr/bin/chromium, driven by
// puppeteer-core): the package's browser entry loads a grid chosen in the
// page or dropped on it, shows its sub-grids and extents, and carries a
// typed and a clicked point to the bits that node and the native library
// give.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { test } from 'node:test';

import puppeteer from 'puppeteer-core';

import { loadGrid } from '../dist/node.mjs';
import { gridPath, missing, nativePath, nativeTransform, root, sameBits } from './support.mjs';

const CHROMIUM = process.env.TAVO_CHROMIUM ?? '/usr/bin/chromium';
const TYPES = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm' };

// The package's folder over HTTP, as a site would serve it.
function serve(dir) {
  const server = createServer((req, res) => {
    const path = normalize(join(dir, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    if (!path.startsWith(dir) || !existsSync(path)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
    res.end(readFileSync(path));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const numbers = (text) => new Float64Array(text.split(' ').map(Number));

test('the demo page in headless Chromium', async (t) => {
  const grid = gridPath('CHENYX06.gsb');
  if (missing(t, 'CHENYX06', grid) || missing(t, 'Chromium', CHROMIUM) || missing(t, 'the native helper', nativePath)) return;
  const server = await serve(join(root, 'js'));
  const profile = mkdtempSync(join(tmpdir(), 'tavo-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/demo/index.html`);
    const input = await page.$('#file');
    await input.uploadFile(grid);
    await page.waitForSelector('#subgrids:not([hidden]) tbody tr');
    const rows = await page.$$eval('#subgrids tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(rows, [['0', 'CHENyx06', '', '5.550000', '45.466667', '11.050000', '48.066667', '0.008333', '0.008333', '313 \u00d7 661']]);
    assert.match(await page.$eval('#status', (e) => e.textContent), /CHENYX06\.gsb: 1 sub-grid\(s\), SECONDS/);

    // A typed point.
    await page.$eval('#lon', (e) => { e.value = ''; });
    await page.type('#lon', '7.438632495');
    await page.$eval('#lat', (e) => { e.value = ''; });
    await page.type('#lat', '46.951082877');
    await page.click('#go');
    await page.waitForFunction(() => document.getElementById('result').dataset.forward);
    const typed = new Float64Array([7.438632495, 46.951082877]);
    const result = await page.$eval('#result', (e) => ({ ...e.dataset, text: e.textContent }));
    assert.match(result.text, /grid {5}CHENyx06 \(inside\)/);
    assert.match(result.text, /inside$/m);
    for (const direction of ['forward', 'inverse']) {
      const native = nativeTransform(grid, direction, typed);
      assert.equal(sameBits(numbers(result[direction]), native.coords), null, `typed point, ${direction}`);
    }

    // A clicked point: the page says where it fell; node gives the same bits.
    const box = await (await page.$('#map')).boundingBox();
    await page.mouse.click(box.x + box.width * 0.37, box.y + box.height * 0.58);
    await page.waitForFunction((old) => document.getElementById('result').dataset.forward !== old, {}, result.forward);
    const clicked = await page.$eval('#result', (e) => ({ ...e.dataset, text: e.textContent }));
    const point = numbers(clicked.text.match(/^point +(\S+ \S+)$/m)[1]);
    const nodeGrid = await loadGrid(readFileSync(grid));
    for (const direction of ['forward', 'inverse']) {
      const mine = point.slice();
      nodeGrid[direction](mine);
      assert.equal(sameBits(numbers(clicked[direction]), mine), null, `clicked point, ${direction}`);
      assert.notDeepEqual(mine, point);
    }
    nodeGrid.close();

    // A file dropped on the page: its sub-grids replace the others.
    const beta = gridPath('BETA2007.gsb');
    if (!missing(t, 'BETA2007', beta)) {
      await page.evaluate((bytes) => {
        const data = new DataTransfer();
        data.items.add(new File([new Uint8Array(bytes)], 'BETA2007.gsb'));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true }));
      }, [...readFileSync(beta)]);
      await page.waitForFunction(() => /BETA2007/.test(document.getElementById('status').textContent));
      const dropped = await page.$$eval('#subgrids tbody tr', (trs) => trs.map((tr) => tr.cells[1].textContent));
      assert.deepEqual(dropped, ['DHDN90']);
    }

    // A file that is no grid: the library's message in the page.
    const bad = join(profile, 'broken.gsb');
    (await import('node:fs')).writeFileSync(bad, 'NUM_OREC');
    await input.uploadFile(bad);
    await page.waitForFunction(() => document.getElementById('status').className === 'error');
    assert.match(await page.$eval('#status', (e) => e.textContent), /broken\.gsb: I\/O error \(code 2\)/);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
});

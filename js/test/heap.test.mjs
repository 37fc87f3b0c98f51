// Loading and closing leave the module's heap where it was: 1 000 cycles of
// load, transform, reports, write and close, in memory and on demand, of
// both forms; and a grid dropped without close() is released by the
// finalizer.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { getModule, loadGrid } from '../dist/node.mjs';
import { gridPath, missing, sampleGrid, toGsa, toGsb } from './support.mjs';

// Bytes in use in the module's heap (mallinfo's uordblks).
function inUse(m) {
  const info = m._malloc(40);
  m._mallinfo(info);
  const used = m.HEAP32[(info >> 2) + 7];
  m._free(info);
  return used;
}

async function cycle(bytes, options) {
  const grid = await loadGrid(bytes, options);
  const pts = new Float64Array([8.2, 47.1, 13.4, 52.5, -78.3, 41.7]);
  grid.forward(pts);
  grid.inverse(pts);
  grid.find(8.2, 47.1);
  grid.list();
  grid.validate();
  if (!options.onDemand && options.keepOriginal !== false) grid.write(options.form ?? 'gsb');
  grid.close();
}

test('1 000 load and close cycles leave the heap where it was', async (t) => {
  const path = gridPath('BETA2007.gsb');
  if (missing(t, 'BETA2007', path)) return;
  const m = await getModule();
  const kinds = [
    [readFileSync(path), {}],
    [readFileSync(path), { onDemand: true }],
    [readFileSync(path), { keepOriginal: false, extent: [8, 50, 10, 52] }],
    [toGsa(sampleGrid()), { form: 'gsa' }],
    [toGsb(sampleGrid()), { onDemand: true }],
  ];
  // One round first: the scratch area for points is made once and kept.
  for (const [bytes, options] of kinds) await cycle(bytes, options);
  const before = inUse(m);
  for (let i = 0; i < 1000; i++) {
    const [bytes, options] = kinds[i % kinds.length];
    await cycle(bytes, options);
  }
  assert.equal(inUse(m), before);
  // Failed loads leave nothing behind either.
  for (let i = 0; i < 100; i++) {
    await assert.rejects(loadGrid(readFileSync(path).subarray(0, 5000)));
  }
  assert.equal(inUse(m), before);
});

test('a grid dropped without close() is released by the finalizer', async (t) => {
  if (typeof globalThis.gc !== 'function') {
    t.skip('needs node --expose-gc');
    return;
  }
  const m = await getModule();
  const bytes = toGsb(sampleGrid());
  await cycle(bytes, {});
  const before = inUse(m);
  for (let i = 0; i < 50; i++) await loadGrid(bytes, { onDemand: i % 2 === 0 });
  assert.ok(inUse(m) > before, 'the grids hold memory');
  for (let round = 0; round < 50 && inUse(m) !== before; round++) {
    globalThis.gc();
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.equal(inUse(m), before);
});

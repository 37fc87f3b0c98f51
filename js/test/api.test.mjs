// The package's API over the library: sub-grids and extents, clipping,
// find, the reports as strings (the native library's text), writing in
// either form and byte order (the native writer's bytes), the entry points,
// and the raw module's C functions with its file system.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import * as tavo from '../dist/node.mjs';
import { gridPath, missing, nativePath, nativeRun, sampleGrid, tempPath, toGsa, toGsb } from './support.mjs';

const { loadGrid, getModule, DUMP, OUTCOME } = tavo;

test('sub-grids, their tree and extents, in both forms', async () => {
  for (const bytes of [toGsb(sampleGrid()), toGsa(sampleGrid())]) {
    const grid = await loadGrid(bytes);
    assert.deepEqual(
      grid.subgrids.map((s) => [s.name, s.parent, s.west, s.south, s.east, s.north, s.rows, s.cols, s.active]),
      [
        ['PARENT', null, -80, 40, -76, 44, 5, 5, true],
        ['CHILD', 0, -79, 41, -77, 43, 5, 5, true],
      ],
    );
    assert.deepEqual(grid.extent, { west: -80, south: 40, east: -76, north: 44 });
    assert.equal(grid.gsType, 'SECONDS');
    assert.deepEqual(grid.find(-78, 42), { index: 1, name: 'CHILD', status: 'inside' });
    assert.deepEqual(grid.find(-79.5, 40.5), { index: 0, name: 'PARENT', status: 'inside' });
    assert.deepEqual(grid.find(-80, 42), { index: 0, name: 'PARENT', status: 'west-edge' });
    assert.equal(grid.find(-80.5, 42).status, 'near');
    assert.equal(grid.find(10, 10), null);
    grid.close();
  }
});

test('values at points: the shift forward applies, the accuracies where they were kept', async () => {
  const kept = await loadGrid(toGsb(sampleGrid()));
  const bare = await loadGrid(toGsb(sampleGrid()), { keepOriginal: false });
  const p = new Float64Array([-78.3, 41.7]);
  const moved = p.slice();
  kept.forward(moved);
  const v = kept.values(p[0], p[1]);
  assert.deepEqual([v.index, v.name, v.status, v.outcome, v.hasAccuracy], [1, 'CHILD', 'inside', OUTCOME.INSIDE, true]);
  assert.equal(p[0] + v.dlon, moved[0]);
  assert.equal(v.lonShift, v.dlon * 3600);
  assert.ok(v.lonAccuracy > 0 && v.eastAccuracy > 0);
  const w = bare.values(p[0], p[1]);
  assert.equal(w.hasAccuracy, false);
  assert.ok(Number.isNaN(w.lonAccuracy) && w.dlon === v.dlon);
  const [inside, outside] = kept.values(new Float64Array([-78.3, 41.7, 10, 10]));
  assert.deepEqual(inside, v);
  assert.deepEqual([outside.index, outside.status, outside.outcome], [null, 'not-found', OUTCOME.OUTSIDE]);
  assert.ok(Number.isNaN(outside.dlon));
  kept.close();
  bare.close();
});

test('clipping keeps the points inside the window and drops the grids outside it', async () => {
  const bytes = toGsb(sampleGrid());
  const whole = await loadGrid(bytes);
  const clipped = await loadGrid(bytes, { extent: { west: -79.9, south: 40.1, east: -79.1, north: 40.9 } });
  const asArray = await loadGrid(bytes, { extent: [-79.9, 40.1, -79.1, 40.9] });
  assert.deepEqual(clipped.subgrids, asArray.subgrids);
  const [parent, child] = clipped.subgrids;
  assert.equal(child.active, false);
  assert.deepEqual([parent.west, parent.south, parent.east, parent.north], [-80, 40, -79, 41]);
  const inside = new Float64Array([-79.5, 40.5, -79.2, 40.8]);
  const a = inside.slice();
  const b = inside.slice();
  assert.equal(whole.forward(a), 2);
  assert.equal(clipped.forward(b), 2);
  assert.deepEqual(b, a);
  // The child's ground now falls to the band outside the clipped parent.
  assert.notEqual(clipped.find(-78, 42)?.name, 'CHILD');
  for (const g of [whole, clipped, asArray]) g.close();
});

test('reports are the native library\'s text', async (t) => {
  const path = gridPath('BETA2007.gsb');
  if (missing(t, 'BETA2007', path) || missing(t, 'the native helper', nativePath)) return;
  const grid = await loadGrid(readFileSync(path));
  assert.equal(grid.list({ headings: true }), nativeRun('report', path, 'list'));
  assert.equal(grid.list({ summary: true }), nativeRun('report', path, 'summary'));
  for (const mode of [DUMP.RECORDS, DUMP.HEADERS | DUMP.RECORDS, DUMP.HEADERS]) {
    assert.equal(grid.dump(mode), nativeRun('report', path, 'dump', String(mode)));
  }
  assert.match(grid.dump(), /DHDN90/);
  const { code, report } = grid.validate({ code: true });
  assert.equal(`${report}${code}\n`, nativeRun('report', path, 'validate'));
  assert.equal(grid.validate(), report);
  // The grid written as text and read back, then dumped node by node: the
  // module's numbers are printed and parsed as the native library's.
  const all = DUMP.HEADERS | DUMP.RECORDS | DUMP.VALUES | DUMP.ACCURACIES;
  const gsa = tempPath('beta.gsa');
  writeFileSync(gsa, grid.write('gsa'));
  const text = await loadGrid(readFileSync(gsa));
  const dump = text.dump(all);
  assert.ok(dump.split('\n').length > 5000, 'a line per node');
  assert.equal(dump, nativeRun('report', gsa, 'dump', String(all)));
  assert.equal(grid.dump(all), nativeRun('report', path, 'dump', String(all)));
  text.close();
  grid.close();

  // A grid that needs repairs: the report names them, code 101.
  const g = sampleGrid();
  g.gsType = 'seconds';
  const damaged = await loadGrid(toGsb(g));
  const v = damaged.validate({ code: true });
  assert.equal(v.code, 101);
  assert.match(v.report, /\S/);
  damaged.close();
});

test('write gives the native writer\'s bytes in each form and byte order', async (t) => {
  const path = gridPath('CHENYX06.gsb');
  if (missing(t, 'CHENYX06', path) || missing(t, 'the native helper', nativePath)) return;
  const grid = await loadGrid(readFileSync(path));
  const cases = [
    ['gsb', 'input', 0], ['gsb', 'big', 1], ['gsb', 'little', 2], ['gsb', 'native', 3], ['gsa', 'input', 0],
  ];
  for (const [form, byteOrder, order] of cases) {
    const out = tempPath(`native.${form}`);
    nativeRun('write', path, out, String(order));
    const mine = grid.write(form, { byteOrder });
    assert.ok(Buffer.from(mine).equals(readFileSync(out)), `${form} ${byteOrder}`);
  }
  // Big-endian: NUM_OREC's 11 in its last byte.
  assert.deepEqual([...grid.write('gsb', { byteOrder: 'big' }).subarray(8, 12)], [0, 0, 0, 11]);
  grid.close();
});

test('the CommonJS entry gives the same API and results', async () => {
  const require = createRequire(import.meta.url);
  const cjs = require('../dist/tavo.cjs');
  assert.deepEqual(Object.keys(cjs).sort(), Object.keys(tavo).sort());
  const a = await cjs.loadGrid(toGsb(sampleGrid()));
  const b = await loadGrid(toGsb(sampleGrid()));
  const p = new Float64Array([-78.3, 41.7]);
  const q = p.slice();
  a.forward(p);
  b.forward(q);
  assert.deepEqual(p, q);
  assert.notDeepEqual(p, new Float64Array([-78.3, 41.7]));
  a.close();
  b.close();
});

test('the raw module calls the C functions as in C, with its file system', async () => {
  const m = await getModule();
  // The twelve functions of tavo.h, each under its own name.
  for (const name of ['load_file', 'delete', 'filetype', 'errmsg', 'find_rec', 'forward', 'inverse',
    'transform', 'write_file', 'validate', 'dump', 'list']) {
    assert.equal(typeof m[`_tavo_${name}`], 'function', `_tavo_${name}`);
  }
  m.FS.writeFile('/sample.gsb', toGsb(sampleGrid()));
  const path = m._malloc(16);
  m.stringToUTF8('/sample.gsb', path, 16);
  const rc = m._malloc(4);
  const hdr = m._tavo_load_file(path, 1, 1, 0, rc);
  assert.equal(m.HEAP32[rc >> 2], 0);
  assert.equal(m._tavo_filetype(path), 1);
  const pts = m._malloc(16);
  m.HEAPF64.set([-78.3, 41.7], pts >> 3);
  assert.equal(m._tavo_forward(hdr, 1, 1, pts), 1);
  const viaC = [...m.HEAPF64.subarray(pts >> 3, (pts >> 3) + 2)];

  // A report into a file of the module's file system.
  const name = m._malloc(16);
  const mode = m._malloc(4);
  m.stringToUTF8('/list.txt', name, 16);
  m.stringToUTF8('w', mode, 4);
  const fp = m._fopen(name, mode);
  m._tavo_list(hdr, fp, 0, 1);
  m._fclose(fp);
  const listed = m.FS.readFile('/list.txt', { encoding: 'utf8' });
  assert.match(listed, /^filename\n/);
  assert.match(listed, /\/sample\.gsb\n/);
  m._tavo_delete(hdr);
  for (const p of [path, rc, pts, name, mode]) m._free(p);

  const grid = await loadGrid(toGsb(sampleGrid()));
  const viaApi = new Float64Array([-78.3, 41.7]);
  grid.forward(viaApi);
  assert.deepEqual([...viaApi], viaC);
  grid.close();
});

test('large arrays are carried in chunks, and odd or wrong arrays are refused', async () => {
  const grid = await loadGrid(toGsb(sampleGrid()));
  const n = 200001;
  const many = new Float64Array(2 * n);
  for (let i = 0; i < n; i++) {
    many[2 * i] = -79.9 + (3.8 * i) / n;
    many[2 * i + 1] = 40.1 + (3.8 * ((i * 7) % n)) / n;
  }
  const one = many.slice();
  assert.equal(grid.forward(many), n);
  // Each point alone gives what it gives in the big array.
  for (const i of [0, 65535, 65536, 131072, n - 1]) {
    const p = one.slice(2 * i, 2 * i + 2);
    grid.forward(p);
    assert.deepEqual([...p], [...many.subarray(2 * i, 2 * i + 2)], `point ${i}`);
  }
  assert.equal(grid.forward(new Float64Array(0)), 0);
  assert.throws(() => grid.forward([1, 2]), TypeError);
  assert.throws(() => grid.forward(new Float64Array(3)), RangeError);
  grid.close();
});

test('the outcome of each point, and the fade band left out', async () => {
  const grid = await loadGrid(toGsb(sampleGrid()));
  // Inside the child, in the band west of the parent, far away.
  const points = new Float64Array([-78.3, 41.7, -80.5, 42, 10, 10]);
  const a = points.slice();
  const forward = grid.forward(a, { outcome: true });
  assert.equal(forward.count, 2);
  assert.deepEqual([...forward.outcome], [OUTCOME.INSIDE, OUTCOME.FADED, OUTCOME.OUTSIDE]);
  const b = points.slice();
  const given = new Uint8Array(3).fill(9);
  const noFade = grid.forward(b, { outcome: given, noFade: true });
  assert.equal(noFade.outcome, given);
  assert.deepEqual([...given], [OUTCOME.INSIDE, OUTCOME.OUTSIDE, OUTCOME.OUTSIDE]);
  assert.deepEqual([...b.subarray(0, 2)], [...a.subarray(0, 2)]);
  assert.deepEqual([...b.subarray(2)], [...points.subarray(2)]);
  // Back again: each point solved where the forward put it.
  const c = a.slice();
  const inverse = grid.inverse(c, { outcome: true });
  assert.deepEqual([...inverse.outcome], [OUTCOME.INSIDE, OUTCOME.FADED, OUTCOME.OUTSIDE]);
  assert.ok(Math.abs(c[0] - points[0]) < 1e-12 && Math.abs(c[3] - points[3]) < 1e-12);
  assert.throws(() => grid.forward(points.slice(), { outcome: new Uint8Array(2) }), RangeError);
  grid.close();
});

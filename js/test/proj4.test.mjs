// Agreement with proj4js (npm proj4), another reader of the format: within
// 1e-9 degrees inside CHENYX06 and BETA2007, forward and inverse.  Near the
// east and north edges, where the inverse of a point inside the grid lies in
// the band one cell outside it, proj4js (which treats the band as not
// covered) fails points or gives another answer: those answers are shown to
// be wrong (the grid does not carry them back to the given point), while
// tavo's round trip is exact.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import proj4 from 'proj4';

import { loadGrid } from '../dist/node.mjs';
import { GRIDS, gridPath, missing, random } from './support.mjs';

function proj4Grid(name, bytes) {
  proj4.nadgrid(name, bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  // The grid alone: GRS80 with a zero shift is WGS 84 to proj4js, so no
  // datum step follows the grid's.
  return proj4(`+proj=longlat +ellps=bessel +nadgrids=@${name} +no_defs`,
    '+proj=longlat +ellps=GRS80 +towgs84=0,0,0 +no_defs');
}

// proj4js logs each point it cannot carry and then fails on it.
function quietly(f) {
  const log = console.log;
  console.log = () => {};
  try {
    const r = f();
    return r && Number.isFinite(r[0]) && Number.isFinite(r[1]) ? r : null;
  } catch {
    return null;
  } finally {
    console.log = log;
  }
}

const far = (a, b) => Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]));

for (const name of GRIDS) {
  test(`${name}: proj4js agrees within 1e-9 degrees inside the grid`, async (t) => {
    const path = gridPath(name);
    if (missing(t, name, path)) return;
    const bytes = readFileSync(path);
    const grid = await loadGrid(bytes);
    const p4 = proj4Grid(name.replace('.gsb', ''), bytes);
    const e = grid.extent;
    const { lonInc, latInc } = grid.subgrids[0];
    const rnd = random(7);
    let worst = 0;
    for (let i = 0; i < 20000; i++) {
      // Two cells in from every edge, so that the inverse stays inside too.
      const p = [e.west + 2 * lonInc + (e.east - e.west - 4 * lonInc) * rnd(),
        e.south + 2 * latInc + (e.north - e.south - 4 * latInc) * rnd()];
      const fwd = new Float64Array(p);
      assert.equal(grid.forward(fwd), 1);
      const theirs = quietly(() => p4.forward(p));
      assert.ok(theirs, `proj4js carries ${p}`);
      worst = Math.max(worst, far(fwd, theirs));
      const inv = new Float64Array(p);
      assert.equal(grid.inverse(inv), 1);
      const back = quietly(() => p4.inverse(p));
      assert.ok(back, `proj4js carries ${p} back`);
      worst = Math.max(worst, far(inv, back));
    }
    assert.ok(worst < 1e-9, `largest difference ${worst} degrees`);
    grid.close();
  });
}

test('BETA2007: near the east and north edges proj4js fails or errs where tavo round-trips', async (t) => {
  const path = gridPath('BETA2007.gsb');
  if (missing(t, 'BETA2007', path)) return;
  const bytes = readFileSync(path);
  const grid = await loadGrid(bytes);
  const p4 = proj4Grid('beta2007edge', bytes);
  const e = grid.extent;
  const { lonInc, latInc } = grid.subgrids[0];
  const rnd = random(11);
  let failed = 0;
  let wrong = 0;
  let worst = 0;
  for (let i = 0; i < 20000; i++) {
    // Inside the grid, within one cell of its east or its north edge.
    const p = i % 2
      ? [e.east - lonInc * rnd(), e.south + (e.north - e.south) * rnd()]
      : [e.west + (e.east - e.west) * rnd(), e.north - latInc * rnd()];
    const mine = new Float64Array(p);
    grid.inverse(mine);
    const again = mine.slice();
    grid.forward(again);
    // tavo's answer: the grid carries it back to the given point.
    assert.ok(far(again, p) < 1e-10, `tavo round trip at ${p}: ${far(again, p)}`);
    const theirs = quietly(() => p4.inverse(p));
    if (theirs === null) {
      failed += 1;
      continue;
    }
    const d = far(theirs, mine);
    if (d <= 1e-9) continue;
    // proj4js's other answer is no inverse: the grid carries it elsewhere.
    const check = new Float64Array(theirs);
    grid.forward(check);
    assert.ok(far(check, p) > 1e-9, `proj4js's answer at ${p} round-trips`);
    wrong += 1;
    worst = Math.max(worst, d);
  }
  t.diagnostic(`proj4js failed ${failed} and erred on ${wrong} of 20000 points, by up to ${worst.toExponential(2)} degrees`);
  assert.ok(failed > 0 && wrong > 0, `failed ${failed}, wrong ${wrong}`);
  assert.ok(worst > 1e-6);
  grid.close();
});

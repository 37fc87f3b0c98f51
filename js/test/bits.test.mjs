// The WebAssembly library gives the native library's bits on every point:
// forward and inverse over CHENYX06 and BETA2007 (the interior, the edges,
// the band outside and beyond), in both file forms, with the values in
// memory and read on demand, in degrees and in radians, with the outcome of
// each point and without the fade band; and the values at each point.  The native results
// are computed in the same run by js/native/tavo_native.c.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { loadGrid } from '../dist/node.mjs';
import { GRIDS, gridPath, missing, nativePath, nativeTransform, nativeValues, pointsOver, sameBits } from './support.mjs';

const N = 200000;

for (const name of GRIDS) {
  test(`${name}: every point carries as natively`, async (t) => {
    const path = gridPath(name);
    if (missing(t, name, path) || missing(t, 'the native helper', nativePath)) return;
    const bytes = readFileSync(path);
    const memory = await loadGrid(bytes);
    const sub = memory.subgrids[0];
    const points = pointsOver(memory.extent, sub.lonInc, N);
    // The same grid as text, written by the package and loaded back.
    const text = await loadGrid(memory.write('gsa'));
    const onDemand = await loadGrid(bytes, { onDemand: true });
    assert.equal(text.form, 'gsa');
    assert.equal(onDemand.onDemand, true);

    for (const direction of ['forward', 'inverse']) {
      const native = nativeTransform(path, direction, points);
      assert.ok(native.count > N / 2, `${direction}: most points are governed (${native.count})`);
      for (const [label, grid] of [['in memory', memory], ['text', text], ['on demand', onDemand]]) {
        const mine = points.slice();
        const count = grid[direction](mine);
        assert.equal(count, native.count, `${direction}, ${label}: count`);
        assert.equal(sameBits(mine, native.coords), null, `${direction}, ${label}`);
      }
      // The outcome of each point, and the band left out (noFade).
      for (const noFade of [false, true]) {
        const nat = nativeTransform(path, direction, points, { noFade });
        const mine = points.slice();
        const { count, outcome } = onDemand[direction](mine, { outcome: true, noFade });
        assert.equal(count, nat.count, `${direction}, noFade ${noFade}: count`);
        assert.equal(sameBits(mine, nat.coords), null, `${direction}, noFade ${noFade}`);
        assert.deepEqual(outcome, nat.outcome, `${direction}, noFade ${noFade}: outcomes`);
        assert.ok(new Set(outcome).size >= (noFade ? 2 : 3), `${direction}: outcomes of several kinds`);
      }
      // Radians: the unit factor is applied as natively.
      const radians = points.map((v) => (v * Math.PI) / 180);
      const nativeRad = nativeTransform(path, direction, radians, { radians: true });
      const mine = radians.slice();
      assert.equal(memory[direction](mine, { radians: true }), nativeRad.count);
      assert.equal(sameBits(mine, nativeRad.coords), null, `${direction} in radians`);
    }
    // The values at each point: the native library's, field by field.
    const some = points.subarray(0, 2 * 20000);
    const native = nativeValues(path, some);
    const FIELDS = ['dlon', 'dlat', 'lonShift', 'latShift', 'east', 'north',
      'lonAccuracy', 'latAccuracy', 'eastAccuracy', 'northAccuracy'];
    const statusCode = (s) => ['not-found', 'inside', 'north-edge', 'west-edge', 'nw-corner', 'near'].indexOf(s);
    const mine = new Float64Array(native.length);
    memory.values(some).forEach((v, i) => {
      mine.set([v.index ?? -1, statusCode(v.status), v.outcome, v.hasAccuracy ? 1 : 0, ...FIELDS.map((f) => v[f])], 14 * i);
    });
    // The degrees, seconds and accuracies in seconds are the native bits.
    // The metres go through cos and sin, which this build's C library
    // (musl's) and the native one (glibc's) round apart in the last bit
    // now and then: within 4 ulps there.
    for (let i = 0; i < mine.length; i++) {
      const field = i % 14;
      if (Object.is(mine[i], native[i])) continue;
      if ([8, 9, 12, 13].includes(field)) {
        assert.ok(Math.abs(mine[i] - native[i]) <= 4 * Number.EPSILON * Math.abs(native[i]),
          `values field ${field} of point ${Math.floor(i / 14)}: ${mine[i]} and ${native[i]}`);
      } else {
        assert.fail(`values field ${field} of point ${Math.floor(i / 14)}: ${mine[i]} and ${native[i]}`);
      }
    }
    // The shift that forward() applies, bit for bit.
    const moved = some.slice();
    memory.forward(moved);
    const v = memory.values(some[0], some[1]);
    assert.equal(some[0] + v.dlon, moved[0]);
    assert.equal(some[1] + v.dlat, moved[1]);
    for (const grid of [memory, text, onDemand]) grid.close();
  });
}

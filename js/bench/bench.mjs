// bench.mjs -- the package beside proj4js and the native library, in one
// run in node:
//
//   node js/bench/bench.mjs [--points N] [--runs R]     (defaults 1000000, 5)
//
// For CHENYX06 and BETA2007 (Debian's proj-data): forward and inverse of N
// points spread over the grid, tavo's time including the copy of the
// points into the module's memory and back; proj4js carrying the same
// points one by one; the native library (js/native/tavo_native, built by
// scripts/ci-web.sh, or TAVO_NATIVE) on the same points.  Then the load of
// each grid against proj4js's parse, and the gzipped size of the package's
// .wasm and .js beside proj4js's.  Each time is the best of R runs.
import { existsSync, readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import proj4 from 'proj4';

import { loadGrid } from '../dist/node.mjs';
import { gridPath, nativePath, nativeRun, nativeTransform, random } from '../test/support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name, value) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : value;
};
const N = arg('--points', 1000000);
const RUNS = arg('--runs', 5);
const haveNative = existsSync(nativePath);

// The best time of f over runs, each after an untimed before() (the fresh
// copy of the points that the native helper makes untimed too).
function best(runs, f, before = () => {}) {
  let t = Infinity;
  for (let r = 0; r < runs; r++) {
    before();
    const t0 = performance.now();
    f();
    t = Math.min(t, performance.now() - t0);
  }
  return t;
}

function quiet(f) {
  const log = console.log;
  console.log = () => {};
  try {
    return f();
  } finally {
    console.log = log;
  }
}

const fmt = (ms) => `${ms.toFixed(1).padStart(8)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(1).padStart(6)}x`;

console.log(`tavo ${N} points, best of ${RUNS} runs; node ${process.version}`);
console.log('grid          direction   tavo (wasm)      proj4js   native   vs proj4js  vs native');
for (const name of ['CHENYX06.gsb', 'BETA2007.gsb']) {
  const path = gridPath(name);
  if (!existsSync(path)) {
    console.log(`${name}: not installed (Debian package proj-data)`);
    continue;
  }
  const bytes = readFileSync(path);
  const grid = await loadGrid(bytes);
  const key = name.replace('.gsb', '').toLowerCase();
  proj4.nadgrid(key, bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  const p4 = proj4(`+proj=longlat +ellps=bessel +nadgrids=@${key} +no_defs`,
    '+proj=longlat +ellps=GRS80 +towgs84=0,0,0 +no_defs');
  // Points inside the grid, a cell in from its edges, where all three carry
  // every point.
  const e = grid.extent;
  const cell = grid.subgrids[0].lonInc;
  const rnd = random(3);
  const points = new Float64Array(2 * N);
  for (let i = 0; i < N; i++) {
    points[2 * i] = e.west + cell + (e.east - e.west - 2 * cell) * rnd();
    points[2 * i + 1] = e.south + cell + (e.north - e.south - 2 * cell) * rnd();
  }
  for (const direction of ['forward', 'inverse']) {
    const work = new Float64Array(points.length);
    const tTavo = best(RUNS, () => grid[direction](work), () => work.set(points));
    const tProj4 = best(Math.min(RUNS, 3), () => quiet(() => {
      for (let i = 0; i < N; i++) {
        const r = p4[direction]([points[2 * i], points[2 * i + 1]]);
        if (r) {
          work[2 * i] = r[0];
          work[2 * i + 1] = r[1];
        }
      }
    }));
    const tNative = haveNative ? nativeTransform(path, direction, points, { runs: RUNS }).ms : NaN;
    console.log(`${name.padEnd(14)}${direction.padEnd(9)}${fmt(tTavo)} ${fmt(tProj4)} ${haveNative ? fmt(tNative) : '     n/a   '}`
      + `  ${ratio(tProj4, tTavo)}   ${haveNative ? ratio(tNative, tTavo) : '  n/a'}`);
  }
  grid.close();

  // The load as a page does it: bytes in, grid out (the await included).
  let loads = Infinity;
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now();
    const g = await loadGrid(bytes);
    loads = Math.min(loads, performance.now() - t0);
    g.close();
  }
  const tParse = best(RUNS, () => proj4.nadgrid(`${key}-${Math.random()}`,
    bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)));
  const tNativeLoad = haveNative ? Number(nativeRun('load', path, String(RUNS))) : NaN;
  console.log(`${name.padEnd(14)}${'load'.padEnd(9)}${fmt(loads)} ${fmt(tParse)} ${haveNative ? fmt(tNativeLoad) : '     n/a   '}`
    + `  ${ratio(tParse, loads)}   ${haveNative ? ratio(tNativeLoad, loads) : '  n/a'}`);
}

// What a page downloads: tavo.wasm and one entry, the Emscripten glue and
// the package's API in one file.  The three entries are copies of the same
// code for browsers (tavo.mjs), node's import (node.mjs) and require
// (tavo.cjs); the goal counts the largest with the .wasm.
const dist = join(here, '..', 'dist');
const gz = (file) => gzipSync(readFileSync(file), { level: 9 }).length;
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const wasm = gz(join(dist, 'tavo.wasm'));
const entries = ['tavo.mjs', 'node.mjs', 'tavo.cjs'].map((file) => ({ file, size: gz(join(dist, file)) }));
const largest = entries.reduce((a, b) => (b.size > a.size ? b : a));
const proj4js = gz(join(here, '..', 'node_modules', 'proj4', 'dist', 'proj4.js'));
console.log(`gzipped: tavo.wasm ${kb(wasm)}; entries ${entries.map((e) => `${e.file} ${kb(e.size)}`).join(', ')}`);
console.log(`download: tavo.wasm + ${largest.file} = ${kb(wasm + largest.size)} (goal < 60 KB); proj4js ${kb(proj4js)}`);

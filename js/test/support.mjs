// support.mjs -- what the package's tests share: the agency grids, the
// native library beside the WebAssembly one (js/native/tavo_native.c, built
// by scripts/ci-web.sh), points over a grid, and a builder of small grid
// files for the error cases.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, '..', '..');

export const GRIDS = ['CHENYX06.gsb', 'BETA2007.gsb'];

export function gridPath(name) {
  return join('/usr/share/proj', name);
}

// Each missing piece is a failure in CI (TAVO_REQUIRE_ORACLES) and a
// skip with its reason elsewhere.
export function missing(t, what, path) {
  if (existsSync(path)) return false;
  if (process.env.TAVO_REQUIRE_ORACLES) throw new Error(`${what} is missing: ${path}`);
  t.skip(`${what} is missing: ${path}`);
  return true;
}

export const nativePath = process.env.TAVO_NATIVE ?? join(root, 'build-web-native', 'tavo_native');

const scratch = mkdtempSync(join(tmpdir(), 'tavo-js-'));
let serial = 0;

export function tempPath(name) {
  serial += 1;
  return join(scratch, `${serial}-${name}`);
}

/** The native library's result on the same points: {count, coords, ms}. */
export function nativeTransform(grid, direction, coords, { radians = false, runs = 1, noFade = false } = {}) {
  const input = tempPath('in.bin');
  const output = tempPath('out.bin');
  writeFileSync(input, new Uint8Array(coords.buffer, coords.byteOffset, coords.byteLength));
  const line = execFileSync(nativePath, [
    'transform', grid, direction, radians ? 'rad' : 'deg', input, output, String(runs), noFade ? '1' : '0',
  ], { encoding: 'utf8' });
  const [count, ms] = line.trim().split(' ').map(Number);
  const bytes = readFileSync(output);
  const out = new Float64Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  return { count, coords: out, outcome: new Uint8Array(readFileSync(`${output}.outcome`)), ms };
}

/** The native tavo_values at each point: 14 doubles a point (tavo_native.c). */
export function nativeValues(grid, coords) {
  const input = tempPath('in.bin');
  const output = tempPath('values.bin');
  writeFileSync(input, new Uint8Array(coords.buffer, coords.byteOffset, coords.byteLength));
  execFileSync(nativePath, ['values', grid, input, output]);
  const bytes = readFileSync(output);
  return new Float64Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
}

export function nativeRun(...args) {
  return execFileSync(nativePath, args, { encoding: 'utf8' });
}

// A small deterministic generator, so that every run sees the same points.
export function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

/**
 * n points over the extent widened by `margin` cells on each side: a
 * lattice through nodes, cell centres and edges, then random points, so
 * that the interior, the edges and the band outside all take part.
 */
export function pointsOver(extent, cell, n, margin = 1.5, seed = 1) {
  const rnd = random(seed);
  const w = extent.west - margin * cell;
  const s = extent.south - margin * cell;
  const width = extent.east - extent.west + 2 * margin * cell;
  const height = extent.north - extent.south + 2 * margin * cell;
  const out = new Float64Array(2 * n);
  const side = Math.floor(Math.sqrt(n / 2));
  let i = 0;
  for (let a = 0; a < side && i < n; a++) {
    for (let b = 0; b < side && i < n; b++, i++) {
      out[2 * i] = extent.west + ((extent.east - extent.west) * a) / (side - 1);
      out[2 * i + 1] = extent.south + ((extent.north - extent.south) * b) / (side - 1);
    }
  }
  for (; i < n; i++) {
    out[2 * i] = w + width * rnd();
    out[2 * i + 1] = s + height * rnd();
  }
  return out;
}

export function sameBits(a, b) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  const x = new BigUint64Array(a.buffer, a.byteOffset, a.length);
  const y = new BigUint64Array(b.buffer, b.byteOffset, b.length);
  let differ = 0;
  let first = -1;
  for (let i = 0; i < x.length; i++) {
    if (x[i] !== y[i]) {
      differ += 1;
      if (first < 0) first = i;
    }
  }
  return differ === 0 ? null : `${differ} values differ, the first at ${first}: ${a[first]} and ${b[first]}`;
}

// ---- small binary and text grid files ----

/**
 * A grid file as its parts: header values in seconds, longitudes positive
 * west as the file holds them; damage(g) may change any part first.
 * Sub-grids: {name, parent, s, n, e, w, dlat, dlon, count?}; the nodes
 * take a smooth made-up shift.
 */
export function sampleGrid() {
  return {
    numOrec: 11,
    numSrec: 11,
    numFile: null,
    gsType: 'SECONDS',
    subs: [
      { name: 'PARENT', parent: 'NONE', s: 144000, n: 158400, e: 273600, w: 288000, dlat: 3600, dlon: 3600 },
      { name: 'CHILD', parent: 'PARENT', s: 147600, n: 154800, e: 277200, w: 284400, dlat: 1800, dlon: 1800 },
    ],
    end: true,
  };
}

function nodesOf(sub) {
  const rows = Math.round((sub.n - sub.s) / sub.dlat) + 1;
  const cols = Math.round((sub.w - sub.e) / sub.dlon) + 1;
  const nodes = [];
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) nodes.push([0.25 + r * 0.125 + c * 0.0625, -0.5 - r * 0.03125 + c * 0.25, 0.01, 0.02]);
  }
  return nodes;
}

function pad8(text) {
  return (text + '        ').slice(0, 8);
}

export function toGsb(g) {
  const parts = [];
  const unit = (key, kind, value) => {
    const b = new Uint8Array(16);
    b.set(new TextEncoder().encode(pad8(key)), 0);
    const v = new DataView(b.buffer);
    if (kind === 'i') v.setInt32(8, value, true);
    else if (kind === 'd') v.setFloat64(8, value, true);
    else b.set(new TextEncoder().encode(pad8(value)), 8);
    parts.push(b);
  };
  unit('NUM_OREC', 'i', g.numOrec);
  unit('NUM_SREC', 'i', g.numSrec);
  unit('NUM_FILE', 'i', g.numFile ?? g.subs.length);
  unit('GS_TYPE', 's', g.gsType);
  unit('VERSION', 's', 'NTv2.0');
  unit('SYSTEM_F', 's', 'OLD');
  unit('SYSTEM_T', 's', 'NEW');
  unit('MAJOR_F', 'd', 6378137);
  unit('MINOR_F', 'd', 6356752.314);
  unit('MAJOR_T', 'd', 6378137);
  unit('MINOR_T', 'd', 6356752.314);
  for (const sub of g.subs) {
    const nodes = nodesOf(sub);
    unit('SUB_NAME', 's', sub.name);
    unit('PARENT', 's', sub.parent);
    unit('CREATED', 's', '20240101');
    unit('UPDATED', 's', '20240101');
    unit('S_LAT', 'd', sub.s);
    unit('N_LAT', 'd', sub.n);
    unit('E_LONG', 'd', sub.e);
    unit('W_LONG', 'd', sub.w);
    unit('LAT_INC', 'd', sub.dlat);
    unit('LONG_INC', 'd', sub.dlon);
    unit('GS_COUNT', 'i', sub.count ?? nodes.length);
    const data = new Float32Array(nodes.length * 4);
    nodes.forEach((node, i) => data.set(node, 4 * i));
    parts.push(new Uint8Array(data.buffer));
  }
  if (g.end) {
    const end = new Uint8Array(16);
    end.set(new TextEncoder().encode('END     '));
    parts.push(end);
  }
  const size = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function toGsa(g) {
  const lines = [];
  const unit = (key, value) => lines.push(`${pad8(key)} ${value}`);
  unit('NUM_OREC', g.numOrec);
  unit('NUM_SREC', g.numSrec);
  unit('NUM_FILE', g.numFile ?? g.subs.length);
  unit('GS_TYPE', g.gsType);
  unit('VERSION', 'NTv2.0');
  unit('SYSTEM_F', 'OLD');
  unit('SYSTEM_T', 'NEW');
  unit('MAJOR_F', 6378137);
  unit('MINOR_F', 6356752.314);
  unit('MAJOR_T', 6378137);
  unit('MINOR_T', 6356752.314);
  for (const sub of g.subs) {
    const nodes = nodesOf(sub);
    unit('SUB_NAME', sub.name);
    unit('PARENT', sub.parent);
    unit('CREATED', '20240101');
    unit('UPDATED', '20240101');
    unit('S_LAT', sub.s);
    unit('N_LAT', sub.n);
    unit('E_LONG', sub.e);
    unit('W_LONG', sub.w);
    unit('LAT_INC', sub.dlat);
    unit('LONG_INC', sub.dlon);
    unit('GS_COUNT', sub.count ?? nodes.length);
    for (const node of sub.lines ?? nodes.map((v) => v.join(' '))) lines.push(node);
  }
  if (g.end) lines.push('END');
  return new TextEncoder().encode(lines.join('\n') + '\n');
}

// Every error code that a JavaScript caller can meet comes back as a
// TavoError with the library's code and message: damaged files of both
// forms, arguments, calls that need what the grid lacks, a closed grid, a
// file past 2 GiB, and memory running out at every allocation of a load
// (never an abort).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ERR, TavoError, getModule, loadGrid } from '../dist/node.mjs';
import { sampleGrid, toGsa, toGsb } from './support.mjs';

function damaged(change) {
  const g = sampleGrid();
  change(g);
  return g;
}

async function rejectsWith(promise, code, message) {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof TavoError, `a TavoError, not ${e}`);
    assert.equal(e.name, 'TavoError');
    assert.equal(e.code, code);
    if (message !== undefined) assert.equal(e.message, message);
    return true;
  });
}

test('damaged files give their codes in both forms', async () => {
  const cases = [
    ['NUM_OREC', (g) => { g.numOrec = 12; }, ERR.INV_NUM_OREC, 'Invalid NUM_OREC'],
    ['NUM_SREC', (g) => { g.numSrec = 10; }, ERR.INV_NUM_SREC, 'Invalid NUM_SREC'],
    ['NUM_FILE', (g) => { g.numFile = 0; }, ERR.INV_NUM_FILE, 'Invalid NUM_FILE'],
    ['GS_TYPE', (g) => { g.gsType = 'FURLONGS'; }, ERR.INV_GS_TYPE, 'Invalid GS_TYPE'],
    ['GS_COUNT', (g) => { g.subs[0].count = 0; }, ERR.INV_GS_COUNT, 'Invalid GS_COUNT'],
    ['parent name', (g) => { g.subs[1].parent = 'CHILD'; }, ERR.INV_PARENT_NAME, 'Invalid parent name'],
    ['parent missing', (g) => { g.subs[1].parent = 'NOBODY'; }, ERR.PARENT_NOT_FOUND, 'Parent not found'],
    ['no top level', (g) => { g.subs[0].parent = 'CHILD'; }, ERR.NO_TOP_LEVEL_PARENT, 'No top-level parent'],
    ['loop', (g) => {
      g.subs.push({ ...g.subs[1], name: 'OTHER', parent: 'CHILD' });
      g.subs[1].parent = 'OTHER';
    }, ERR.PARENT_LOOP, 'Parent loop'],
  ];
  for (const [, change, code, message] of cases) {
    await rejectsWith(loadGrid(toGsb(damaged(change))), code, message);
    await rejectsWith(loadGrid(toGsa(damaged(change))), code, message);
  }

  // Cut short: the binary values (I/O error), the text lines.
  const gsb = toGsb(sampleGrid());
  await rejectsWith(loadGrid(gsb.subarray(0, gsb.length - 100)), ERR.IOERR, 'I/O error');
  await rejectsWith(loadGrid(gsb.subarray(0, gsb.length - 100), { onDemand: true }), ERR.IOERR);
  const gsa = new TextDecoder().decode(toGsa(sampleGrid()));
  await rejectsWith(loadGrid(new TextEncoder().encode(gsa.slice(0, gsa.indexOf('SUB_NAME') + 200))),
    ERR.UNEXPECTED_EOF, 'Unexpected EOF');
  const bad = damaged((g) => { g.subs[0].lines = ['1.0D-01 2']; g.subs[0].count = 1; });
  await rejectsWith(loadGrid(toGsa(bad)), ERR.INVALID_LINE, 'Invalid line');
  await rejectsWith(loadGrid(new Uint8Array(0)), ERR.UNEXPECTED_EOF);
  await rejectsWith(loadGrid(new Uint8Array(0), { form: 'gsb' }), ERR.IOERR);
});

test('arguments and calls that need what the grid lacks', async () => {
  const bytes = toGsb(sampleGrid());
  await rejectsWith(loadGrid(bytes, { form: 'tif' }), ERR.UNKNOWN_FILE_TYPE, 'Unknown file type');
  await rejectsWith(loadGrid(bytes, { extent: [10, 10, 11, 11] }), ERR.INV_EXTENT, 'Invalid extent');
  await assert.rejects(loadGrid('not bytes'), TypeError);

  const noOrig = await loadGrid(bytes, { keepOriginal: false });
  assert.throws(() => noOrig.write('gsb'), (e) => e.code === ERR.ORIG_DATA_NOT_KEPT && e.message === 'Original data not kept');
  const lazy = await loadGrid(bytes, { onDemand: true });
  assert.throws(() => lazy.write('gsa'), (e) => e.code === ERR.DATA_NOT_READ && e.message === 'Data not read yet');
  assert.throws(() => lazy.write('tif'), (e) => e.code === ERR.UNKNOWN_FILE_TYPE);
  assert.throws(() => lazy.write('gsb', { byteOrder: 'middle' }), RangeError);

  // A binary grid holding a NaN (its first node's latitude shift) cannot
  // be written as text, and still can as binary.
  const nan = toGsb(sampleGrid());
  new DataView(nan.buffer).setFloat32(22 * 16, NaN, true);
  const holdsNan = await loadGrid(nan);
  assert.throws(() => holdsNan.write('gsa'), (e) => e instanceof TavoError && e.code === ERR.NOT_FINITE && e.code === 324 && e.message === 'Number not finite');
  const written = holdsNan.write('gsb');
  assert.ok(Number.isNaN(new DataView(written.buffer, written.byteOffset).getFloat32(22 * 16, true)));
  holdsNan.close();

  // A closed grid: every call is refused, and closing again does nothing.
  lazy.close();
  lazy.close();
  for (const call of [
    () => lazy.forward(new Float64Array(2)), () => lazy.inverse(new Float64Array(2)), () => lazy.find(0, 0), () => lazy.values(0, 0),
    () => lazy.list(), () => lazy.dump(), () => lazy.validate(), () => lazy.write('gsb'), () => lazy.subgrids,
  ]) {
    assert.throws(call, (e) => e instanceof TavoError && e.code === ERR.NULL_HDR && e.message === 'NULL header');
  }
  noOrig.close();
});

test('a file past 2 GiB is refused: File too large', async () => {
  // Bytes: refused before any copy into the module.
  await rejectsWith(loadGrid(new Uint8Array(2 ** 31)), ERR.FILE_TOO_LARGE, 'File too large');
  // A file of the module's file system that says it holds 3 GB.
  const m = await getModule();
  m.FS.writeFile('/huge.gsb', toGsb(sampleGrid()));
  m.FS.lookupPath('/huge.gsb').node.usedBytes = 3e9;
  const path = m._malloc(16);
  const rc = m._malloc(4);
  m.stringToUTF8('/huge.gsb', path, 16);
  assert.equal(m._tavo_load_file(path, 1, 1, 0, rc), 0);
  assert.equal(m.HEAP32[rc >> 2], ERR.FILE_TOO_LARGE);
  m._free(path);
  m._free(rc);
  m.FS.unlink('/huge.gsb');
});

test('memory running out at any allocation of a load gives No memory, never an abort', async () => {
  const m = await getModule();
  const bytes = toGsb(sampleGrid());
  const data = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, data);
  const rc = m._malloc(4);

  // Take every byte the heap can give, up to its 2 GiB, in ever smaller
  // blocks; the last ones are freed one at a time below.
  const taken = [];
  for (const size of [1 << 28, 1 << 24, 1 << 20, 1 << 16, 1 << 12, 1 << 8, 64]) {
    for (let p = m._malloc(size); p !== 0; p = m._malloc(size)) taken.push(p);
  }
  assert.ok(m.HEAPU8.length > 1 << 30, `the heap grew to ${m.HEAPU8.length} bytes`);
  await rejectsWith(loadGrid(bytes), ERR.NO_MEMORY, 'No memory');

  // Some room at the end of the heap, taken again in blocks of 64 bytes
  // that are then given back one at a time: each load fails with No memory
  // at a later allocation, until one succeeds.
  let room = 0;
  while (room < 65536 && taken.length > 0) {
    m._free(taken.pop());
    room += 4096;
  }
  for (let p = m._malloc(64); p !== 0; p = m._malloc(64)) taken.push(p);
  let failures = 0;
  for (;;) {
    assert.ok(taken.length > 0, 'the load never succeeded');
    m._free(taken.pop());
    const hdr = m._tavo_load_buffer(data, bytes.length, 1, 1, 1, 0, rc);
    const code = m.HEAP32[rc >> 2];
    if (code === 0) {
      m._tavo_delete(hdr);
      break;
    }
    // A binary load returns its handle with the code, to be released.
    assert.equal(code, ERR.NO_MEMORY);
    m._tavo_delete(hdr);
    failures += 1;
  }
  assert.ok(failures > 20, `loads failed ${failures} times`);
  for (const p of taken) m._free(p);
  m._free(data);
  m._free(rc);
  const grid = await loadGrid(bytes);
  assert.equal(grid.forward(new Float64Array([-78.3, 41.7])), 1);
  grid.close();
});

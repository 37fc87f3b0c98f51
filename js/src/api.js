// api.js -- the package's JavaScript API over the WebAssembly module.
//
// The package build (scripts/build.mjs) puts this file between the
// Emscripten glue, which defines createTavoModule, and an entry's own lines,
// which define loadWasmBytes() (how the .wasm file is found: fetched beside
// the module in a browser, read from disk in node) and export the names
// below.  LAYOUT, the byte offsets of the C structures' fields in the
// module's memory, is written in by the build as well.
//
// Every call goes through the library's own C functions: the bytes of a
// grid are copied into the module's heap and loaded with tavo_load_buffer,
// points are copied in and out in chunks around tavo_transform(_ex), and
// reports come back as strings from tavo_*_str.

/** File types, dump bits, byte orders and outcomes of the C library. */
const FILE_TYPE = { gsb: 1, gsa: 2 };
const DUMP = { HEADERS: 0x01, RECORDS: 0x02, SUMMARY: 0x04, VALUES: 0x10, ACCURACIES: 0x20 };
const BYTE_ORDER = { input: 0, big: 1, little: 2, native: 3 };
const STATUS = ['not-found', 'inside', 'north-edge', 'west-edge', 'nw-corner', 'near'];
const OUTCOME = { OUTSIDE: 0, INSIDE: 1, FADED: 2, NOT_CONVERGED: 3, UNREADABLE: 4 };
const TRANSFORM_NO_FADE = 0x01;

/** The library's error codes that a JavaScript caller can meet. */
const ERR = {
  NO_MEMORY: 1,
  IOERR: 2,
  NULL_HDR: 3,
  FILE_TOO_LARGE: 4,
  INV_NUM_OREC: 301,
  INV_NUM_SREC: 302,
  INV_NUM_FILE: 303,
  INV_GS_TYPE: 304,
  INV_GS_COUNT: 305,
  INV_PARENT_NAME: 307,
  PARENT_NOT_FOUND: 308,
  NO_TOP_LEVEL_PARENT: 309,
  PARENT_LOOP: 310,
  INV_EXTENT: 313,
  UNKNOWN_FILE_TYPE: 315,
  ORIG_DATA_NOT_KEPT: 319,
  DATA_NOT_READ: 320,
  UNEXPECTED_EOF: 322,
  INVALID_LINE: 323,
  NOT_FINITE: 324,
};

// Record positions are 32-bit longs in this build: the library refuses
// files past this many bytes (TAVO_ERR_FILE_TOO_LARGE).
const MAX_FILE_BYTES = 2147483647;
// Points carried per call into the module: 128 KB of coordinates, reused,
// which stay in the processor's cache from the copy in, through the
// transformation, to the copy out (a megabyte took a tenth longer).
const CHUNK_POINTS = 8192;
const DEGREES_PER_RADIAN = 180 / Math.PI;

/** An error of the library: its code (TAVO_ERR_*) and its message. */
class TavoError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'TavoError';
    this.code = code;
  }
}

let modulePromise = null;

/**
 * Instantiates the WebAssembly module once; every grid shares it.
 * options.wasm: the module's bytes, or a URL to fetch them from, in place
 * of the .wasm file shipped beside this script.
 */
function init(options = {}) {
  if (modulePromise === null) {
    modulePromise = (async () => {
      let wasm = options.wasm;
      if (wasm === undefined) wasm = await loadWasmBytes();
      else if (typeof wasm === 'string' || wasm instanceof URL) wasm = await fetchBytes(wasm);
      const m = await createTavoModule({ wasmBinary: wasm, print() {}, printErr() {} });
      m.tavoScratch = 0;
      return m;
    })();
    // A failed start may be tried again.
    modulePromise.catch(() => {
      modulePromise = null;
    });
  }
  return modulePromise;
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`tavo: cannot fetch ${url}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/** The Emscripten module itself, for calling the C functions as in C. */
function getModule(options) {
  return init(options);
}

function errorOf(m, code) {
  return new TavoError(code, m.UTF8ToString(m._tavo_errmsg(code, 0)));
}

function mallocOrThrow(m, bytes) {
  const p = m._malloc(bytes);
  if (p === 0) throw errorOf(m, ERR.NO_MEMORY);
  return p;
}

// The module's memory may grow on any allocation, which replaces the
// views: they are always taken from the module afresh.
function takeString(m, p) {
  if (p === 0) throw errorOf(m, ERR.NO_MEMORY);
  const s = m.UTF8ToString(p);
  m._tavo_free_str(p);
  return s;
}

function toBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('tavo: a grid is an ArrayBuffer or a Uint8Array');
}

// A binary file begins with the keyword NUM_OREC and the integer 11 in
// either byte order; a text file with the keyword and the digits.
function sniffForm(bytes) {
  if (bytes.length >= 12) {
    const le = bytes[8] === 11 && bytes[9] === 0 && bytes[10] === 0 && bytes[11] === 0;
    const be = bytes[8] === 0 && bytes[9] === 0 && bytes[10] === 0 && bytes[11] === 11;
    if (le || be) return 'gsb';
  }
  return 'gsa';
}

function extentValues(extent) {
  if (Array.isArray(extent)) return extent.map(Number);
  return [extent.west, extent.south, extent.east, extent.north].map(Number);
}

// A grid that is collected without close() is released by the registry.
const registry =
  typeof FinalizationRegistry === 'function'
    ? new FinalizationRegistry(({ m, hdr, buffer }) => {
        m._tavo_delete(hdr);
        if (buffer !== 0) m._free(buffer);
      })
    : null;

/**
 * Loads a grid from the bytes of a .gsb or .gsa file.
 *   options.form          'gsb' or 'gsa' (default: told by the bytes)
 *   options.extent        {west, south, east, north} or [w, s, e, n] in
 *                         degrees: clip a binary grid while it loads
 *   options.onDemand      keep the values in the bytes and read them as
 *                         points need them (binary grids)
 *   options.keepOriginal  keep the header records and accuracies, which
 *                         write() and the header dump need (default true)
 * Rejects with a TavoError carrying the library's code.
 */
async function loadGrid(data, options = {}) {
  const m = await init();
  const bytes = toBytes(data);
  const form = options.form ?? sniffForm(bytes);
  const type = FILE_TYPE[form];
  if (type === undefined) throw errorOf(m, 315);
  if (bytes.length > MAX_FILE_BYTES) throw errorOf(m, ERR.FILE_TOO_LARGE);
  const onDemand = Boolean(options.onDemand);
  const keep = options.keepOriginal ?? true;

  const buffer = mallocOrThrow(m, Math.max(bytes.length, 1));
  let extentPtr = 0;
  let rcPtr = 0;
  let hdr = 0;
  try {
    m.HEAPU8.set(bytes, buffer);
    rcPtr = mallocOrThrow(m, 4);
    if (options.extent != null) {
      extentPtr = mallocOrThrow(m, 32);
      m.HEAPF64.set(extentValues(options.extent), extentPtr >> 3);
    }
    hdr = m._tavo_load_buffer(buffer, bytes.length, type, keep ? 1 : 0, onDemand ? 0 : 1, extentPtr, rcPtr);
    const rc = m.HEAP32[rcPtr >> 2];
    if (rc !== 0) throw errorOf(m, rc);
  } catch (e) {
    if (hdr !== 0) m._tavo_delete(hdr);
    m._free(buffer);
    throw e;
  } finally {
    if (extentPtr !== 0) m._free(extentPtr);
    if (rcPtr !== 0) m._free(rcPtr);
  }
  // On demand, the handle reads its values from the bytes in the heap:
  // they live as long as the grid.
  const kept = onDemand && form === 'gsb' ? buffer : 0;
  if (kept === 0) m._free(buffer);
  return new Grid(m, hdr, kept, form);
}

/** A loaded grid.  Release it with close(). */
class Grid {
  #m;
  #hdr;
  #buffer;
  #token = {};

  constructor(m, hdr, buffer, form) {
    this.#m = m;
    this.#hdr = hdr;
    this.#buffer = buffer;
    /** 'gsb' or 'gsa' */
    this.form = form;
    /** whether the values are read on demand from the bytes */
    this.onDemand = buffer !== 0;
    if (registry !== null) registry.register(this, { m, hdr, buffer }, this.#token);
  }

  #live() {
    if (this.#hdr === 0) throw errorOf(this.#m, ERR.NULL_HDR);
    return this.#hdr;
  }

  #i32(p) {
    return this.#m.HEAP32[p >> 2];
  }

  #f64(p) {
    return this.#m.HEAPF64[p >> 3];
  }

  #text(p, n) {
    let s = '';
    for (let i = 0; i < n; i++) {
      const c = this.#m.HEAPU8[p + i];
      if (c === 0) break;
      s += String.fromCharCode(c);
    }
    return s.trimEnd();
  }

  /** The handle's address in the module's memory, for the C functions. */
  get handle() {
    return this.#live();
  }

  /** The GS_TYPE unit of the file: 'SECONDS', 'MINUTES' or 'DEGREES'. */
  get gsType() {
    return this.#text(this.#live() + LAYOUT.hdr.gs_type, 8);
  }

  /** The repairs made while loading (bits TAVO_FIX_*). */
  get fixed() {
    return this.#i32(this.#live() + LAYOUT.hdr.fixed);
  }

  /** The file's extent in degrees, longitude positive east. */
  get extent() {
    const h = this.#live();
    const o = LAYOUT.hdr;
    return {
      west: this.#f64(h + o.lon_min),
      south: this.#f64(h + o.lat_min),
      east: this.#f64(h + o.lon_max),
      north: this.#f64(h + o.lat_max),
    };
  }

  /** The sub-grids in file order, those clipped away included (active false). */
  get subgrids() {
    const h = this.#live();
    const n = this.#i32(h + LAYOUT.hdr.num_recs);
    const recs = this.#i32(h + LAYOUT.hdr.recs);
    const o = LAYOUT.rec;
    const out = [];
    for (let i = 0; recs !== 0 && i < n; i++) {
      const r = recs + i * o.size;
      const parent = this.#i32(r + o.parent);
      out.push({
        index: i,
        name: this.#text(r + o.record_name, 8),
        parent: parent === 0 ? null : (parent - recs) / o.size,
        active: this.#i32(r + o.active) !== 0,
        west: this.#f64(r + o.lon_min),
        south: this.#f64(r + o.lat_min),
        east: this.#f64(r + o.lon_max),
        north: this.#f64(r + o.lat_max),
        lonInc: this.#f64(r + o.lon_inc),
        latInc: this.#f64(r + o.lat_inc),
        rows: this.#i32(r + o.nrows),
        cols: this.#i32(r + o.ncols),
      });
    }
    return out;
  }

  /**
   * Carries points from the source datum to the target datum, in place.
   * coords: Float64Array of interleaved longitude, latitude (degrees, or
   * radians with {radians: true}).  Returns the number of points changed;
   * with {outcome: true} (or a Uint8Array of one entry per point) returns
   * {count, outcome}, outcome[i] one of OUTCOME.  {noFade: true} leaves
   * points in the band outside the grids as given.
   */
  forward(coords, options = {}) {
    return this.#transform(coords, options, 1);
  }

  /** The inverse of forward(), with the same arguments. */
  inverse(coords, options = {}) {
    return this.#transform(coords, options, 0);
  }

  #transform(coords, options, direction) {
    const hdr = this.#live();
    const m = this.#m;
    if (!(coords instanceof Float64Array)) {
      throw new TypeError('tavo: points are a Float64Array of interleaved longitude, latitude');
    }
    if (coords.length % 2 !== 0) throw new RangeError('tavo: an odd number of coordinates');
    const n = coords.length / 2;
    const factor = options.radians ? DEGREES_PER_RADIAN : 1.0;
    const flags = options.noFade ? TRANSFORM_NO_FADE : 0;
    let outcome = null;
    if (options.outcome) {
      outcome = options.outcome instanceof Uint8Array ? options.outcome : new Uint8Array(n);
      if (outcome.length < n) throw new RangeError('tavo: the outcome array is shorter than the points');
    }
    const ex = outcome !== null || flags !== 0;
    if (ex && typeof m._tavo_transform_ex !== 'function') {
      throw new Error('tavo: this build of the module has no per-point outcomes');
    }
    // One scratch area of the module, of CHUNK_POINTS points and as many
    // outcome bytes, made on first use and kept.
    if (m.tavoScratch === 0) m.tavoScratch = mallocOrThrow(m, CHUNK_POINTS * 17);
    const pts = m.tavoScratch;
    const out = pts + CHUNK_POINTS * 16;
    let count = 0;
    for (let first = 0; first < n; first += CHUNK_POINTS) {
      const k = Math.min(CHUNK_POINTS, n - first);
      m.HEAPF64.set(coords.subarray(2 * first, 2 * (first + k)), pts >> 3);
      count += ex
        ? m._tavo_transform_ex(hdr, factor, k, pts, direction, flags, outcome !== null ? out : 0)
        : m._tavo_transform(hdr, factor, k, pts, direction);
      coords.set(m.HEAPF64.subarray(pts >> 3, (pts >> 3) + 2 * k), 2 * first);
      if (outcome !== null) outcome.set(m.HEAPU8.subarray(out, out + k), first);
    }
    return outcome !== null ? { count, outcome } : count;
  }

  /**
   * The sub-grid that governs a point (degrees): {index, name, status}, the
   * status one of STATUS; null when no grid governs it.
   */
  find(lon, lat) {
    const hdr = this.#live();
    const m = this.#m;
    const statusPtr = mallocOrThrow(m, 4);
    try {
      const rec = m._tavo_find_rec(hdr, lon, lat, statusPtr);
      if (rec === 0) return null;
      const recs = this.#i32(hdr + LAYOUT.hdr.recs);
      const index = (rec - recs) / LAYOUT.rec.size;
      return {
        index,
        name: this.#text(rec + LAYOUT.rec.record_name, 8),
        status: STATUS[this.#i32(statusPtr)],
      };
    } finally {
      m._free(statusPtr);
    }
  }

  /**
   * The values of the grid at points: the shift that forward() applies
   * there (degrees, seconds of arc, metres east and north), the
   * accuracies, the governing sub-grid and the point's status and outcome.
   * values(lon, lat) gives one object; values(coords) one per point of an
   * interleaved Float64Array.  {radians: true} as for forward().  A field
   * without a value is NaN; index and name are null where no grid governs.
   */
  values(lon, lat, options = {}) {
    const hdr = this.#live();
    const m = this.#m;
    const single = typeof lon === 'number';
    const coords = single ? new Float64Array([lon, lat]) : lon;
    if (!single) options = lat ?? {};
    if (!(coords instanceof Float64Array) || coords.length % 2 !== 0) {
      throw new TypeError('tavo: values of a point (lon, lat) or of a Float64Array of pairs');
    }
    const n = coords.length / 2;
    const o = LAYOUT.values;
    const out = [];
    const factor = options.radians ? DEGREES_PER_RADIAN : 1.0;
    const recs = this.#i32(hdr + LAYOUT.hdr.recs);
    for (let first = 0; first < n; first += CHUNK_POINTS) {
      const k = Math.min(CHUNK_POINTS, n - first);
      const pts = mallocOrThrow(m, 16 * k);
      let vals = 0;
      try {
        vals = mallocOrThrow(m, o.size * k);
        m.HEAPF64.set(coords.subarray(2 * first, 2 * (first + k)), pts >> 3);
        m._tavo_values(hdr, factor, k, pts, vals);
        for (let i = 0; i < k; i++) {
          const v = vals + i * o.size;
          const rec = this.#i32(v + o.rec);
          const f = (field) => this.#f64(v + o[field]);
          out.push({
            index: rec === 0 ? null : (rec - recs) / LAYOUT.rec.size,
            name: rec === 0 ? null : this.#text(rec + LAYOUT.rec.record_name, 8),
            status: STATUS[this.#i32(v + o.status)],
            outcome: this.#i32(v + o.outcome),
            hasAccuracy: this.#i32(v + o.has_accuracy) !== 0,
            dlon: f('dlon'),
            dlat: f('dlat'),
            lonShift: f('lon_shift'),
            latShift: f('lat_shift'),
            east: f('east'),
            north: f('north'),
            lonAccuracy: f('lon_accuracy'),
            latAccuracy: f('lat_accuracy'),
            eastAccuracy: f('east_accuracy'),
            northAccuracy: f('north_accuracy'),
          });
        }
      } finally {
        m._free(pts);
        if (vals !== 0) m._free(vals);
      }
    }
    return single ? out[0] : out;
  }

  /**
   * Validates the grid (repairing the kept header texts in place) and
   * returns the report; empty for a clean file.  With {code: true},
   * returns {code, report}: 0 clean, 101 repairs only, else the code of the
   * last failing check.
   */
  validate(options = {}) {
    const hdr = this.#live();
    const m = this.#m;
    const rcPtr = mallocOrThrow(m, 4);
    try {
      const text = m._tavo_validate_str(hdr, rcPtr);
      const code = m.HEAP32[rcPtr >> 2];
      const report = takeString(m, text);
      return options.code ? { code, report } : report;
    } finally {
      m._free(rcPtr);
    }
  }

  /** One line per sub-grid; {summary: true} one line for the file; {headings: true} column headings first. */
  list(options = {}) {
    const hdr = this.#live();
    const mode = options.summary ? 0x04 : 0;
    return takeString(this.#m, this.#m._tavo_list_str(hdr, mode, options.headings ? 1 : 0));
  }

  /** The dump of the sections that mode's DUMP bits choose (default the records). */
  dump(mode = DUMP.RECORDS) {
    const hdr = this.#live();
    return takeString(this.#m, this.#m._tavo_dump_str(hdr, mode | 0));
  }

  /**
   * The grid written as a file: form 'gsb' or 'gsa'; for 'gsb',
   * options.byteOrder 'input' (default), 'big', 'little' or 'native'.
   * Returns the file's bytes.  The grid must have been loaded with its
   * values and keepOriginal (codes 319, 320 otherwise); a grid holding a
   * NaN or an infinity cannot be written as 'gsa' (code 324).
   */
  write(form = 'gsb', options = {}) {
    const hdr = this.#live();
    const m = this.#m;
    if (form !== 'gsb' && form !== 'gsa') throw errorOf(m, 315);
    const order = BYTE_ORDER[options.byteOrder ?? 'input'];
    if (order === undefined) throw new RangeError(`tavo: unknown byte order ${options.byteOrder}`);
    // The writer writes a file: one in the module's memory file system,
    // read back and removed.
    const path = `/tmp/tavo-write.${form}`;
    const size = m.lengthBytesUTF8(path) + 1;
    const pathPtr = mallocOrThrow(m, size);
    try {
      m.stringToUTF8(path, pathPtr, size);
      const rc = m._tavo_write_file(hdr, pathPtr, order);
      if (rc !== 0) throw errorOf(m, rc);
      return m.FS.readFile(path);
    } finally {
      m._free(pathPtr);
      try {
        m.FS.unlink(path);
      } catch {
        // nothing was written
      }
    }
  }

  /** Releases the grid; later calls throw a TavoError (NULL header). */
  close() {
    if (this.#hdr === 0) return;
    if (registry !== null) registry.unregister(this.#token);
    this.#m._tavo_delete(this.#hdr);
    if (this.#buffer !== 0) this.#m._free(this.#buffer);
    this.#hdr = 0;
    this.#buffer = 0;
  }
}

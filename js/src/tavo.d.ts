// Types of the tavo package: grid-shift files in WebAssembly.

/** An error of the library: `code` is its TAVO_ERR_* number. */
export class TavoError extends Error {
  readonly name: 'TavoError';
  readonly code: number;
}

export interface Extent {
  west: number;
  south: number;
  east: number;
  north: number;
}

export interface LoadOptions {
  /** 'gsb' or 'gsa'; by default told by the bytes. */
  form?: 'gsb' | 'gsa';
  /** Clip a binary grid while it loads (degrees, longitude positive east). */
  extent?: Extent | [number, number, number, number];
  /** Keep the values in the bytes and read them as points need them. */
  onDemand?: boolean;
  /** Keep header records and accuracies (needed by write()); default true. */
  keepOriginal?: boolean;
}

export interface TransformOptions {
  /** Coordinates are radians rather than degrees. */
  radians?: boolean;
  /** Report what became of each point (OUTCOME values). */
  outcome?: boolean | Uint8Array;
  /** No fade band outside the grids: points there stay as given. */
  noFade?: boolean;
}

export interface TransformResult {
  count: number;
  outcome: Uint8Array;
}

export interface SubGrid extends Extent {
  index: number;
  name: string;
  /** Index of the parent sub-grid, null at the top level. */
  parent: number | null;
  /** False once clipped away by an extent. */
  active: boolean;
  lonInc: number;
  latInc: number;
  rows: number;
  cols: number;
}

export interface Found {
  index: number;
  name: string;
  status: 'inside' | 'north-edge' | 'west-edge' | 'nw-corner' | 'near';
}

/** The values of the grid at a point; NaN where a field has none. */
export interface Values {
  /** The governing sub-grid, null where no grid governs the point. */
  index: number | null;
  name: string | null;
  status: 'not-found' | Found['status'];
  /** An OUTCOME value: OUTSIDE, INSIDE, FADED or UNREADABLE. */
  outcome: number;
  hasAccuracy: boolean;
  /** The shift in degrees (longitude positive east). */
  dlon: number;
  dlat: number;
  /** The shift in seconds of arc. */
  lonShift: number;
  latShift: number;
  /** The shift in metres east and north on the source ellipsoid. */
  east: number;
  north: number;
  lonAccuracy: number;
  latAccuracy: number;
  eastAccuracy: number;
  northAccuracy: number;
}

export class Grid {
  readonly form: 'gsb' | 'gsa';
  readonly onDemand: boolean;
  /** The handle's address in the module's memory, for the C functions. */
  readonly handle: number;
  readonly gsType: string;
  /** Repairs made while loading (TAVO_FIX_* bits). */
  readonly fixed: number;
  readonly extent: Extent;
  readonly subgrids: SubGrid[];
  /** In place on interleaved longitude, latitude; returns the count changed. */
  forward(coords: Float64Array, options?: TransformOptions & { outcome?: false }): number;
  forward(coords: Float64Array, options: TransformOptions & { outcome: true | Uint8Array }): TransformResult;
  inverse(coords: Float64Array, options?: TransformOptions & { outcome?: false }): number;
  inverse(coords: Float64Array, options: TransformOptions & { outcome: true | Uint8Array }): TransformResult;
  find(lon: number, lat: number): Found | null;
  values(lon: number, lat: number, options?: { radians?: boolean }): Values;
  values(coords: Float64Array, options?: { radians?: boolean }): Values[];
  validate(options?: { code?: false }): string;
  validate(options: { code: true }): { code: number; report: string };
  list(options?: { summary?: boolean; headings?: boolean }): string;
  /** mode: DUMP bits, default DUMP.RECORDS. */
  dump(mode?: number): string;
  write(form?: 'gsb' | 'gsa', options?: { byteOrder?: 'input' | 'big' | 'little' | 'native' }): Uint8Array;
  close(): void;
}

export function loadGrid(bytes: ArrayBuffer | ArrayBufferView, options?: LoadOptions): Promise<Grid>;
/** Starts the module once; options.wasm replaces the shipped tavo.wasm. */
export function init(options?: { wasm?: ArrayBuffer | Uint8Array | string | URL }): Promise<EmscriptenModule>;
/** The Emscripten module: the C functions as _tavo_load_file, ..., and its FS. */
export function getModule(options?: { wasm?: ArrayBuffer | Uint8Array | string | URL }): Promise<EmscriptenModule>;

/** The module's C functions and runtime, as Emscripten exports them. */
export interface EmscriptenModule {
  HEAPU8: Uint8Array;
  HEAP32: Int32Array;
  HEAPF64: Float64Array;
  FS: any;
  UTF8ToString(ptr: number): string;
  stringToUTF8(s: string, ptr: number, max: number): void;
  lengthBytesUTF8(s: string): number;
  _malloc(n: number): number;
  _free(p: number): void;
  _fopen(path: number, mode: number): number;
  _fclose(fp: number): number;
  _tavo_load_file(path: number, keepOrig: number, readData: number, extent: number, prc: number): number;
  _tavo_load_buffer(data: number, size: number, type: number, keepOrig: number, readData: number,
                    extent: number, prc: number): number;
  _tavo_delete(hdr: number): void;
  _tavo_filetype(path: number): number;
  _tavo_errmsg(code: number, buf: number): number;
  _tavo_find_rec(hdr: number, lon: number, lat: number, pstatus: number): number;
  _tavo_forward(hdr: number, degFactor: number, n: number, coord: number): number;
  _tavo_inverse(hdr: number, degFactor: number, n: number, coord: number): number;
  _tavo_transform(hdr: number, degFactor: number, n: number, coord: number, direction: number): number;
  _tavo_transform_ex(hdr: number, degFactor: number, n: number, coord: number, direction: number,
                     flags: number, outcome: number): number;
  _tavo_values(hdr: number, degFactor: number, n: number, coord: number, values: number): number;
  _tavo_write_file(hdr: number, path: number, byteOrder: number): number;
  _tavo_validate(hdr: number, fp: number): number;
  _tavo_dump(hdr: number, fp: number, mode: number): void;
  _tavo_list(hdr: number, fp: number, mode: number, doHdrLine: number): void;
  _tavo_validate_str(hdr: number, prc: number): number;
  _tavo_dump_str(hdr: number, mode: number): number;
  _tavo_list_str(hdr: number, mode: number, doHdrLine: number): number;
  _tavo_free_str(p: number): void;
  [name: string]: any;
}

export const ERR: Readonly<Record<string, number>>;
export const DUMP: Readonly<{ HEADERS: number; RECORDS: number; SUMMARY: number; VALUES: number; ACCURACIES: number }>;
export const OUTCOME: Readonly<{ OUTSIDE: 0; INSIDE: 1; FADED: 2; NOT_CONVERGED: 3; UNREADABLE: 4 }>;
export const STATUS: readonly string[];
export const FILE_TYPE: Readonly<{ gsb: 1; gsa: 2 }>;
export const version: string;

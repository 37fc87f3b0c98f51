// build.mjs -- assembles the npm package in js/dist from the Emscripten
// build's output:
//
//   node js/scripts/build.mjs BUILD_DIR
//
// BUILD_DIR/js holds tavo_module.js and .wasm (the library) and
// tavo_layout.js (prints the structures' field offsets).  Each entry point
// is the glue, the layout, src/api.js and the entry's own lines:
//   dist/tavo.mjs  ES module for browsers and bundlers: fetches tavo.wasm
//                  beside itself; no node built-ins
//   dist/node.mjs  ES module for node: reads tavo.wasm from disk
//   dist/tavo.cjs  CommonJS for node (require)
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { parse } from 'acorn';

const here = dirname(fileURLToPath(import.meta.url));
const pkg = join(here, '..');
const out = process.argv[2] ? join(process.argv[2], 'js') : null;
if (out === null) {
  console.error('usage: node js/scripts/build.mjs BUILD_DIR');
  process.exit(2);
}

// The glue's file system (FS) is Emscripten's in full, a fifth of the
// download.  What serves only pages built with Emscripten's own loaders --
// files preloaded or fetched lazily over XHR, and kept in IndexedDB -- is
// dropped: this module is given its bytes, and its files live in memory.
// Every other call of FS stays (files and folders: writeFile, readFile,
// mkdir, readdir, stat, unlink, rename, open, read, write, ...).  So do the
// system calls' helpers (SYSCALLS) but those of calls that the library
// never makes (mknod, access, readlink, dup, mkdir, msync, the *at calls).
// A name that is missing, or still called after the cut, stops the build:
// the glue of another Emscripten would need these lists looked at again.
const DROPPED = {
  FS: [
    'createLazyFile', 'createPreloadedFile', 'forceLoadFile',
    'indexedDB', 'DB_NAME', 'DB_VERSION', 'DB_STORE_NAME', 'saveFilesToDB', 'loadFilesFromDB', 'syncfs',
  ],
  SYSCALLS: ['doMknod', 'doAccess', 'doReadlink', 'doDup', 'doMkdir', 'doMsync', 'calculateAt'],
};

function trimFileSystem(code) {
  const cuts = [];
  const visit = (node) => {
    if (node === null || typeof node !== 'object') return;
    if (Array.isArray(node)) return node.forEach(visit);
    const names = node.type === 'VariableDeclarator' ? DROPPED[node.id.name] : undefined;
    if (names !== undefined && node.init?.type === 'ObjectExpression') {
      for (const p of node.init.properties) {
        const name = p.key.name ?? p.key.value;
        if (names.includes(name)) cuts.push({ p, name: `${node.id.name}.${name}` });
      }
    }
    for (const key of Object.keys(node)) if (key !== 'type') visit(node[key]);
  };
  visit(parse(code, { ecmaVersion: 2020 }));
  const all = Object.entries(DROPPED).flatMap(([object, names]) => names.map((name) => `${object}.${name}`));
  const missing = all.filter((name) => !cuts.some((c) => c.name === name));
  if (missing.length > 0) throw new Error(`build.mjs: the glue has no ${missing.join(', ')}`);
  let out = code;
  for (const { p } of cuts.sort((a, b) => b.p.start - a.p.start)) {
    const end = out[p.end] === ',' ? p.end + 1 : p.end;
    out = out.slice(0, p.start) + out.slice(end);
  }
  const still = all.filter((name) => new RegExp(`\\b${name.split('.')[1]}\\b`).test(out));
  if (still.length > 0) throw new Error(`build.mjs: the glue still uses ${still.join(', ')}`);
  return out;
}

const layout = JSON.parse(execFileSync(process.execPath, [join(out, 'tavo_layout.js')], { encoding: 'utf8' }));
// The glue's own export lines (module.exports, define) are dropped: each
// entry exports in its own way.
let glue = readFileSync(join(out, 'tavo_module.js'), 'utf8');
const footer = glue.indexOf("if (typeof exports === 'object' && typeof module === 'object')");
if (footer < 0) throw new Error('build.mjs: the glue has no export footer to drop');
glue = glue.slice(0, footer);
if (/\brequire\s*\(/.test(glue)) throw new Error('build.mjs: the glue calls require()');
glue = trimFileSystem(glue);
const api = readFileSync(join(pkg, 'src', 'api.js'), 'utf8');

const version = JSON.parse(readFileSync(join(pkg, 'package.json'), 'utf8')).version;

const names = [
  'loadGrid', 'init', 'getModule', 'Grid', 'TavoError', 'ERR', 'DUMP', 'OUTCOME', 'STATUS', 'FILE_TYPE', 'version',
];
const body = [
  `// tavo ${version}: grid-shift files in WebAssembly.  Built by js/scripts/build.mjs.`,
  glue,
  `const LAYOUT = ${JSON.stringify(layout)};`,
  `const version = ${JSON.stringify(version)};`,
  api,
].join('\n');

const entries = {
  'tavo.mjs': {
    head: '',
    wasm: `async function loadWasmBytes() {
  const response = await fetch(new URL('./tavo.wasm', import.meta.url));
  if (!response.ok) throw new Error('tavo: cannot fetch tavo.wasm: ' + response.status);
  return new Uint8Array(await response.arrayBuffer());
}`,
    tail: `export { ${names.join(', ')} };`,
  },
  'node.mjs': {
    head: "import { readFile } from 'node:fs/promises';",
    wasm: `async function loadWasmBytes() {
  return readFile(new URL('./tavo.wasm', import.meta.url));
}`,
    tail: `export { ${names.join(', ')} };`,
  },
  'tavo.cjs': {
    head: "'use strict';",
    wasm: `async function loadWasmBytes() {
  return require('node:fs').readFileSync(require('node:path').join(__dirname, 'tavo.wasm'));
}`,
    tail: `module.exports = { ${names.join(', ')} };`,
  },
};

// Shortened by terser (a devDependency: npm ci in js/ first), which
// mangles the glue's long internal names that Emscripten leaves without a
// closure compiler.  The names the package exports stay.
const { minify } = await import('terser');
const dist = join(pkg, 'dist');
mkdirSync(dist, { recursive: true });
for (const [file, e] of Object.entries(entries)) {
  const source = [e.head, body, e.wasm, e.tail, ''].join('\n');
  const result = await minify(source, {
    module: file.endsWith('.mjs'),
    ecma: 2020,
    compress: { passes: 3 },
    mangle: true,
    format: { comments: /^ tavo / },
  });
  writeFileSync(join(dist, file), result.code + '\n');
}
copyFileSync(join(out, 'tavo_module.wasm'), join(dist, 'tavo.wasm'));
copyFileSync(join(pkg, 'src', 'tavo.d.ts'), join(dist, 'tavo.d.ts'));
console.log(`js/dist: ${Object.keys(entries).join(', ')}, tavo.wasm, tavo.d.ts`);

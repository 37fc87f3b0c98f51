// demo.js -- the package in a page: a dropped grid file's sub-grids and
// extents, and a typed or clicked point carried forward and back.
import { loadGrid } from '../dist/tavo.mjs';

const $ = (id) => document.getElementById(id);
let grid = null;
let view = null; // the map's window: west, south, east, north

async function open(file) {
  $('status').className = '';
  $('status').textContent = `reading ${file.name} ...`;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const form = /\.gsa$/i.test(file.name) ? 'gsa' : /\.gsb$/i.test(file.name) ? 'gsb' : undefined;
    const t0 = performance.now();
    const next = await loadGrid(bytes, { form });
    const ms = performance.now() - t0;
    if (grid !== null) grid.close();
    grid = next;
    $('status').textContent = `${file.name}: ${grid.subgrids.length} sub-grid(s), ${grid.gsType}, loaded in ${ms.toFixed(1)} ms`;
    show();
  } catch (e) {
    $('status').className = 'error';
    $('status').textContent = `${file.name}: ${e.message}${e.code !== undefined ? ` (code ${e.code})` : ''}`;
  }
}

function show() {
  const subs = grid.subgrids;
  const rows = subs.map((s) => {
    const tr = document.createElement('tr');
    const cells = [s.index, s.name, s.parent === null ? '' : subs[s.parent].name,
      s.west, s.south, s.east, s.north, s.lonInc, s.latInc, `${s.rows} \u00d7 ${s.cols}`];
    for (const c of cells) {
      const td = document.createElement('td');
      td.textContent = typeof c === 'number' && !Number.isInteger(c) ? c.toFixed(6) : String(c);
      tr.append(td);
    }
    return tr;
  });
  $('subgrids').tBodies[0].replaceChildren(...rows);
  $('subgrids').hidden = false;
  $('point').hidden = false;
  $('map').hidden = false;
  const e = grid.extent;
  const mx = (e.east - e.west) * 0.1;
  const my = (e.north - e.south) * 0.1;
  view = { west: e.west - mx, south: e.south - my, east: e.east + mx, north: e.north + my };
  if ($('lon').value === '') {
    $('lon').value = String((e.west + e.east) / 2);
    $('lat').value = String((e.south + e.north) / 2);
  }
  draw();
}

function toPixel(lon, lat) {
  const c = $('map');
  return [((lon - view.west) / (view.east - view.west)) * c.width,
    ((view.north - lat) / (view.north - view.south)) * c.height];
}

function draw(point) {
  const c = $('map');
  const g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  for (const s of grid.subgrids.filter((x) => x.active)) {
    const [x0, y0] = toPixel(s.west, s.north);
    const [x1, y1] = toPixel(s.east, s.south);
    g.strokeStyle = s.parent === null ? '#246' : '#c60';
    g.strokeRect(x0, y0, x1 - x0, y1 - y0);
  }
  if (point) {
    const [x, y] = toPixel(point[0], point[1]);
    g.fillStyle = '#b00';
    g.beginPath();
    g.arc(x, y, 3, 0, 2 * Math.PI);
    g.fill();
  }
}

function transform(lon, lat) {
  const fwd = new Float64Array([lon, lat]);
  const { outcome } = grid.forward(fwd, { outcome: new Uint8Array(1) });
  const inv = new Float64Array([lon, lat]);
  grid.inverse(inv);
  const found = grid.find(lon, lat);
  const v = grid.values(lon, lat);
  const outcomes = ['outside', 'inside', 'faded', 'not converged', 'unreadable'];
  $('result').textContent = [
    `point    ${lon} ${lat}`,
    `grid     ${found ? `${found.name} (${found.status})` : 'none'}`,
    `forward  ${fwd[0]} ${fwd[1]}  ${outcomes[outcome[0]]}`,
    `inverse  ${inv[0]} ${inv[1]}`,
    `shift    ${v.lonShift.toFixed(5)}" ${v.latShift.toFixed(5)}"  (${v.east.toFixed(3)} m east, ${v.north.toFixed(3)} m north)`,
  ].join('\n');
  $('result').dataset.forward = `${fwd[0]} ${fwd[1]}`;
  $('result').dataset.inverse = `${inv[0]} ${inv[1]}`;
  draw([lon, lat]);
}

$('file').addEventListener('change', (ev) => {
  if (ev.target.files.length > 0) open(ev.target.files[0]);
});
$('drop').addEventListener('dragover', (ev) => {
  ev.preventDefault();
  $('drop').classList.add('over');
});
$('drop').addEventListener('dragleave', () => $('drop').classList.remove('over'));
$('drop').addEventListener('drop', (ev) => {
  ev.preventDefault();
  $('drop').classList.remove('over');
  if (ev.dataTransfer.files.length > 0) open(ev.dataTransfer.files[0]);
});
$('point').addEventListener('submit', (ev) => {
  ev.preventDefault();
  transform(Number($('lon').value), Number($('lat').value));
});
$('map').addEventListener('click', (ev) => {
  const c = $('map');
  const r = c.getBoundingClientRect();
  const lon = view.west + ((ev.clientX - r.left) / r.width) * (view.east - view.west);
  const lat = view.north - ((ev.clientY - r.top) / r.height) * (view.north - view.south);
  $('lon').value = String(lon);
  $('lat').value = String(lat);
  transform(lon, lat);
});

// consumer.ts -- a TypeScript caller of the package, checked by tsc
// --strict in the web stage (scripts/ci-web.sh) against dist/tavo.d.ts: the
// types describe the API as the tests use it.
import { DUMP, ERR, OUTCOME, TavoError, getModule, loadGrid } from 'tavo';
import type { Grid, SubGrid, TransformResult, Values } from 'tavo';

export async function use(bytes: Uint8Array): Promise<number> {
  const grid: Grid = await loadGrid(bytes, { extent: [5, 45, 11, 48], onDemand: false });
  const pts = new Float64Array([8.2, 47.1]);
  const count: number = grid.forward(pts);
  const result: TransformResult = grid.inverse(pts, { outcome: true, noFade: true });
  const inside: boolean = result.outcome[0] === OUTCOME.INSIDE;
  const subs: SubGrid[] = grid.subgrids;
  const found = grid.find(8.2, 47.1);
  const name: string | undefined = found?.name;
  const v: Values = grid.values(8.2, 47.1);
  const many: Values[] = grid.values(pts, { radians: false });
  const report: string = grid.validate();
  const checked: { code: number; report: string } = grid.validate({ code: true });
  const text: string = grid.list({ summary: true }) + grid.dump(DUMP.HEADERS | DUMP.RECORDS);
  const file: Uint8Array = grid.write('gsb', { byteOrder: 'big' });
  grid.close();
  const m = await getModule();
  const hdr: number = m._tavo_load_buffer(0, 0, 1, 1, 1, 0, 0);
  m._tavo_delete(hdr);
  try {
    await loadGrid(new ArrayBuffer(0));
  } catch (e) {
    if (e instanceof TavoError && e.code === ERR.IOERR) return -1;
  }
  return count + subs.length + (inside ? 1 : 0) + (name?.length ?? 0) + v.dlon + many.length + report.length
    + checked.code + text.length + file.length;
}

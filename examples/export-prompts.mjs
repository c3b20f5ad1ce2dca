// Writes every stored prompt as a line of JSON, from one snapshot that later syncs do not disturb.
import { historyExport } from 'zarvick';

const call = async (request) => JSON.parse(await historyExport(JSON.stringify(request)));

const snapshot = await call({
  operation: 'create_export',
  selection: { all_sources: true, sources: [], sessions: [], excluded_sessions: [], kinds: ['history'] },
  limits: { max_batch_records: 1000, max_batch_bytes: 16 * 1024 * 1024, max_scan_records: 10_000 },
  ttl_ms: 10 * 60 * 1000,
  now_ms: Date.now(),
});
try {
  for (let cursor = snapshot.cursor; cursor; ) {
    const page = await call({ operation: 'export_page', cursor, now_ms: Date.now() });
    for (const record of page.records) console.log(JSON.stringify(record.payload));
    cursor = page.next_cursor;
  }
} finally {
  await call({ operation: 'close_export', snapshot_id: snapshot.snapshot_id });
}

// The zip writer, read back by an independent reader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { crc32, storeZip } from '../../web/zip.js';
import { readZip } from './zip_reader.mjs';

function readBack(zip) {
  const dir = mkdtempSync(join(tmpdir(), 'tavik-zip-'));
  try {
    const path = join(dir, 'out.zip');
    writeFileSync(path, zip);
    return readZip(path);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('crc32 of known inputs', () => {
  assert.equal(crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
  assert.equal(crc32(new Uint8Array()), 0);
});

test('entries read back with their names, bytes and date', () => {
  const bytes = new Uint8Array(70000);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 7919) & 0xff;
  const entries = [
    { name: 'basics.luac.Tavik', data: new TextEncoder().encode('-- x\r\nx = 1\r\n') },
    { name: 'empty', data: new Uint8Array() },
    { name: 'sub/données – 名前.luac.Tavik', data: bytes },
  ];
  const result = readBack(storeZip(entries, new Date(2024, 1, 29, 13, 45, 58)));
  assert.equal(result.bad, null);
  assert.deepEqual(result.entries.map((e) => e.name), entries.map((e) => e.name));
  result.entries.forEach((e, i) => {
    assert.equal(e.method, 0);
    assert.deepEqual(e.date, [2024, 2, 29, 13, 45, 58]);
    assert.deepEqual(e.data, [...entries[i].data]);
  });
});

test('an archive without entries is still valid', () => {
  assert.deepEqual(readBack(storeZip([])), { bad: null, entries: [] });
});

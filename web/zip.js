// A zip archive writer for the download of several files: entries are
// stored, not compressed, so it needs nothing but a CRC-32. Names are
// marked as UTF-8.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i += 1) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// MS-DOS time and date fields (local time, two-second steps, from 1980).
function dosDateTime(date) {
  const year = Math.min(Math.max(date.getFullYear(), 1980), 2107);
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

const FLAG_UTF8 = 0x0800;
const LIMIT = 0xffffffff;

/**
 * @param {{name: string, data: Uint8Array}[]} entries
 * @param {Date} [date] the modification time of every entry
 * @returns {Uint8Array} the archive
 */
export function storeZip(entries, date = new Date()) {
  if (entries.length > 0xffff) throw new Error('too many files for one zip archive');
  const encoder = new TextEncoder();
  const { time, date: day } = dosDateTime(date);
  const records = entries.map((entry) => ({
    name: encoder.encode(entry.name),
    data: entry.data,
    crc: crc32(entry.data),
  }));
  let localSize = 0;
  let centralSize = 0;
  for (const r of records) {
    if (r.data.length > LIMIT || r.name.length > 0xffff) throw new Error(`${r.name} is too large for a zip archive`);
    localSize += 30 + r.name.length + r.data.length;
    centralSize += 46 + r.name.length;
  }
  if (localSize + centralSize > LIMIT) throw new Error('the files are too large for one zip archive');

  const out = new Uint8Array(localSize + centralSize + 22);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
  const bytes = (b) => { out.set(b, at); at += b.length; };

  const offsets = [];
  for (const r of records) {
    offsets.push(at);
    u32(0x04034b50); u16(10); u16(FLAG_UTF8); u16(0); u16(time); u16(day);
    u32(r.crc); u32(r.data.length); u32(r.data.length); u16(r.name.length); u16(0);
    bytes(r.name);
    bytes(r.data);
  }
  const centralStart = at;
  records.forEach((r, i) => {
    u32(0x02014b50); u16(20); u16(10); u16(FLAG_UTF8); u16(0); u16(time); u16(day);
    u32(r.crc); u32(r.data.length); u32(r.data.length); u16(r.name.length); u16(0); u16(0);
    u16(0); u16(0); u32(0); u32(offsets[i]);
    bytes(r.name);
  });
  u32(0x06054b50); u16(0); u16(0); u16(records.length); u16(records.length);
  u32(centralSize); u32(centralStart); u16(0);
  return out;
}

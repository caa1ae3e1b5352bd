// Reads a zip archive with an independent reader, Python's zipfile, which
// also checks every entry's CRC.
import { execFileSync } from 'node:child_process';

const READER = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print(json.dumps({"bad": bad, "entries": [
        {"name": i.filename, "method": i.compress_type, "date": list(i.date_time),
         "data": list(z.read(i))} for i in z.infolist()]}))
`;

/** @returns {{bad: string|null, entries: {name: string, method: number, date: number[], data: number[]}[]}} */
export function readZip(path) {
  return JSON.parse(execFileSync('python3', ['-c', READER, path], { encoding: 'utf8', maxBuffer: 1 << 28 }));
}

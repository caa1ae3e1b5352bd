// The web page in headless Chromium, served and as the one file opened from
// disk: chunks and folders are dropped and picked as a user would, and every
// text the page shows or downloads is compared with the file the Linux
// program writes for the same chunk and options.
//   TAVIK_SITE=build-web/site TAVIK_PAGE=build-web/tavik.html TAVIK_BINARY=build/tavik node --test tests/web/
// TAVIK_CHROMIUM names the browser (default: chromium on PATH);
// TAVIK_SCREENSHOT where the screenshot goes (default: beside the site).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { accessSync, constants, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, delimiter, dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

import { readZip } from './zip_reader.mjs';

const site = process.env.TAVIK_SITE;
const singleFile = process.env.TAVIK_PAGE;
const binary = process.env.TAVIK_BINARY;
const corpus = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'corpus');

function findChromium() {
  if (process.env.TAVIK_CHROMIUM) return process.env.TAVIK_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch { /* not here */ }
    }
  }
  throw new Error('chromium is not on PATH; set TAVIK_CHROMIUM');
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// The site's files, on a loopback port of its own.
function serve(root) {
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    const file = resolve(root, `.${path === '/' ? '/index.html' : path}`);
    if (request.method !== 'GET' || !file.startsWith(resolve(root)) || !TYPES[extname(file)]) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = readFileSync(file);
      response.writeHead(200, { 'Content-Type': TYPES[extname(file)] }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

// What the program writes for `bytes` under `name` (with /DEBUG when asked):
// its status, standard error and the output file's bytes.
function programOutput(scratch, name, bytes, debug) {
  const input = join(scratch, name);
  writeFileSync(input, bytes);
  rmSync(`${input}.Tavik`, { force: true });
  const run = spawnSync(binary, debug ? ['/DEBUG', input] : [input], { encoding: 'buffer' });
  let file = null;
  try {
    file = readFileSync(`${input}.Tavik`);
  } catch { /* nothing written */ }
  return { status: run.status, stderr: run.stderr.toString('utf8').replaceAll(input, name), file };
}

// The output without its date line, the one line that depends on when and
// where it was made.
function withoutDate(bytes) {
  const text = Buffer.from(bytes).toString('latin1');
  const first = text.indexOf('\r\n');
  const second = text.indexOf('\r\n', first + 2);
  assert.ok(first > 0 && second > first, 'the output has a header');
  assert.match(text.slice(first + 2, second), /^-- /);
  return Buffer.from(text.slice(0, first + 2) + text.slice(second + 2), 'latin1');
}

const asText = (bytes) => new TextDecoder().decode(bytes);

const formatSize = (n) => (n < 1024 ? `${n} bytes` : `${(n / 1024).toFixed(1)} KB`);

// `fromDisk`: the one-file page opened as a file; else the site, served.
function describePage(label, fromDisk) {
describe(label, { skip: !site || !singleFile || !binary ? 'TAVIK_SITE, TAVIK_PAGE and TAVIK_BINARY are not set' : false }, () => {
  let server;
  let browser;
  let page;
  let origin;
  let scratch;
  const foreignRequests = [];
  const pageErrors = [];

  const chunks = {
    basics: readFileSync(join(corpus, 'basics.luac')),
    functions: readFileSync(join(corpus, 'functions.luac')),
  };
  const broken = Buffer.from('-- Lua source, not a compiled chunk\nprint("hello")\n');
  const largest = readdirSync(corpus)
    .filter((n) => n.endsWith('.luac'))
    .map((n) => ({ name: n, size: statSync(join(corpus, n)).size }))
    .sort((a, b) => b.size - a.size)[0];

  async function drop(files) {
    await page.evaluate((list) => {
      const transfer = new DataTransfer();
      for (const { name, bytes } of list) transfer.items.add(new File([new Uint8Array(bytes)], name));
      const zone = document.getElementById('drop-zone');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        zone.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }
    }, files.map(({ name, bytes }) => ({ name, bytes: [...bytes] })));
  }

  const items = () => page.locator('#file-list li');

  async function show(name) {
    await items().filter({ hasText: name }).first().click();
    return {
      text: await page.locator('#output').evaluate((e) => e.textContent),
      error: await page.locator('#error').evaluate((e) => (e.hidden ? null : e.textContent)),
    };
  }

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tavik-web-'));
    if (fromDisk) {
      origin = pathToFileURL(resolve(singleFile)).href;
    } else {
      server = await serve(site);
      origin = `http://127.0.0.1:${server.address().port}`;
    }
    browser = await chromium.launch({
      executablePath: findChromium(),
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 860 } });
    page = await context.newPage();
    page.on('request', (r) => {
      const own = fromDisk ? r.url() === origin : r.url().startsWith(`${origin}/`);
      if (!own && !r.url().startsWith('blob:') && !r.url().startsWith('data:') || r.method() !== 'GET') {
        foreignRequests.push(`${r.method()} ${r.url()}`);
      }
    });
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
    await page.goto(fromDisk ? origin : `${origin}/`);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  });

  after(async () => {
    await browser?.close();
    server?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  test('dropped chunks show the program\'s text, coloured', async () => {
    await drop([
      { name: 'basics.luac', bytes: chunks.basics },
      { name: 'functions.luac', bytes: chunks.functions },
      { name: 'broken.luac', bytes: broken },
    ]);
    await page.waitForFunction(() => document.querySelectorAll('#file-list li').length === 3);
    for (const [stem, bytes] of Object.entries(chunks)) {
      const expected = programOutput(scratch, `${stem}.luac`, bytes, false);
      assert.equal(expected.status, 0);
      const shown = await show(`${stem}.luac`);
      assert.equal(shown.error, null);
      assert.equal(asText(withoutDate(Buffer.from(shown.text, 'utf8'))), asText(withoutDate(expected.file)), stem);
    }
    const colours = await page.locator('#output span').evaluateAll((spans) => [...new Set(spans.map((s) => s.className))].sort());
    for (const kind of ['tok-comment', 'tok-keyword', 'tok-number', 'tok-string']) assert.ok(colours.includes(kind), kind);
    assert.equal(await page.locator('#output .tok-keyword', { hasText: 'function' }).count() > 0, true);
    if (!fromDisk) {
      const screenshot = process.env.TAVIK_SCREENSHOT ?? join(site, '..', 'page.png');
      await page.screenshot({ path: screenshot, fullPage: true });
      console.log(`screenshot: ${screenshot}`);
    }
    // Each file shows its chunk's size and its text's.
    const expected = programOutput(scratch, 'basics.luac', chunks.basics, false);
    assert.match(await items().filter({ hasText: 'basics.luac' }).locator('.detail').textContent(),
      new RegExp(`^${formatSize(chunks.basics.length)} chunk, ${formatSize(expected.file.length)} text, `));
  });

  test('a file that is not a chunk shows the program\'s message and no text', async () => {
    const expected = programOutput(scratch, 'broken.luac', broken, false);
    assert.equal(expected.status, 2);
    assert.equal(expected.file, null);
    const shown = await show('broken.luac');
    assert.equal(shown.text, '');
    assert.equal(shown.error, `broken.luac: exit status 2\n${expected.stderr.trimEnd()}`);
    assert.equal(expected.stderr, 'broken.luac is not a binary/compiled Lua file !\n');
    assert.equal(await items().filter({ hasText: 'broken.luac' }).getAttribute('data-status'), '2');
  });

  test('the /DEBUG toggle shows the program\'s /DEBUG text, and that it is busy meanwhile', async () => {
    await page.evaluate(() => {
      window.statusSeen = [];
      new MutationObserver(() => window.statusSeen.push(document.getElementById('status').textContent))
        .observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
    });
    await page.locator('#debug-toggle').check();
    await page.waitForFunction(() => !document.body.dataset.busy);
    assert.ok((await page.evaluate(() => window.statusSeen)).some((t) => t.startsWith('Decompiling')));
    for (const [stem, bytes] of Object.entries(chunks)) {
      const expected = programOutput(scratch, `${stem}.luac`, bytes, true);
      const shown = await show(`${stem}.luac`);
      assert.equal(asText(withoutDate(Buffer.from(shown.text, 'utf8'))), asText(withoutDate(expected.file)), stem);
    }
    await page.locator('#debug-toggle').uncheck();
    const plain = programOutput(scratch, 'basics.luac', chunks.basics, false);
    assert.equal(asText(withoutDate(Buffer.from((await show('basics.luac')).text, 'utf8'))), asText(withoutDate(plain.file)));
  });

  test('several outputs download as one zip of the program\'s files', async () => {
    const button = page.locator('#download');
    assert.equal(await button.textContent(), 'Download 2 files (zip)');
    const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
    assert.equal(download.suggestedFilename(), 'tavik-output.zip');
    const zip = readZip(await download.path());
    assert.equal(zip.bad, null);
    assert.deepEqual(zip.entries.map((e) => e.name), ['basics.luac.Tavik', 'functions.luac.Tavik']);
    for (const entry of zip.entries) {
      const stem = entry.name.replace('.luac.Tavik', '');
      const expected = programOutput(scratch, `${stem}.luac`, chunks[stem], false);
      assert.deepEqual(withoutDate(entry.data), withoutDate(expected.file), entry.name);
    }
  });

  test('the largest corpus chunk is decompiled and shown, with its timing reported', async () => {
    await page.locator('#clear').click();
    const bytes = [...readFileSync(join(corpus, largest.name))];
    const timing = await page.evaluate(async ({ name, data }) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], name));
      const started = performance.now();
      document.getElementById('drop-zone').dispatchEvent(
        new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      await new Promise((done) => {
        const check = () => (document.querySelector('#file-list li.selected') && document.getElementById('output').textContent
          ? done() : requestAnimationFrame(check));
        check();
      });
      const shown = performance.now() - started;
      return { shown, decompile: Number(document.querySelector('#file-list li.selected').dataset.ms) };
    }, { name: largest.name, data: bytes });
    console.log(`largest corpus chunk ${largest.name} (${largest.size} bytes): decompiled in ${timing.decompile.toFixed(2)} ms, `
      + `dropped to shown in ${timing.shown.toFixed(1)} ms`);
    assert.ok(Number.isFinite(timing.decompile), 'the list entry records its decompile time');
  });

  test('a picked file shows its text and downloads as the program\'s file', async () => {
    await page.locator('#clear').click();
    const path = join(scratch, largest.name);
    copyFileSync(join(corpus, largest.name), path);
    await page.locator('#file-input').setInputFiles(path);
    await page.waitForFunction(() => document.querySelectorAll('#file-list li').length === 1);
    const expected = programOutput(scratch, largest.name, readFileSync(join(corpus, largest.name)), false);
    const shown = await show(largest.name);
    assert.equal(asText(withoutDate(Buffer.from(shown.text, 'utf8'))), asText(withoutDate(expected.file)));
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#download').click()]);
    assert.equal(download.suggestedFilename(), `${basename(largest.name)}.Tavik`);
    assert.deepEqual(withoutDate(readFileSync(await download.path())), withoutDate(expected.file));
  });

  test('a picked folder keeps its paths in the zip', async () => {
    await page.locator('#clear').click();
    const folder = join(scratch, 'game');
    mkdirSync(join(folder, 'ai'), { recursive: true });
    writeFileSync(join(folder, 'ai', 'basics.luac'), chunks.basics);
    writeFileSync(join(folder, 'functions.luac'), chunks.functions);
    await page.locator('#folder-input').setInputFiles(folder);
    await page.waitForFunction(() => document.querySelectorAll('#file-list li').length === 2);
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#download').click()]);
    const zip = readZip(await download.path());
    assert.equal(zip.bad, null);
    assert.deepEqual(zip.entries.map((e) => e.name).sort(), ['game/ai/basics.luac.Tavik', 'game/functions.luac.Tavik']);
  });

  test('at 420 pixels wide the text keeps the width of the page', async () => {
    await page.setViewportSize({ width: 420, height: 860 });
    await show('basics.luac');
    const width = await page.locator('#output').evaluate((e) => e.getBoundingClientRect().width);
    assert.ok(width > 350, `the text column is ${width} px wide`);
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  test('nothing leaves the page and nothing fails in it', () => {
    assert.deepEqual(foreignRequests, []);
    assert.deepEqual(pageErrors, []);
  });
});
}

// The page of many files needs a server: opened from disk, it says so instead
// of loading for ever.
describe('web page of many files, opened from disk', { skip: !site ? 'TAVIK_SITE is not set' : false }, () => {
  test('says why it cannot load', async () => {
    const browser = await chromium.launch({ executablePath: findChromium(), args: ['--disable-gpu', '--no-first-run'] });
    try {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(resolve(site, 'index.html')).href);
      const stuck = page.locator('#stuck');
      await page.waitForFunction(() => getComputedStyle(document.getElementById('stuck')).maxHeight !== '0px',
        null, { timeout: 20000 });
      assert.match(await stuck.textContent(), /Opened from disk, this page\s+cannot load them: open tavik\.html/);
    } finally {
      await browser.close();
    }
  });
});

describePage('web page, served', false);
describePage('web page, one file opened from disk', true);

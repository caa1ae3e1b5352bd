// The page: files come in by dropping or picking, are decompiled in the page
// by the WebAssembly core, and are shown, coloured, one at a time.
import { loadDecompiler } from './decompiler.js';
import { tokenize } from './lua_highlight.js';
import { storeZip } from './zip.js';

const $ = (id) => document.getElementById(id);

// The scripts run: the note on scripts that could not be loaded is not needed.
$('stuck')?.remove();

const state = {
  decompiler: null, // set once the WebAssembly module is loaded
  debug: false,
  files: [], // {name, path, bytes, result}: path is the name below a dropped or picked folder
  selected: -1,
  work: Promise.resolve(), // decompilations run one batch after the other
};

// Output files are bytes; show them as UTF-8 when they are, else as the
// Windows code page that game data of that time mostly used.
function decodeText(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return new TextDecoder('windows-1252').decode(bytes);
  }
}

function renderText(text) {
  const fragment = document.createDocumentFragment();
  for (const token of tokenize(text)) {
    if (token.type === 'plain') {
      fragment.append(token.text);
    } else {
      const span = document.createElement('span');
      span.className = `tok-${token.type}`;
      span.textContent = token.text;
      fragment.append(span);
    }
  }
  $('output').replaceChildren(fragment);
}

function formatSize(n) {
  return n < 1024 ? `${n} bytes` : `${(n / 1024).toFixed(1)} KB`;
}

function renderList() {
  const list = $('file-list');
  list.replaceChildren(...state.files.map((file, index) => {
    const item = document.createElement('li');
    const { status, text, error, ms } = file.result;
    item.dataset.status = String(status);
    item.dataset.ms = ms.toFixed(3);
    item.classList.toggle('selected', index === state.selected);
    item.classList.toggle('failed', status !== 0);
    item.setAttribute('aria-selected', String(index === state.selected));
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = file.path;
    const detail = document.createElement('span');
    detail.className = 'detail';
    detail.textContent = status === 0
      ? `${formatSize(file.bytes.length)} chunk, ${formatSize(text.length)} text, ${ms.toFixed(1)} ms`
      : error.split('\n').pop();
    item.append(name, detail);
    item.tabIndex = 0;
    item.setAttribute('role', 'option');
    item.addEventListener('click', () => select(index));
    item.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        select(index);
        list.children[index]?.focus();
      }
    });
    return item;
  }));
}

function renderSelected() {
  const file = state.files[state.selected];
  const errorBox = $('error');
  if (!file) {
    errorBox.hidden = true;
    $('output').replaceChildren();
    return;
  }
  const { status, text, error } = file.result;
  errorBox.hidden = status === 0;
  errorBox.textContent = status === 0 ? '' : `${file.path}: exit status ${status}\n${error}`;
  renderText(decodeText(text));
}

function outputs() {
  return state.files.filter((file) => file.result.text.length > 0);
}

function renderControls() {
  const ready = outputs();
  const download = $('download');
  download.disabled = ready.length === 0;
  download.textContent = ready.length === 1 ? `Download ${ready[0].name}.Tavik`
    : ready.length > 1 ? `Download ${ready.length} files (zip)` : 'Download';
  $('clear').disabled = state.files.length === 0;
  const failed = state.files.filter((file) => file.result.status !== 0).length;
  $('status').textContent = state.files.length === 0 ? 'Ready.'
    : `${state.files.length} file${state.files.length === 1 ? '' : 's'}: ${state.files.length - failed} decompiled, ${failed} with errors.`;
}

function select(index) {
  state.selected = index;
  renderList();
  renderSelected();
}

function decompile(file) {
  file.result = state.decompiler.decompile(file.bytes, file.name, state.debug);
}

const decompilerLoaded = loadDecompiler();

// Lets the browser draw what has changed before the next piece of work.
const nextFrame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));

// Decompiles `files` on the page's thread, but shows that it is busy: the
// status says how far it is and the page is drawn between files. One batch
// runs at a time; `then` runs when it is done.
function decompileAll(files, then) {
  state.work = state.work.then(async () => {
    if (files.length === 0) return;
    state.decompiler = await decompilerLoaded; // files dropped while the module loads wait for it
    document.body.dataset.busy = 'true';
    $('results').setAttribute('aria-busy', 'true');
    $('debug-toggle').disabled = true;
    try {
      $('status').textContent = files.length === 1 ? 'Decompiling…' : `Decompiling ${files.length} files…`;
      await nextFrame();
      let drawn = performance.now();
      for (const [i, file] of files.entries()) {
        if (performance.now() - drawn > 50) {
          $('status').textContent = `Decompiling ${i + 1} of ${files.length}…`;
          await nextFrame();
          drawn = performance.now();
        }
        decompile(file);
      }
    } finally {
      delete document.body.dataset.busy;
      $('results').removeAttribute('aria-busy');
      $('debug-toggle').disabled = false;
    }
    then();
  });
  return state.work;
}

// Every file below a dropped folder, with its path below the drop.
async function filesBelow(entry) {
  if (entry.isFile) {
    const file = await new Promise((done, fail) => entry.file(done, fail));
    return [{ blob: file, path: entry.fullPath.replace(/^\/+/, '') }];
  }
  const reader = entry.createReader();
  const found = [];
  for (;;) {
    // A directory gives its entries a batch at a time, until an empty one.
    const batch = await new Promise((done, fail) => reader.readEntries(done, fail));
    if (batch.length === 0) break;
    for (const child of batch) found.push(...await filesBelow(child));
  }
  return found;
}

// What a drop holds: files, and the files below dropped folders.
async function droppedFiles(transfer) {
  const entries = [...transfer.items].map((item) => item.webkitGetAsEntry?.() ?? null);
  if (entries.length === 0 || entries.some((entry) => entry === null)) {
    return [...transfer.files].map((blob) => ({ blob, path: blob.name }));
  }
  const found = [];
  for (const entry of entries) found.push(...await filesBelow(entry));
  return found;
}

// `incoming`: {blob, path} for each file, path as the folder gives it.
async function addFiles(incoming) {
  if (incoming.length === 0) return;
  const added = [];
  for (const { blob, path } of incoming) {
    added.push({ name: blob.name, path: path || blob.name, bytes: new Uint8Array(await blob.arrayBuffer()), result: null });
  }
  await decompileAll(added, () => {
    const first = state.files.length;
    state.files.push(...added);
    select(first);
    renderControls();
  });
}

const picked = (input) => [...input.files].map((blob) => ({ blob, path: blob.webkitRelativePath || blob.name }));

// One name per archive entry, even when two dropped files share a name.
function uniqueNames(names) {
  const seen = new Map();
  return names.map((name) => {
    const count = seen.get(name) ?? 0;
    seen.set(name, count + 1);
    if (count === 0) return name;
    const dot = name.lastIndexOf('.');
    return dot > 0 ? `${name.slice(0, dot)} (${count + 1})${name.slice(dot)}` : `${name} (${count + 1})`;
  });
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function download() {
  const ready = outputs();
  if (ready.length === 1) {
    saveBlob(new Blob([ready[0].result.text], { type: 'application/octet-stream' }), `${ready[0].name}.Tavik`);
  } else if (ready.length > 1) {
    const names = uniqueNames(ready.map((file) => `${file.path}.Tavik`));
    const zip = storeZip(ready.map((file, i) => ({ name: names[i], data: file.result.text })));
    saveBlob(new Blob([zip], { type: 'application/zip' }), 'tavik-output.zip');
  }
}

function setUp() {
  const zone = $('drop-zone');
  const input = $('file-input');
  // A file dropped beside the zone must not make the browser leave the page.
  for (const type of ['dragover', 'drop']) window.addEventListener(type, (event) => event.preventDefault());
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('dragging');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('dragging'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('dragging');
    droppedFiles(event.dataTransfer).then(addFiles);
  });
  zone.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      input.click();
    }
  });
  for (const picker of [input, $('folder-input')]) {
    picker.addEventListener('change', () => {
      addFiles(picked(picker)).then(() => { picker.value = ''; });
    });
  }
  $('debug-toggle').addEventListener('change', (event) => {
    state.debug = event.target.checked;
    decompileAll(state.files, () => {
      renderList();
      renderSelected();
      renderControls();
    });
  });
  $('download').addEventListener('click', download);
  $('clear').addEventListener('click', () => {
    state.files = [];
    select(-1);
    renderControls();
  });
}

setUp();
decompilerLoaded.then((decompiler) => {
  state.decompiler = decompiler;
  $('version').textContent = decompiler.caption.replace(/^Tavik /, '');
  renderControls();
  document.body.dataset.ready = 'true';
}, (error) => {
  $('status').textContent = `The decompiler could not be loaded: ${error}`;
});

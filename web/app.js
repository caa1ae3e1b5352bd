// The page: files come in by dropping or picking, are decompiled in the page
// by the WebAssembly core, and are shown, coloured, one at a time.
import { loadDecompiler } from './decompiler.js';
import { tokenize } from './lua_highlight.js';
import { storeZip } from './zip.js';

const $ = (id) => document.getElementById(id);

const state = {
  decompiler: null, // set once the WebAssembly module is loaded
  debug: false,
  files: [], // {name, bytes, result}
  selected: -1,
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
    name.textContent = file.name;
    const detail = document.createElement('span');
    detail.className = 'detail';
    detail.textContent = status === 0
      ? `${formatSize(text.length)}, ${ms.toFixed(1)} ms`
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
  errorBox.textContent = status === 0 ? '' : `${file.name}: exit status ${status}\n${error}`;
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

async function addFiles(fileList) {
  const incoming = [...fileList];
  if (incoming.length === 0) return;
  // Files dropped while the module loads wait for it.
  state.decompiler = await decompilerLoaded;
  const first = state.files.length;
  for (const blob of incoming) {
    const file = { name: blob.name, bytes: new Uint8Array(await blob.arrayBuffer()), result: null };
    decompile(file);
    state.files.push(file);
  }
  select(first);
  renderControls();
}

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
    const names = uniqueNames(ready.map((file) => `${file.name}.Tavik`));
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
    addFiles(event.dataTransfer.files);
  });
  zone.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      input.click();
    }
  });
  input.addEventListener('change', () => {
    addFiles(input.files).then(() => { input.value = ''; });
  });
  $('debug-toggle').addEventListener('change', (event) => {
    state.debug = event.target.checked;
    state.files.forEach(decompile);
    renderList();
    renderSelected();
    renderControls();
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

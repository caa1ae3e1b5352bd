// Writes the page as one self-contained HTML file: the style sheet and every
// module (the WebAssembly core included, built with its binary inside) are
// put into index.html, so that the file works opened from disk as well as
// served. The Content-Security-Policy allows exactly the inlined script and
// style, by their hashes.
//   node scripts/inline_page.mjs SITE_DIR OUT.html
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [site, out] = process.argv.slice(2);
if (!site || !out) {
  console.error('usage: node scripts/inline_page.mjs SITE_DIR OUT.html');
  process.exit(64);
}
const read = (name) => readFileSync(join(site, name), 'utf8');
const scope = (name) => `__module_${name.replace(/\W/g, '_')}`;

// One module as a function scope that returns its exports; its imports are
// taken from the scopes of the modules written before it.
function inlineModule(name, seen) {
  const exported = [];
  const lines = read(name).split('\n').map((line) => {
    let m = line.match(/^import\s+(\w+)\s+from\s+'\.\/([\w.]+)';\s*$/);
    if (m) return `const ${m[1]} = ${scope(include(m[2], seen))}.default;`;
    m = line.match(/^import\s+\{([^}]*)\}\s+from\s+'\.\/([\w.]+)';\s*$/);
    if (m) return `const {${m[1]}} = ${scope(include(m[2], seen))};`;
    if (/^import\s/.test(line)) throw new Error(`${name}: an import this script does not know: ${line}`);
    m = line.match(/^export\s+default\s+(\w+);?\s*$/);
    if (m) {
      exported.push(`default: ${m[1]}`);
      return '';
    }
    m = line.match(/^export\s+((?:async\s+)?function\*?|const|let|class)\s+(\w+)/);
    if (m) {
      exported.push(m[2]);
      return line.replace(/^export\s+/, '');
    }
    if (/^export\s/.test(line)) throw new Error(`${name}: an export this script does not know: ${line}`);
    return line;
  });
  return `const ${scope(name)} = (() => {\n${lines.join('\n')}\nreturn { ${exported.join(', ')} };\n})();\n`;
}

const modules = [];
function include(name, seen = new Set()) {
  if (!seen.has(name)) {
    seen.add(name);
    modules.push(inlineModule(name, seen));
  }
  return name;
}

let html = read('index.html');
const entry = html.match(/<script type="module" src="(?:\.\/)?([\w.]+)"><\/script>/);
const sheet = html.match(/<link rel="stylesheet" href="(?:\.\/)?([\w.]+)">/);
if (!entry || !sheet) throw new Error('index.html: no module script or style sheet to inline');
include(entry[1]);
// "</script" inside the code would end the element early.
const script = modules.join('\n').replaceAll('</script', '<\\/script');
const style = read(sheet[1]);
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

html = html.replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/s,
  '<meta http-equiv="Content-Security-Policy"\n        content="default-src \'none\'; '
  + `script-src ${hash(script)} 'wasm-unsafe-eval'; style-src ${hash(style)}; img-src data:; `
  // The core reads its own binary from a data: URL.
  + 'connect-src data:">');
html = html.replace(sheet[0], () => `<style>${style}</style>`);
html = html.replace(entry[0], () => `<script type="module">${script}</script>`);
writeFileSync(out, html);
console.log(`page: ${out} (${Math.round(html.length / 1024)} KiB, one file)`);

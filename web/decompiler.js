// The decompiler core, compiled to WebAssembly: bytes of a chunk in, the
// output file's bytes (or the messages the command line prints) out.
import createTavik from './tavik_web.js';

/**
 * @typedef {object} Decompiled
 * @property {number} status   the command line's exit status (0 written, 5 stopped early, …)
 * @property {Uint8Array} text the output file's bytes; empty when nothing would be written
 * @property {string} error    the lines the command line prints on standard error
 * @property {number} ms       time spent in the decompiler
 */

export async function loadDecompiler() {
  const m = await createTavik();
  const encoder = new TextEncoder();

  /** @returns {Decompiled} */
  function decompile(bytes, name, debug) {
    const nameBytes = encoder.encode(name);
    const data = m._malloc(Math.max(bytes.length, 1));
    const namePtr = m._malloc(nameBytes.length + 1);
    try {
      // Memory may grow inside malloc, so take the view afresh.
      m.HEAPU8.set(bytes, data);
      m.HEAPU8.set(nameBytes, namePtr);
      m.HEAPU8[namePtr + nameBytes.length] = 0;
      const started = performance.now();
      const result = m._tavik_decompile(data, bytes.length, debug ? 1 : 0, namePtr, Date.now() / 1000);
      const ms = performance.now() - started;
      try {
        const textPtr = m._tavik_result_text(result);
        const size = m._tavik_result_text_size(result) >>> 0;
        return {
          status: m._tavik_result_status(result),
          text: m.HEAPU8.slice(textPtr, textPtr + size),
          error: m.UTF8ToString(m._tavik_result_error(result)),
          ms,
        };
      } finally {
        m._tavik_result_free(result);
      }
    } finally {
      m._free(namePtr);
      m._free(data);
    }
  }

  return { decompile, caption: m.UTF8ToString(m._tavik_caption()) };
}

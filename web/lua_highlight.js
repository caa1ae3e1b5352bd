// Splits Lua 4.0 source text into coloured tokens. Lossless: the texts of the
// tokens, in order, are the input exactly, so the page shows the same bytes
// the command line writes.

const KEYWORDS = new Set([
  'and', 'break', 'do', 'else', 'elseif', 'end', 'for', 'function', 'if', 'in', 'local', 'nil',
  'not', 'or', 'repeat', 'return', 'then', 'until', 'while',
]);

const isDigit = (c) => c >= '0' && c <= '9';
const isNameStart = (c) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c === '_';
const isNameChar = (c) => isNameStart(c) || isDigit(c);

// The end of a quoted string that starts at `i`: past the closing quote, or
// at the line end when it is not closed.
function quotedEnd(text, i) {
  const quote = text[i];
  let j = i + 1;
  while (j < text.length) {
    const c = text[j];
    if (c === '\\') {
      j += 2;
    } else if (c === quote) {
      return j + 1;
    } else if (c === '\n' || c === '\r') {
      return j;
    } else {
      j += 1;
    }
  }
  return text.length;
}

// The end of a [[ ]] string that starts at `i`; these nest in Lua 4.0.
function longStringEnd(text, i) {
  let depth = 0;
  let j = i;
  while (j < text.length) {
    if (text.startsWith('[[', j)) {
      depth += 1;
      j += 2;
    } else if (text.startsWith(']]', j)) {
      depth -= 1;
      j += 2;
      if (depth === 0) return j;
    } else {
      j += 1;
    }
  }
  return text.length;
}

function numberEnd(text, i) {
  let j = i;
  while (isDigit(text[j] ?? '')) j += 1;
  if (text[j] === '.') {
    j += 1;
    while (isDigit(text[j] ?? '')) j += 1;
  }
  if (text[j] === 'e' || text[j] === 'E') {
    let k = j + 1;
    if (text[k] === '+' || text[k] === '-') k += 1;
    if (isDigit(text[k] ?? '')) {
      j = k;
      while (isDigit(text[j] ?? '')) j += 1;
    }
  }
  return j;
}

/** @returns {{type: string, text: string}[]} types: keyword, string, comment, number, upvalue, plain */
export function tokenize(text) {
  const tokens = [];
  const push = (type, from, to) => {
    const last = tokens[tokens.length - 1];
    if (type === 'plain' && last && last.type === 'plain') {
      last.text += text.slice(from, to);
    } else {
      tokens.push({ type, text: text.slice(from, to) });
    }
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    let end = i + 1;
    let type = 'plain';
    if (c === '-' && text[i + 1] === '-') {
      end = i + 2;
      while (end < text.length && text[end] !== '\n' && text[end] !== '\r') end += 1;
      type = 'comment';
    } else if (c === '"' || c === "'") {
      end = quotedEnd(text, i);
      type = 'string';
    } else if (c === '[' && text[i + 1] === '[') {
      end = longStringEnd(text, i);
      type = 'string';
    } else if (isDigit(c) || (c === '.' && isDigit(text[i + 1] ?? ''))) {
      end = numberEnd(text, i);
      type = 'number';
    } else if (isNameStart(c)) {
      while (end < text.length && isNameChar(text[end])) end += 1;
      type = KEYWORDS.has(text.slice(i, end)) ? 'keyword' : 'plain';
    } else if (c === '%' && isNameStart(text[i + 1] ?? '')) {
      end = i + 2;
      while (end < text.length && isNameChar(text[end])) end += 1;
      type = 'upvalue';
    }
    push(type, i, end);
    i = end;
  }
  return tokens;
}

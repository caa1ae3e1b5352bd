import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { tokenize } from '../../web/lua_highlight.js';

const corpus = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'corpus');

// Only the coloured tokens, as [type, text].
const coloured = (text) => tokenize(text).filter((t) => t.type !== 'plain').map((t) => [t.type, t.text]);

test('tokens put together are the text, for every corpus source', () => {
  for (const name of readdirSync(corpus).filter((n) => n.endsWith('.lua'))) {
    const text = readFileSync(join(corpus, name), 'latin1').replace(/\n/g, '\r\n');
    assert.equal(tokenize(text).map((t) => t.text).join(''), text, name);
  }
});

test('each kind of token', () => {
  const cases = [
    ['local x = nil', [['keyword', 'local'], ['keyword', 'nil']]],
    ['endx = ifs', []],
    ['s = "a -- b \\" end"', [['string', '"a -- b \\" end"']]],
    ["t = 'it''s'", [['string', "'it'"], ['string', "'s'"]]],
    ['u = "open\r\nv = 1', [['string', '"open'], ['number', '1']]],
    ['w = [[a [[b]] c]] .. d', [['string', '[[a [[b]] c]]']]],
    ['-- if then\r\nx = 1.5e+20 + .5 + 3', [['comment', '-- if then'], ['number', '1.5e+20'], ['number', '.5'], ['number', '3']]],
    ['y = %up + a.b', [['upvalue', '%up']]],
    ['z = x1 .. 2e', [['number', '2']]],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(coloured(text), expected, text);
    assert.equal(tokenize(text).map((t) => t.text).join(''), text, text);
  }
});

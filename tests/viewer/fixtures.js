// What the viewer's tests share: seeded random bytes, files wrapped by the
// built qvswrap, and the broken files of tests/readers/broken_files.txt.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const tool = (name) => process.env[name.toUpperCase()] || name;

// `count` bytes of a small seeded generator (mulberry32): the same each run.
function random(count, seed) {
  const bytes = new Uint8Array(count);
  let a = seed >>> 0;
  for (let i = 0; i < count; i++) {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    bytes[i] = (t ^ (t >>> 14)) >>> 24;
  }
  return bytes;
}

// The QVS file qvswrap makes of `raw` in `dir`.
function wrap(dir, name, raw, channels, frequency, format) {
  const rawPath = path.join(dir, name + '.raw');
  const qvsPath = path.join(dir, name + '.qvs');
  fs.writeFileSync(rawPath, raw);
  execFileSync(tool('qvswrap'), [rawPath, qvsPath, String(channels), frequency, format],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  fs.rmSync(rawPath);
  return qvsPath;
}

function brokenCases() {
  const table = path.join(__dirname, '..', 'readers', 'broken_files.txt');
  return fs.readFileSync(table, 'utf8').split('\n')
    .filter((line) => line.trim() && !line.startsWith('#'))
    .map((line) => {
      const [name, base, outcome, changes] = line.split('|').map((cell) => cell.trim());
      return { name, base, outcome, changes };
    });
}

// The changes of a table row applied to a file's bytes: "size N" (from the
// end when negative), "at OFFSET HEX...", "channels OFFSET HEX..." (at that
// offset of every channel record), "f64 OFFSET VALUE".
function applyChanges(original, changes, channels) {
  let data = Buffer.from(original);
  for (const change of changes.split(';').map((c) => c.trim()).filter(Boolean)) {
    const [verb, ...args] = change.split(/\s+/);
    if (verb === 'size') {
      const size = Number(args[0]);
      data = data.subarray(0, size < 0 ? data.length + size : size);
      continue;
    }
    const at = Number(args[0]);
    let values;
    if (verb === 'f64') {
      values = Buffer.alloc(8);
      values.writeDoubleLE(Number(args[1]));
    } else {
      values = Buffer.from(args.slice(1).join(''), 'hex');
    }
    const starts = verb === 'channels'
      ? Array.from({ length: channels }, (_, k) => 57 + 406 * k + at) : [at];
    for (const start of starts) values.copy(data, start, 0, Math.max(0, Math.min(values.length, data.length - start)));
  }
  return Buffer.from(data);
}

module.exports = { random, wrap, brokenCases, applyChanges };

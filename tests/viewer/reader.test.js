// The viewer's reader and envelopes in Node, against the built tools:
// qvsinfo's JSON and text for good, odd and broken files, the stored samples
// against the raw file that was wrapped, the calibrated values against
// qvsexport's CSV, and every column of the envelopes against the samples.
// Run by CTest (QVSWRAP, QVSINFO, QVSEXPORT name the built tools).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const viewer = path.join(__dirname, '..', '..', 'viewer');
const reader = require(path.join(viewer, 'qvs_reader.js'));
const { Summary, binSamples, finestBlockFrames, FANOUT } = require(path.join(viewer, 'envelope.js'));
const axes = require(path.join(viewer, 'axes.js'));
const { random, wrap, brokenCases, applyChanges } = require('./fixtures.js');

const tool = (name) => process.env[name.toUpperCase()] || name;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qvsview-reader-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// qvsinfo's JSON and text of a file, named as the reader is told to name it.
function qvsinfo(file) {
  const json = JSON.parse(spawnSync(tool('qvsinfo'), ['--json', file], { encoding: 'utf8' }).stdout);
  delete json.layout_note;
  const text = spawnSync(tool('qvsinfo'), [file], { encoding: 'utf8' }).stdout
    .split('\n').filter((line) => !line.startsWith('  layout note:')).join('\n');
  return { json, text };
}

function readWhole(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const head = bytes.subarray(0, reader.headerLength(bytes, bytes.length));
  return { bytes, described: reader.describe(head, bytes.length, file) };
}

function assertSameAsQvsinfo(file) {
  const { bytes, described } = readWhole(file);
  const expected = qvsinfo(file);
  assert.deepStrictEqual(described.summary, expected.json);
  assert.equal(reader.summaryText(described), expected.text);
  return { bytes, described, expected };
}

const ROUND_TRIPS = [
  // name, channels, format, frequency, raw bytes
  ['one_channel_odd_last_byte', 1, 'u', '1000', 2 * 700 + 1],
  ['three_channels_partial_last_frame', 3, 's', '25000', 14],
  ['three_channels_unsigned', 3, 'u', '44100', 6 * 777 + 4],
  ['eight_channels_signed', 8, 's', '30000', 16 * 2000],
  ['sixty_four_channels_signed', 64, 's', '1e7', 128 * 300 + 100],
  ['no_whole_frame', 2, 's', '1000', 3],
];

test('the summary, the samples and the calibrated values of wrapped files', async (t) => {
  for (const [name, channels, format, frequency, size] of ROUND_TRIPS) {
    await t.test(name, () => {
      const raw = random(size, channels);
      const file = wrap(work, name, raw, channels, frequency, format);
      const { bytes, described } = assertSameAsQvsinfo(file);
      const layout = described.layout;
      assert.equal(layout.frames, Math.floor(size / (2 * channels)));
      const data = bytes.slice(layout.dataOffset, layout.dataOffset + layout.frames * layout.frameBytes);
      const samples = reader.samplesOf(data.buffer, format === 's');
      const stored = format === 's' ? new Int16Array(raw.buffer.slice(0, data.length))
        : new Uint16Array(raw.buffer.slice(0, data.length));
      assert.deepStrictEqual(samples, stored);
      if (layout.frames === 0) return;
      const csv = execFileSync(tool('qvsexport'), ['--format=csv', file, '-'], { encoding: 'utf8', maxBuffer: 1 << 28 })
        .trim().split('\n').slice(1);
      assert.equal(csv.length, layout.frames);
      csv.forEach((line, f) => {
        const cells = line.split(',').map(Number);
        assert.equal(cells[0], f * layout.interval, `time of frame ${f}`);
        for (let c = 0; c < channels; c++) {
          const value = reader.physical(samples[f * channels + c], layout.scale[c], layout.offset[c]);
          assert.equal(value, cells[c + 1], `frame ${f}, channel ${c + 1}`);
        }
      });
    });
  }
});

test('broken files give qvsinfo\'s problems, and only cut ones are read', async (t) => {
  const bases = {
    '3ch': [wrap(work, 'base3', random(6 * 600, 600), 3, '1000', 's'), 3],
    '64ch': [wrap(work, 'base64', random(128 * 300, 300), 64, '1000', 'u'), 64],
  };
  for (const row of brokenCases()) {
    await t.test(row.name, () => {
      const [base, channels] = bases[row.base];
      const file = path.join(work, row.name + '.qvs');
      fs.writeFileSync(file, applyChanges(fs.readFileSync(base), row.changes, channels));
      const { described, expected } = assertSameAsQvsinfo(file);
      assert.ok(expected.json.problems.length > 0);
      assert.equal(described.readable, row.outcome === 'cut');
      if (row.outcome === 'cut') assert.equal(described.layout.frames, expected.json.frames);
    });
  }
});

// Files qvsinfo reads with odd values, and further problems: the change
// language of broken_files.txt (and "f64 OFFSET VALUE"), on a 3-channel base.
const ODD_FILES = [
  ['numbers_of_every_form', 'f64 447 0.5; f64 455 -0; f64 853 1e20; f64 861 1e-300; f64 1259 123456'],
  ['seventeen_digits', 'f64 447 1e-5; f64 455 1e16; f64 853 1e17; f64 861 0.0001; f64 1259 0.00012345; f64 1267 1.5e-7'],
  ['interval_of_44100_hz', `f64 25 ${1 / 44100}`],
  ['interval_of_ten_megahertz', 'f64 25 1e-7'],
  ['interval_of_an_hour', 'f64 25 3600'],
  ['interval_of_a_third', `f64 25 ${1 / 3}`],
  ['interval_infinite', 'f64 25 Infinity'],
  ['negative_nan', 'at 25 00 00 00 00 00 00 F8 FF; at 447 00 00 00 00 00 00 F8 FF'],
  ['created_at_the_epoch', 'at 33 00 00 00 00'],
  ['created_at_the_last_second', 'at 33 FF FF FF FF'],
  ['header_channel_count_zero', 'at 23 00 00'],
  ['more_channels_than_records', 'at 23 05 00; at 39 05 00'],
  ['every_fixed_field_wrong', 'at 9 01 00; at 11 03 00; at 13 09 00; at 21 04 00; at 37 03 00; at 41 07 00; at 43 08 00'],
  ['one_record_wrong_everywhere', 'at 59 07 00; at 67 09; at 300 05; at 445 05 00; f64 447 NaN; f64 455 Infinity'],
  ['flags_unknown_after_the_first', 'at 851 02 00; at 1257 03 00'],
  ['first_flag_unknown_others_differ', 'at 445 02 00; at 851 01 00; at 1257 00 00'],
  ['layout_channel_count_zero', 'at 39 00 00'],
  ['records_only', 'size 1275'],
  ['cut_after_the_file_header', 'size 37'],
  ['cut_after_the_layout_record', 'size 57'],
  ['cut_in_the_first_record', 'size 257'],
  ['cut_in_a_later_record_of_unsigned_samples', 'size 473; at 445 00 00'],
  ['signature_of_a_short_file', 'size 20; at 0 52 49 46 46'],
  ['block_count_largest', 'at 53 FF FF FF FF'],
];

test('odd values and further problems read as qvsinfo reads them', async (t) => {
  const base = wrap(work, 'odd_base', random(6 * 600, 7), 3, '1000', 's');
  for (const [name, changes] of ODD_FILES) {
    await t.test(name, () => {
      const file = path.join(work, name + '.qvs');
      fs.writeFileSync(file, applyChanges(fs.readFileSync(base), changes, 3));
      assertSameAsQvsinfo(file);
    });
  }
});

test('more than 64 problems: the rest are counted', () => {
  const base = wrap(work, 'many', random(128 * 300, 9), 64, '1000', 'u');
  for (const [extra, hidden] of [['at 11 01 00', 1], ['at 11 01 00; at 19 01 00', 2]]) {
    const file = path.join(work, `many_${hidden}.qvs`);
    fs.writeFileSync(file, applyChanges(fs.readFileSync(base), 'channels 0 00 00; ' + extra, 64));
    const { described } = assertSameAsQvsinfo(file);
    assert.equal(described.summary.problems.length, 65);
    assert.equal(described.summary.problems[64],
      `and ${hidden} more problem${hidden === 1 ? '' : 's'} not shown`);
  }
});

test('a sparse file past 4 GiB: frames past the boundary, and only the header read', () => {
  const channels = 2;
  const frames = 2 ** 30 + 1000;
  const small = fs.readFileSync(wrap(work, 'small', random(4 * 256, 1), channels, '1000', 'u'));
  const dataOffset = 57 + 406 * channels;
  const file = path.join(work, 'sparse.qvs');
  const header = Buffer.from(small.subarray(0, dataOffset));
  header.writeUInt32LE(Math.floor(frames / 256), 53);
  fs.writeFileSync(file, header);
  fs.truncateSync(file, dataOffset + 4 * frames);
  const fd = fs.openSync(file, 'r');
  const head = Buffer.alloc(dataOffset);
  fs.readSync(fd, head, 0, dataOffset, 0);
  fs.closeSync(fd);
  const described = reader.describe(new Uint8Array(head), fs.statSync(file).size, file);
  assert.deepStrictEqual(described.summary, qvsinfo(file).json);
  assert.equal(described.layout.frames, frames);
  fs.rmSync(file);
});

test('the header length asked for, from the first bytes', () => {
  const first = new Uint8Array(37);
  first[23] = 3;
  for (const [bytes, size, expected] of [
    [first.subarray(0, 0), 0, 0], [first.subarray(0, 10), 10, 10], [first.subarray(0, 0), 5000, 37],
    [first, 5000, 57 + 3 * 406], [first, 400, 400],
  ]) assert.equal(reader.headerLength(bytes, size), expected, `${bytes.length} of ${size}`);
});

// ---- envelopes ----

// The extremes of frames [a, b) of channel c, sample by sample.
function extremes(samples, channels, c, a, b) {
  let low = Infinity, high = -Infinity;
  for (let f = a; f < b; f++) {
    const v = samples[f * channels + c];
    low = Math.min(low, v);
    high = Math.max(high, v);
  }
  return [low, high];
}

function checkColumns(bins, samples, channels, label) {
  for (let i = 0; i < bins.count; i++) {
    assert.ok(bins.first[i + 1] > bins.first[i], `${label}: column ${i} holds frames`);
    for (let c = 0; c < channels; c++) {
      const expected = extremes(samples, channels, c, bins.first[i], bins.first[i + 1]);
      assert.deepStrictEqual([bins.min[c * bins.count + i], bins.max[c * bins.count + i]], expected,
        `${label}: column ${i} of channel ${c + 1}`);
    }
  }
}

const ENVELOPES = [
  // channels, frames, signed, finest block frames
  [1, 100003, true, 4],
  [3, 40000, false, 1],
  [8, 65536, true, 16],
  [64, 5000, false, 2],
];

test('every column of every level is the exact extremes of its frames', () => {
  for (const [channels, frames, signed, block] of ENVELOPES) {
    const label = `${channels} channels, ${frames} frames`;
    const bytes = random(2 * channels * frames, frames);
    const samples = reader.samplesOf(bytes.buffer, signed);
    const summary = new Summary(frames, channels, signed, block);
    // read in chunks of whole blocks, out of order, as the worker may
    const chunk = block * 37;
    const starts = [];
    for (let at = 0; at < frames; at += chunk) starts.push(at);
    starts.sort((a, b) => ((a * 7919) % 104729) - ((b * 7919) % 104729));
    starts.forEach((at, k) => {
      summary.add(at, samples.subarray(at * channels, Math.min(frames, at + chunk) * channels));
      if (k === 0 && starts.length > 1) {
        assert.ok(!summary.complete);
        const bins = summary.columns(0, 0, frames, 50);
        const read = (i) => bins.first[i] >= at && bins.first[i + 1] <= at + chunk;
        for (let i = 0; i < bins.count; i++) assert.equal(bins.complete[i] === 1, read(i), `${label}: column ${i} read`);
      }
    });
    assert.ok(summary.complete);
    summary.levels.forEach((level, k) => {
      assert.equal(level.blockFrames, block * FANOUT ** k);
      for (const [start, end, columns] of [[0, frames, 37], [frames / 3, frames / 2, 20], [1, frames - 1, 1000]]) {
        const bins = summary.columns(k, start, end, columns);
        checkColumns(bins, samples, channels, `${label}, level ${k}`);
        assert.ok(bins.first[0] <= start && bins.first[bins.count] >= Math.min(frames, end - level.blockFrames));
      }
    });
    const plan = summary.plan(0, frames, 37);
    assert.ok(summary.levels[plan.level].blockFrames <= frames / 37);
    assert.ok(plan.level === summary.levels.length - 1 || summary.levels[plan.level + 1].blockFrames > frames / 37);
    assert.equal(summary.plan(0, 10 * block - 1, 10).level, -1);
    assert.equal(summary.plan(0, 10 * block - 1, 10, 10 * block - 2).level, 0, 'more to read than allowed');
    const overall = summary.overall();
    for (let c = 0; c < channels; c++) {
      assert.deepStrictEqual([overall.min[c], overall.max[c]], extremes(samples, channels, c, 0, frames));
    }
  }
});

test('columns made from the samples, and one a frame when frames are few', () => {
  const channels = 3;
  const samples = reader.samplesOf(random(2 * channels * 1000, 5).buffer, true);
  for (const columns of [1, 7, 999, 1000, 4000]) {
    const bins = binSamples(samples, channels, 500, columns);
    assert.equal(bins.count, Math.min(columns, 1000));
    assert.equal(bins.first[0], 500);
    assert.equal(bins.first[bins.count], 1500);
    const shifted = { ...bins, first: bins.first.map((f) => f - 500) };
    checkColumns(shifted, samples, channels, `${columns} columns`);
  }
});

test('the finest block keeps the summary within its budget', () => {
  for (const [frames, channels, budget, expected] of [
    [1000, 4, 1 << 25, 1], [2 ** 27, 64, 1 << 25, 256], [2 ** 29, 1, 1 << 25, 16], [7, 65535, 100, 8],
  ]) {
    const block = finestBlockFrames(frames, channels, budget);
    assert.equal(block, expected, `${frames} frames of ${channels}`);
  }
});

// ---- axes ----

test('time axis: seconds, or h:mm:ss past an hour', () => {
  const cases = [
    // from, to, ticks wanted, clock, labels
    [0, 5, 6, false, ['0', '1', '2', '3', '4', '5']],
    [0.5, 0.6, 5, false, ['0.50', '0.52', '0.54', '0.56', '0.58', '0.60']],
    [1000, 4000, 4, true, ['0:30:00', '0:45:00', '1:00:00']],
    [7200, 7200.001, 5, true, ['2:00:00.0000', '2:00:00.0002', '2:00:00.0004', '2:00:00.0006', '2:00:00.0008', '2:00:00.0010']],
    [0, 36000, 5, true, ['0:00:00', '2:00:00', '4:00:00', '6:00:00', '8:00:00', '10:00:00']],
  ];
  for (const [from, to, count, clock, labels] of cases) {
    const axis = axes.timeTicks(from, to, count);
    assert.equal(axis.clock, clock, `${from} to ${to}`);
    assert.deepStrictEqual(axis.ticks.map((t) => t.text), labels, `${from} to ${to}`);
  }
  assert.deepStrictEqual(axes.timeTicks(10, 12, 2, true).ticks.map((t) => t.text), ['0:00:10', '0:00:11', '0:00:12']);
  assert.equal(axes.clockText(3599.9996, 3), '1:00:00.000');
});

test('value axis: round values in plain or scientific text', () => {
  for (const [low, high, labels] of [
    [-1.2, 1.2, ['-1', '0', '1']],
    [0.0012, 0.0061, ['0.002', '0.004', '0.006']],
    [-3e-6, 3e-6, ['-2e-6', '0', '2e-6']],
    [2e7, 5e7, ['2e+7', '3e+7', '4e+7', '5e+7']],
    [123456.7, 123456.9, ['123456.7', '123456.8', '123456.9']],
  ]) assert.deepStrictEqual(axes.valueTicks(low, high, 3).map((t) => t.text), labels, `${low} to ${high}`);
});

// The viewer page in Debian's headless Chromium, driven as a person would:
// files of 1, 4, 8 and 64 channels (the last a sparse file past 4 GiB) and
// every broken file of tests/readers/broken_files.txt chosen in the page's
// file chooser, zoomed and panned by wheel, keys and buttons, and what the
// page drew read back (window.qvsview.drawn()) and compared, column by
// column, with the extremes of the frames each column covers.
// Environment: QVSWRAP, QVSINFO, QVSEXPORT (the built tools), QVSVIEW_PAGE
// (the built page), CHROMIUM (default chromium); QVSVIEW_SCREENSHOT=FILE.png
// keeps the picture of the sample recording; QVSVIEW_BENCH=1 adds the
// timings of a 1 GiB and a 16 GiB file.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync, execFileSync } = require('node:child_process');
const puppeteer = require('puppeteer-core');

const reader = require('../../viewer/qvs_reader.js');
const { random, wrap, brokenCases, applyChanges } = require('./fixtures.js');

const tool = (name) => process.env[name.toUpperCase()] || name;
const page = process.env.QVSVIEW_PAGE;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qvsview-browser-'));
const timings = [];

let browser;
let tab;
const pageErrors = [];

test.before(async () => {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--window-size=1400,900'];
  // Chromium's sandbox needs an unprivileged user; as root it will not start.
  if (process.geteuid && process.geteuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || 'chromium', headless: true, args,
    userDataDir: fs.mkdtempSync(path.join(work, 'profile-')), protocolTimeout: 120000,
  });
  tab = await browser.newPage();
  await tab.setViewport({ width: 1400, height: 900 });
  tab.on('pageerror', (error) => pageErrors.push(error.message));
  await tab.goto('file://' + path.resolve(page));
});

test.after(async () => {
  if (browser) await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
  if (timings.length > 0) {
    console.log('timings (ms):');
    for (const row of timings) console.log('  ' + row);
  }
});

// ---- driving the page ----

async function settledAfter(act) {
  const before = await tab.evaluate(() => window.qvsview.version());
  await act();
  await tab.waitForFunction((v) => window.qvsview.version() > v && window.qvsview.isSettled(),
    { timeout: 60000 }, before);
  return tab.evaluate(() => window.qvsview.drawn());
}

async function choose(file) {
  await tab.evaluate(() => { document.getElementById('file').value = ''; });
  const input = await tab.$('#file');
  await input.uploadFile(file);
  await tab.waitForFunction((name) => {
    const s = window.qvsview.summary();
    return s && s.json.file === name && window.qvsview.isSettled();
  }, { timeout: 60000 }, path.basename(file));
  assert.deepStrictEqual(pageErrors, []);
  return tab.evaluate(() => window.qvsview.summary());
}

const untilComplete = () => tab.waitForFunction(() => {
  const d = window.qvsview.drawn();
  return d && d.complete && window.qvsview.isSettled();
}, { timeout: 120000, polling: 50 }).then(() => tab.evaluate(() => window.qvsview.drawn()));

async function wheelAt(drawn, frame, deltaY) {
  const x = drawn.plot.left + (frame - drawn.start) / (drawn.end - drawn.start) * drawn.plot.width;
  const box = await (await tab.$('#plot')).boundingBox();
  await tab.mouse.move(x, box.y + 20);
  return settledAfter(() => tab.mouse.wheel({ deltaY }));
}

const key = (name) => settledAfter(async () => {
  await tab.focus('#plot');
  await tab.keyboard.press(name);
});
const click = (selector) => settledAfter(() => tab.click(selector));
const redrawMs = () => tab.evaluate(() => window.qvsview.timings().lastRedrawMs);

// ---- what must be drawn ----

function qvsinfo(file) {
  const json = JSON.parse(spawnSync(tool('qvsinfo'), ['--json', file], { encoding: 'utf8' }).stdout);
  delete json.layout_note;
  return json;
}

// The stored samples of frames [a, b) of a file, read from the disk.
function samplesOf(file, layout, a, b) {
  const fd = fs.openSync(file, 'r');
  const buffer = Buffer.alloc((b - a) * layout.frameBytes);
  fs.readSync(fd, buffer, 0, buffer.length, layout.dataOffset + a * layout.frameBytes);
  fs.closeSync(fd);
  const copy = new Uint8Array(buffer).buffer;
  return reader.samplesOf(copy, layout.signed);
}

// Every drawn column against the extremes of its frames: `extremes(c, a, b)`
// gives them for channel c (0-based) over frames [a, b).
function assertExact(drawn, extremes, label) {
  assert.ok(drawn.complete, `${label}: the view is complete`);
  drawn.channels.forEach((channel, k) => {
    for (let i = 0; i < drawn.columns; i++) {
      const [low, high] = extremes(channel - 1, drawn.first[i], drawn.first[i + 1]);
      if (drawn.min[k][i] !== low || drawn.max[k][i] !== high) {
        assert.fail(`${label}: channel ${channel}, column ${i} (frames ${drawn.first[i]} to ` +
          `${drawn.first[i + 1]}): drawn ${drawn.min[k][i]} to ${drawn.max[k][i]}, holds ${low} to ${high}`);
      }
    }
  });
}

function extremesFromFile(file, layout) {
  return (drawn) => {
    const a = drawn.first[0], b = drawn.first[drawn.columns];
    const samples = samplesOf(file, layout, a, b);
    const n = layout.channels;
    return (c, from, to) => {
      let low = Infinity, high = -Infinity;
      for (let f = from - a; f < to - a; f++) {
        const v = samples[f * n + c];
        if (v < low) low = v;
        if (v > high) high = v;
      }
      return [low, high];
    };
  };
}

const summaryText = (file) => spawnSync(tool('qvsinfo'), [file], { encoding: 'utf8' }).stdout
  .split('\n').filter((line) => !line.startsWith('  layout note:')).join('\n')
  .replace(file, path.basename(file));

// ---- the cases ----

test('the sample recording: qvsinfo\'s summary, exact envelopes, values as qvsexport gives them', async () => {
  const raw = fs.readFileSync(path.join(__dirname, '..', '..', 'samples', 'recording.raw'));
  const file = wrap(work, 'recording', raw, 4, '1000', 's');
  const summary = await choose(file);
  assert.deepStrictEqual(summary.json, { ...qvsinfo(file), file: 'recording.qvs' });
  assert.equal(summary.text, summaryText(file));
  const described = reader.describe(new Uint8Array(fs.readFileSync(file)), fs.statSync(file).size, file);
  const extremes = extremesFromFile(file, described.layout);
  const whole = await untilComplete();
  assert.equal(whole.mode, 'envelope');
  assertExact(whole, extremes(whole), 'whole recording');
  assert.deepStrictEqual(whole.time.ticks, ['0', '1', '2', '3', '4', '5']);
  if (process.env.QVSVIEW_SCREENSHOT) await tab.screenshot({ path: process.env.QVSVIEW_SCREENSHOT });

  // zoomed to single samples at 2.5 s by the + button and the wheel
  let drawn = whole;
  for (let i = 0; i < 4; i++) drawn = await click('#zoom-in');
  while (drawn.mode !== 'samples') drawn = await wheelAt(drawn, 2500, -100);
  assertExact(drawn, extremes(drawn), 'single samples');
  const first = drawn.first[0];
  const csv = execFileSync(tool('qvsexport'), ['--format=csv', `--start=${first / 1000}`,
    `--duration=${drawn.columns / 1000}`, file, '-'], { encoding: 'utf8' }).trim().split('\n').slice(1);
  assert.equal(csv.length, drawn.columns);
  csv.forEach((line, i) => {
    const cells = line.split(',').map(Number);
    assert.equal(cells[0], (first + i) * described.layout.interval);
    drawn.channels.forEach((channel, k) => {
      assert.equal(drawn.physicalMin[k][i], cells[channel], `frame ${first + i}, channel ${channel}`);
      assert.equal(drawn.physicalMax[k][i], cells[channel]);
    });
  });
  assert.ok(drawn.time.ticks.every((t) => /^2\.\d+$/.test(t)), drawn.time.ticks.join(' '));
});

test('a single-sample spike in a long recording is drawn at every zoom, and the view moves as asked', async () => {
  const frames = 2 ** 26 + 12345;
  const spike = 1000 + Math.floor(Math.random() * (frames - 2000));
  const noise = random(2 * frames, 26);
  const samples = new Int16Array(noise.buffer);
  for (let i = 0; i < frames; i++) samples[i] >>= 8; // -128 to 127
  samples[spike] = 30000;
  const file = wrap(work, 'long', noise, 1, '10000', 's');
  await choose(file);
  const extremes = (c, a, b) => {
    let low = Infinity, high = -Infinity;
    for (let f = a; f < b; f++) { low = Math.min(low, samples[f]); high = Math.max(high, samples[f]); }
    return [low, high];
  };
  const spikeColumn = (drawn) => {
    const i = drawn.first.findIndex((f, k) => f <= spike && spike < drawn.first[k + 1]);
    return i;
  };
  const label = `spike at frame ${spike}`;
  let drawn = await untilComplete();
  timings.push(`long recording (1 channel, ${frames} frames, 128 MiB): ` +
    JSON.stringify(await tab.evaluate(() => window.qvsview.timings())));
  assert.deepStrictEqual(drawn.time.ticks.slice(0, 2), ['0:00:00', '0:15:00']);
  const redraws = [];
  let levels = 0;
  for (;;) {
    assertExact(drawn, extremes, `${label}, frames ${drawn.start} to ${drawn.end}`);
    const i = spikeColumn(drawn);
    assert.ok(i >= 0, `${label}: in the view ${drawn.start} to ${drawn.end}`);
    assert.equal(drawn.max[0][i], 30000);
    assert.equal(drawn.max[0].filter((v) => v === 30000).length, 1);
    levels++;
    if (drawn.end - drawn.start <= 8) break;
    drawn = await wheelAt(drawn, spike + 0.5, -100);
    redraws.push(await redrawMs());
  }
  assert.equal(drawn.mode, 'samples');
  assert.ok(levels > 20, `${levels} zoom levels`);
  assert.ok(drawn.time.ticks.every((t) => /^\d:\d\d:\d\d\.\d+$/.test(t)), drawn.time.ticks.join(' '));

  // keys, buttons and the wheel move the view by the shares they promise
  const moves = [
    ['key -', () => key('-'), 2, 0], ['key +', () => key('+'), 0.5, 0],
    ['key ArrowRight', () => key('ArrowRight'), 1, 0.25], ['key ArrowLeft', () => key('ArrowLeft'), 1, -0.25],
    ['button zoom out', () => click('#zoom-out'), 2, 0], ['button later', () => click('#pan-right'), 1, 0.25],
    ['button earlier', () => click('#pan-left'), 1, -0.25], ['shift and wheel', () => settledAfter(async () => {
      const box = await (await tab.$('#plot')).boundingBox();
      await tab.mouse.move(box.x + box.width / 2, box.y + 20);
      await tab.keyboard.down('Shift');
      await tab.mouse.wheel({ deltaY: 100 });
      await tab.keyboard.up('Shift');
    }), 1, null],
  ];
  drawn = await key('0');
  for (let k = 0; k < 10; k++) drawn = await click('#zoom-in');
  for (const [name, act, spanFactor, shift] of moves) {
    const before = drawn;
    drawn = await act();
    const span = before.end - before.start;
    assert.ok(Math.abs((drawn.end - drawn.start) - span * spanFactor) < 1e-6 * span, `${name}: span`);
    if (shift !== null) {
      const middle = (v) => (v.start + v.end) / 2;
      assert.ok(Math.abs(middle(drawn) - middle(before) - shift * span) < 1e-6 * span, `${name}: moved`);
    } else {
      assert.ok(drawn.start > before.start, `${name}: moved later`);
    }
    redraws.push(await redrawMs());
    assertExact(drawn, extremes, `${name}: frames ${drawn.start} to ${drawn.end}`);
  }
  drawn = await key('0');
  assert.deepStrictEqual([drawn.start, drawn.end], [0, frames]);
  assert.deepStrictEqual(pageErrors, []);
  redraws.sort((a, b) => a - b);
  timings.push(`zoom and pan redraws of the long recording: median ${redraws[redraws.length >> 1].toFixed(1)}, ` +
    `slowest ${redraws[redraws.length - 1].toFixed(1)} over ${redraws.length}`);
});

test('eight channels: choosing channels, each one\'s amplitude and a shared scale', async () => {
  const channels = 8;
  const frames = 300000;
  const raw = random(2 * channels * frames, 8);
  const values = new Int16Array(raw.buffer);
  // channel k spans about 2^(8 + k) around its own level
  for (let f = 0; f < frames; f++) {
    for (let c = 0; c < channels; c++) values[f * channels + c] = (values[f * channels + c] >> (7 - c)) + 1000 * c;
  }
  const file = wrap(work, 'eight', raw, channels, '30000', 's');
  const summary = await choose(file);
  assert.deepStrictEqual(summary.json, { ...qvsinfo(file), file: 'eight.qvs' });
  const layout = reader.describe(new Uint8Array(fs.readFileSync(file)), fs.statSync(file).size, file).layout;
  let drawn = await untilComplete();
  assertExact(drawn, extremesFromFile(file, layout)(drawn), 'eight channels');
  assert.deepStrictEqual(drawn.channels, [1, 2, 3, 4, 5, 6, 7, 8]);

  drawn = await click('#channel-2');
  assert.deepStrictEqual(drawn.channels, [1, 3, 4, 5, 6, 7, 8]);
  const row = (d, channel) => d.rows.find((r) => r.channel === channel);
  const spanOf = (r) => r.high - r.low;
  const close = (a, b) => Math.abs(a - b) <= 1e-9 * Math.abs(b);
  const before = drawn;
  drawn = await click('.more[data-channel="3"]');
  assert.ok(close(spanOf(row(drawn, 3)), spanOf(row(before, 3)) / 2), 'channel 3 doubled');
  assert.equal(spanOf(row(drawn, 4)), spanOf(row(before, 4)), 'channel 4 as it was');
  const widest = Math.max(...before.rows.map(spanOf));
  drawn = await click('#shared');
  assert.ok(drawn.rows.every((r) => close(spanOf(r), widest)), 'every row spans the widest channel\'s range');
  drawn = await click('#amplitude-more');
  assert.ok(drawn.rows.every((r) => close(spanOf(r), widest / 2)), 'the shared scale doubled');
  drawn = await click('#shared');
  drawn = await click('#channels-none');
  assert.equal(drawn, null);
  drawn = await click('#channels-all');
  assert.deepStrictEqual(drawn.channels, [1, 2, 3, 4, 5, 6, 7, 8]);
});

test('64 channels past 4 GiB, sparse: a partial overview at once, then the exact one and its markers', async () => {
  const channels = 64;
  const frameBytes = 2 * channels;
  const dataOffset = 57 + 406 * channels;
  const frames = Math.ceil((2 ** 32 + 2 ** 28 - dataOffset) / frameBytes);
  const small = fs.readFileSync(wrap(work, 'small64', random(frameBytes * 256, 64), channels, '30000', 'u'));
  const file = path.join(work, 'sparse64.qvs');
  const header = Buffer.from(small.subarray(0, dataOffset));
  header.writeUInt32LE(Math.floor(frames / 256), 53);
  fs.writeFileSync(file, header);
  fs.truncateSync(file, dataOffset + frames * frameBytes);
  const boundary = Math.floor((2 ** 32 - dataOffset) / frameBytes) + 1; // the first frame past 4 GiB
  const markers = [[boundary, 63, 65535], [frames - 1, 0, 4321], [12345, 31, 777]];
  const fd = fs.openSync(file, 'r+');
  for (const [frame, channel, value] of markers) {
    const bytes = Buffer.alloc(2);
    bytes.writeUInt16LE(value);
    fs.writeSync(fd, bytes, 0, 2, dataOffset + frame * frameBytes + 2 * channel);
  }
  fs.closeSync(fd);
  // zeros but for the markers, each alone in its channel
  const extremes = (c, a, b) => {
    let high = 0;
    for (const [frame, channel, value] of markers) {
      if (channel === c && frame >= a && frame < b) high = value;
    }
    return [b - a === 1 ? high : 0, high];
  };

  const summary = await choose(file);
  assert.deepStrictEqual(summary.json, { ...qvsinfo(file), file: 'sparse64.qvs' });
  const first = await tab.evaluate(() => ({ drawn: window.qvsview.drawn(), status: window.qvsview.status() }));
  assert.ok(first.drawn, 'an overview before the data section is read');
  assert.match(first.status, /^Overview partial/);
  const whole = await untilComplete();
  assert.match(await tab.evaluate(() => window.qvsview.status()), /^Overview exact/);
  timings.push(`64 channels, ${frames} frames (4.25 GiB, sparse): ` +
    JSON.stringify(await tab.evaluate(() => window.qvsview.timings())));
  assertExact(whole, extremes, 'the whole file');
  const redraws = [];
  let drawn = whole;
  for (;;) {
    assertExact(drawn, extremes, `frames ${drawn.start} to ${drawn.end}`);
    const i = drawn.first.findIndex((f, k) => f <= boundary && boundary < drawn.first[k + 1]);
    assert.equal(drawn.max[63][i], 65535, `the marker past 4 GiB in ${drawn.start} to ${drawn.end}`);
    if (drawn.mode === 'samples') break;
    drawn = await wheelAt(drawn, boundary + 0.5, -200);
    redraws.push(await redrawMs());
  }
  const levels = new Set([drawn.level]);
  while (drawn.end - drawn.start < frames) {
    drawn = await key('-');
    redraws.push(await redrawMs());
    levels.add(drawn.level);
    assertExact(drawn, extremes, `zoomed out to ${drawn.start} to ${drawn.end}`);
  }
  assert.ok(levels.has(-1) && levels.size >= 4, `views made from samples and from ${levels.size - 1} levels`);
  drawn = await click('#zoom-in');
  drawn = await key('End');
  assert.equal(drawn.end, frames);
  assertExact(drawn, extremes, 'the end');
  redraws.sort((a, b) => a - b);
  timings.push(`zoom and pan redraws of 64 channels past 4 GiB: median ${redraws[redraws.length >> 1].toFixed(1)}, ` +
    `slowest ${redraws[redraws.length - 1].toFixed(1)} over ${redraws.length}`);
  fs.rmSync(file);
});

test('broken files show qvsinfo\'s problem lines; cut ones draw their whole frames', async () => {
  const bases = {
    '3ch': [fs.readFileSync(wrap(work, 'base3', random(6 * 600, 600), 3, '1000', 's')), 3],
    '64ch': [fs.readFileSync(wrap(work, 'base64', random(128 * 300, 300), 64, '1000', 'u')), 64],
  };
  for (const row of brokenCases()) {
    const [base, channels] = bases[row.base];
    const file = path.join(work, row.name + '.qvs');
    fs.writeFileSync(file, applyChanges(base, row.changes, channels));
    const expected = qvsinfo(file);
    await choose(file);
    const shown = await tab.evaluate(() => ({
      problems: window.qvsview.problems(), drawn: window.qvsview.drawn(), status: window.qvsview.status(),
    }));
    assert.deepStrictEqual(shown.problems, expected.problems, row.name);
    if (row.outcome === 'cut') {
      const drawn = await untilComplete();
      assert.equal(drawn.frames, expected.frames, row.name);
      assert.match(shown.status, /cut short/, row.name);
    } else {
      assert.equal(shown.drawn, null, row.name);
      assert.match(shown.status, /^Nothing to draw/, row.name);
    }
  }
});

test('a file that shrinks while it is read: the page says it could not read it', async () => {
  const channels = 4;
  const dataOffset = 57 + 406 * channels;
  const frames = 2 ** 27;
  const small = fs.readFileSync(wrap(work, 'shrinking_base', random(8 * 256, 12), channels, '1000', 's'));
  const file = path.join(work, 'shrinking.qvs');
  const header = Buffer.from(small.subarray(0, dataOffset));
  header.writeUInt32LE(frames / 256, 53);
  fs.writeFileSync(file, header);
  fs.truncateSync(file, dataOffset + frames * 2 * channels);
  await choose(file);
  fs.truncateSync(file, dataOffset + 1000 * 2 * channels);
  await tab.waitForFunction(() => window.qvsview.summary().failed, { timeout: 60000 });
  const shown = await tab.evaluate(() => ({ problems: window.qvsview.problems(), status: window.qvsview.status() }));
  assert.equal(shown.problems.length, 1);
  assert.match(shown.problems[0], /^cannot read the file: /);
  assert.match(shown.status, /could not be read to the end/);
  fs.rmSync(file);
});

test('a file dropped on the page opens as a chosen one does', async () => {
  const file = wrap(work, 'dropped', random(6 * 1000, 11), 3, '500', 'u');
  await tab.evaluate((base64, name) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, fs.readFileSync(file).toString('base64'), 'dropped.qvs');
  await tab.waitForFunction(() => {
    const s = window.qvsview.summary();
    return s && s.json.file === 'dropped.qvs' && window.qvsview.isSettled();
  });
  const summary = await tab.evaluate(() => window.qvsview.summary());
  assert.deepStrictEqual(summary.json, { ...qvsinfo(file), file: 'dropped.qvs' });
  const drawn = await untilComplete();
  assert.equal(drawn.frames, 1000);
});

// ---- the timings of large files (QVSVIEW_BENCH=1) ----

test('timings of a 1 GiB and a 16 GiB sparse file', { skip: !process.env.QVSVIEW_BENCH }, async () => {
  const dir = process.env.QVSVIEW_BENCH_DIR || work;
  const real = path.join(dir, 'qvsview_bench_1gib.qvs');
  const channels = 8;
  const dataOffset = 57 + 406 * channels;
  // 1 GiB of noise: qvswrap's header on the bytes of /dev/urandom.
  const small = fs.readFileSync(wrap(work, 'bench8', random(16 * 256, 3), channels, '30000', 's'));
  const header = Buffer.from(small.subarray(0, dataOffset));
  const frames1 = Math.floor(2 ** 30 / (2 * channels));
  header.writeUInt32LE(Math.floor(frames1 / 256), 53);
  fs.writeFileSync(real, header);
  execFileSync('sh', ['-c', `head -c ${frames1 * 2 * channels} /dev/urandom >> '${real}'`]);
  const sparse = path.join(dir, 'qvsview_bench_16gib.qvs');
  const header64 = fs.readFileSync(wrap(work, 'bench64', random(128 * 256, 4), 64, '30000', 'u')).subarray(0, 57 + 406 * 64);
  const frames16 = Math.floor((2 ** 34 - header64.length) / 128);
  const h = Buffer.from(header64);
  h.writeUInt32LE(Math.floor(frames16 / 256), 53);
  fs.writeFileSync(sparse, h);
  fs.truncateSync(sparse, h.length + frames16 * 128);
  for (const [file, name] of [[real, '1 GiB, 8 channels'], [sparse, '16 GiB sparse, 64 channels']]) {
    await choose(file);
    await tab.waitForFunction(() => window.qvsview.timings().overviewMs !== undefined, { timeout: 60000 });
    const redraws = [];
    let drawn = await tab.evaluate(() => window.qvsview.drawn());
    for (let k = 0; k < 6; k++) {
      drawn = await wheelAt(drawn, (drawn.start + drawn.end) / 2, -100);
      redraws.push(await redrawMs());
    }
    for (const act of ['ArrowRight', 'ArrowLeft', 'ArrowRight', '-', '-', '+']) {
      await key(act);
      redraws.push(await redrawMs());
    }
    redraws.sort((a, b) => a - b);
    const t = await tab.evaluate(() => window.qvsview.timings());
    timings.push(`${name}: first drawing ${t.firstDrawMs.toFixed(0)}, overview of every column ` +
      `${t.overviewMs.toFixed(0)}; redraws median ${redraws[redraws.length >> 1].toFixed(1)}, ` +
      `slowest ${redraws[redraws.length - 1].toFixed(1)}`);
    if (file === real) {
      await key('0');
      await untilComplete();
      const done = await tab.evaluate(() => window.qvsview.timings());
      timings.push(`${name}: exact overview ${done.exactMs.toFixed(0)}`);
    }
  }
  fs.rmSync(real);
  fs.rmSync(sparse);
});

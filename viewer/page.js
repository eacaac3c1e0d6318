// The viewer page: opens a QVS file from the disk, shows qvsinfo's summary
// of it and draws its channels, from the whole recording down to single
// samples. Two workers (made from the page's own scripts) read the file and
// make the columns; this script keeps the view and draws.
(function () {
  'use strict';
  const T = window.qvsTuning;
  const axes = window.qvsAxes;
  const $ = (id) => document.getElementById(id);

  const workerSource = ['qvs-reader', 'qvs-envelope', 'qvs-tuning', 'qvs-worker']
    .map((id) => $(id).textContent).join('\n;\n');
  const workerUrl = URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
  // One worker answers the views, another reads the whole data section for
  // it; they talk over a channel of their own.
  const worker = new Worker(workerUrl, { name: 'view' });
  const scanner = new Worker(workerUrl, { name: 'scan' });
  const channel = new MessageChannel();
  worker.postMessage({ type: 'connect', port: channel.port1 }, [channel.port1]);
  scanner.postMessage({ type: 'connect', port: channel.port2 }, [channel.port2]);

  const state = {
    generation: 0, file: null, info: null, layout: null, failed: null, progress: null,
    start: 0, span: 1, visible: [], gain: [], sharedGain: 1, shared: false, fitView: false,
    bins: null, version: 0, request: { id: 0, inFlight: false, wanted: false, version: 0 },
    drawn: null, drawnVersion: -1, waiters: [], inputAt: 0, timings: {}, openedAt: 0,
  };

  // ---- the view ----

  const frames = () => (state.layout ? state.layout.frames : 0);
  const fewest = () => Math.min(frames(), T.fewestFrames);

  function setView(start, span) {
    const total = frames();
    span = Math.min(total, Math.max(fewest(), span));
    start = Math.min(total - span, Math.max(0, start));
    if (start === state.start && span === state.span) return;
    state.start = start;
    state.span = span;
    changed();
  }

  function changed() {
    state.version++;
    state.inputAt = performance.now();
    requestView();
  }

  function zoom(factor, anchor = 0.5) {
    const at = state.start + anchor * state.span;
    const span = Math.min(frames(), Math.max(fewest(), state.span * factor));
    setView(at - anchor * span, span);
  }

  const pan = (share) => setView(state.start + share * state.span, state.span);
  const whole = () => setView(0, frames());

  // ---- talking to the worker ----

  function plotGeometry() {
    const canvas = $('plot');
    const width = canvas.parentElement.clientWidth;
    const ratio = window.devicePixelRatio || 1;
    const plotWidth = Math.max(50, width - T.labelPx - 8);
    return { width, ratio, plotWidth, columns: Math.max(1, Math.round(plotWidth * ratio)) };
  }

  function requestView() {
    if (!state.layout || state.layout.frames === 0 || !state.info || state.failed) return;
    state.request.wanted = true;
    if (state.request.inFlight) return;
    const r = state.request;
    r.wanted = false;
    r.inFlight = true;
    r.id++;
    r.version = state.version;
    worker.postMessage({
      type: 'view', generation: state.generation, id: r.id, start: state.start,
      end: state.start + state.span, columns: plotGeometry().columns,
    });
  }

  worker.onmessage = (event) => {
    const m = event.data;
    if (m.generation !== state.generation) return;
    if (m.type === 'described') {
      state.info = m;
      state.layout = m.layout;
      state.visible = m.layout ? new Array(m.layout.channels).fill(true) : [];
      state.gain = m.layout ? new Array(m.layout.channels).fill(1) : [];
      state.start = 0;
      state.span = frames();
      showSummary();
      showChannels();
      changed();
      if (!m.layout || m.layout.frames === 0) {
        draw(state.version);
        settle();
      }
    } else if (m.type === 'progress') {
      state.progress = m;
      if (m.complete && state.timings.completeMs === undefined) {
        state.timings.completeMs = performance.now() - state.openedAt;
      }
      showStatus();
      requestView();
    } else if (m.type === 'bins') {
      const r = state.request;
      r.inFlight = false;
      state.bins = m;
      state.overall = m.overall;
      const drawStart = performance.now();
      draw(r.version);
      state.timings.lastDrawMs = performance.now() - drawStart;
      state.timings.lastWorkerMs = m.workerMs;
      if (r.wanted) requestView();
      else settle();
    } else if (m.type === 'failed') {
      state.failed = m.message;
      state.request.inFlight = false;
      showSummary();
      settle();
    }
  };

  function settle() {
    if (state.request.inFlight || state.request.wanted) return;
    const waiting = state.waiters;
    state.waiters = [];
    for (const resolve of waiting) resolve();
  }

  // ---- the file ----

  function openFile(file) {
    if (!file) return;
    state.generation++;
    Object.assign(state, {
      file, info: null, layout: null, failed: null, progress: null, bins: null, drawn: null,
      overall: null, timings: {}, openedAt: performance.now(),
    });
    state.request = { id: 0, inFlight: false, wanted: false, version: 0 };
    $('report').textContent = `reading ${file.name} ...`;
    $('status').textContent = '';
    $('channels').textContent = '';
    draw(state.version);
    worker.postMessage({ type: 'open', generation: state.generation, file, columns: plotGeometry().columns });
  }

  // ---- the summary and the channel list ----

  function showSummary() {
    const report = $('report');
    report.textContent = '';
    const text = state.info ? state.info.text : '';
    const lines = text.replace(/\n$/, '').split('\n');
    if (state.failed) {
      const after = 2 + (state.info ? state.info.summary.problems.length : 0);
      lines.splice(after, 0, '  problem:             cannot read the file: ' + state.failed);
    }
    for (const line of lines) {
      const span = document.createElement('span');
      span.textContent = line + '\n';
      if (line.startsWith('  problem:')) span.className = 'problem';
      report.appendChild(span);
    }
    showStatus();
  }

  function percent(p) {
    return Math.floor(100 * p.read / p.blocks) + '%';
  }

  function showStatus() {
    const info = state.info;
    let text = '';
    if (state.failed) text = 'The file could not be read to the end: what is drawn may be incomplete.';
    else if (!info) text = '';
    else if (!info.layout) text = 'Nothing to draw: the frames cannot be read as the header says.';
    else if (info.layout.frames === 0) text = 'Nothing to draw: the data section holds no whole frame.';
    else {
      const p = state.progress;
      text = !p || !p.complete
        ? `Overview partial: ${p ? percent(p) : '0%'} of the data section read so far; ` +
          'each column shows the frames read.'
        : 'Overview exact: every frame read; each column shows the minimum and maximum of its frames.';
      if (!info.summary.valid) text += ' The file is cut short: its whole frames are shown.';
    }
    $('status').textContent = text;
  }

  function showChannels() {
    const list = $('channels');
    list.textContent = '';
    state.visible.forEach((on, c) => {
      const item = document.createElement('div');
      item.className = 'channel';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = on;
      box.id = `channel-${c + 1}`;
      box.addEventListener('change', () => { state.visible[c] = box.checked; changed(); });
      const label = document.createElement('label');
      label.htmlFor = box.id;
      label.textContent = String(c + 1);
      const gain = document.createElement('span');
      gain.className = 'gain';
      const less = document.createElement('button');
      const more = document.createElement('button');
      less.textContent = '\u2212';
      more.textContent = '+';
      less.title = `channel ${c + 1}: halve the amplitude`;
      more.title = `channel ${c + 1}: double the amplitude`;
      less.dataset.channel = more.dataset.channel = String(c + 1);
      less.className = 'less';
      more.className = 'more';
      const shown = () => { gain.textContent = '\u00d7' + state.gain[c]; };
      less.addEventListener('click', () => { state.gain[c] /= 2; shown(); changed(); });
      more.addEventListener('click', () => { state.gain[c] *= 2; shown(); changed(); });
      shown();
      item.append(box, label, less, more, gain);
      list.appendChild(item);
    });
  }

  // ---- drawing ----

  function physicalRange(c, low, high) {
    const { scale, offset } = state.layout;
    const a = low * scale[c] + offset[c];
    const b = high * scale[c] + offset[c];
    return a <= b ? [a, b] : [b, a];
  }

  // The value range of each drawn row: the channel's own extremes (over the
  // recording, or over the view), narrowed by its gain; with a shared scale
  // every row spans the widest channel's range, centred on its own.
  function rowRanges(channels, bins) {
    const ranges = channels.map((c) => {
      let low = Infinity, high = -Infinity;
      if (state.fitView && bins) {
        for (let i = 0; i < bins.count; i++) {
          const l = bins.min[c * bins.count + i], h = bins.max[c * bins.count + i];
          if (l <= h) { low = Math.min(low, l); high = Math.max(high, h); }
        }
      } else if (state.overall && state.overall.min[c] <= state.overall.max[c]) {
        low = state.overall.min[c];
        high = state.overall.max[c];
      }
      if (!(low <= high)) return [-1, 1];
      return physicalRange(c, low, high);
    });
    let widest = 0;
    for (const [low, high] of ranges) widest = Math.max(widest, high - low);
    return ranges.map(([low, high], k) => {
      const middle = (low + high) / 2;
      let half = (state.shared ? widest : high - low) / 2;
      if (!(half > 0)) half = Math.abs(middle) * 1e-3 || 1;
      half *= 1.05;
      half /= state.shared ? state.sharedGain : state.gain[channels[k]];
      return [middle - half, middle + half];
    });
  }

  function draw(version) {
    const canvas = $('plot');
    const g = plotGeometry();
    const channels = state.visible.map((on, c) => (on ? c : -1)).filter((c) => c >= 0);
    const available = window.innerHeight - canvas.getBoundingClientRect().top - T.axisPx - 4;
    const rowPx = Math.round(Math.min(T.rowMaxPx, Math.max(T.rowMinPx, available / Math.max(1, channels.length))));
    const height = rowPx * channels.length + T.axisPx;
    canvas.style.width = g.width + 'px';
    canvas.style.height = height + 'px';
    canvas.width = Math.round(g.width * g.ratio);
    canvas.height = Math.round(height * g.ratio);
    const ctx = canvas.getContext('2d');
    ctx.setTransform(g.ratio, 0, 0, g.ratio, 0, 0);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, g.width, height);
    const message = (text) => {
      ctx.fillStyle = '#555';
      ctx.font = '14px sans-serif';
      ctx.fillText(text, T.labelPx, 24);
    };
    const bins = state.bins && state.bins.bins;
    if (!state.layout || !bins || channels.length === 0) {
      state.drawn = null;
      if (state.layout && channels.length === 0) message('No channel chosen.');
      state.drawnVersion = version;
      return;
    }
    const left = T.labelPx;
    const x = (frame) => left + (frame - state.start) / state.span * g.plotWidth;
    const ranges = rowRanges(channels, bins);
    const samplesMode = bins.count > 0 && bins.first[bins.count] - bins.first[0] === bins.count &&
      bins.count < g.columns;
    const drawn = {
      file: state.file.name, start: state.bins.start, end: state.bins.end, frames: frames(),
      mode: samplesMode ? 'samples' : 'envelope', level: state.bins.level,
      columns: bins.count, first: Array.from(bins.first), channels: channels.map((c) => c + 1),
      complete: bins.complete.every((v) => v === 1) && !state.failed,
      bins, rows: [], time: null,
      plot: { left: canvas.getBoundingClientRect().left + T.labelPx, width: g.plotWidth },
    };
    const interval = state.layout.interval;
    channels.forEach((c, k) => {
      const top = k * rowPx;
      const [low, high] = ranges[k];
      const y = (v) => top + 2 + (high - v) / (high - low) * (rowPx - 4);
      const mins = bins.min.subarray(c * bins.count, (c + 1) * bins.count);
      const maxs = bins.max.subarray(c * bins.count, (c + 1) * bins.count);
      const { scale, offset } = state.layout;
      const phys = (s) => s * scale[c] + offset[c];
      // the samples drawn highest and lowest: a negative scale swaps them
      const highest = scale[c] >= 0 ? maxs : mins;
      const lowest = scale[c] >= 0 ? mins : maxs;
      // the row: its band, value ticks and name
      ctx.fillStyle = k % 2 ? '#f6f7f9' : '#fff';
      ctx.fillRect(left, top, g.plotWidth, rowPx);
      const valueTicks = axes.valueTicks(low, high, Math.max(2, Math.floor(rowPx / T.valueTickPx)));
      ctx.font = '10px sans-serif';
      ctx.textAlign = 'right';
      ctx.textBaseline = 'middle';
      for (const tick of valueTicks) {
        const ty = y(tick.v);
        if (ty < top + 5 || ty > top + rowPx - 5) continue;
        ctx.fillStyle = '#e3e5e8';
        ctx.fillRect(left, Math.round(ty), g.plotWidth, 1);
        ctx.fillStyle = '#666';
        ctx.fillText(tick.text, left - 4, ty);
      }
      ctx.textAlign = 'left';
      ctx.fillStyle = '#222';
      ctx.font = 'bold 11px sans-serif';
      ctx.fillText(String(c + 1), 4, top + rowPx / 2);
      drawn.rows.push({ channel: c + 1, low, high, ticks: valueTicks.map((t) => t.text) });
      // the trace, clipped to its row
      ctx.save();
      ctx.beginPath();
      ctx.rect(left, top, g.plotWidth, rowPx);
      ctx.clip();
      ctx.fillStyle = ctx.strokeStyle = '#1f5fa8';
      if (samplesMode) {
        ctx.beginPath();
        for (let i = 0; i < bins.count; i++) {
          const px = x(bins.first[i]), py = y(phys(mins[i]));
          if (i === 0) ctx.moveTo(px, py); else ctx.lineTo(px, py);
        }
        ctx.lineWidth = 1;
        ctx.stroke();
        if (g.plotWidth / state.span >= T.dotSpacing) {
          for (let i = 0; i < bins.count; i++) {
            ctx.fillRect(x(bins.first[i]) - 1.5, y(phys(mins[i])) - 1.5, 3, 3);
          }
        }
      } else {
        // one filled band a run of read columns: top at each maximum, bottom
        // at each minimum, a pixel high at least
        let i = 0;
        while (i < bins.count) {
          while (i < bins.count && mins[i] > maxs[i]) i++;
          const runStart = i;
          while (i < bins.count && mins[i] <= maxs[i]) i++;
          if (i === runStart) continue;
          ctx.beginPath();
          for (let j = runStart; j < i; j++) {
            const top = y(phys(highest[j]));
            ctx.lineTo(x(bins.first[j]), top);
            ctx.lineTo(Math.max(x(bins.first[j + 1]), x(bins.first[j]) + 1), top);
          }
          for (let j = i - 1; j >= runStart; j--) {
            const bottom = y(phys(lowest[j])) + 1;
            ctx.lineTo(Math.max(x(bins.first[j + 1]), x(bins.first[j]) + 1), bottom);
            ctx.lineTo(x(bins.first[j]), bottom);
          }
          ctx.closePath();
          ctx.fill();
        }
      }
      ctx.restore();
    });
    // the time axis
    const axisTop = rowPx * channels.length;
    const from = state.start * interval;
    const to = (state.start + state.span) * interval;
    const time = axes.timeTicks(from, to, T.timeTicks, frames() * interval > axes.HOUR);
    ctx.fillStyle = '#333';
    ctx.fillRect(left, axisTop, g.plotWidth, 1);
    ctx.font = '11px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    for (const tick of time.ticks) {
      const tx = left + (tick.t - from) / (to - from) * g.plotWidth;
      ctx.fillRect(Math.round(tx), axisTop, 1, 5);
      ctx.fillText(tick.text, tx, axisTop + 7);
    }
    ctx.textAlign = 'left';
    ctx.fillText(time.clock ? 'h:mm:ss' : 's', 4, axisTop + 7);
    drawn.time = { clock: time.clock, ticks: time.ticks.map((t) => t.text) };
    state.drawn = drawn;
    state.drawnVersion = version;
    noteTimings(drawn, version);
  }

  function noteTimings(drawn, version) {
    const t = state.timings;
    const now = performance.now();
    const since = now - state.openedAt;
    const isWhole = drawn.start === 0 && drawn.end === frames();
    if (t.firstDrawMs === undefined) t.firstDrawMs = since;
    if (isWhole && t.overviewMs === undefined) {
      const { min, max } = drawn.bins;
      let everyColumn = true;
      for (let i = 0; i < min.length && everyColumn; i++) everyColumn = min[i] <= max[i];
      if (everyColumn) t.overviewMs = since;
    }
    if (isWhole && drawn.complete && t.exactMs === undefined) t.exactMs = since;
    // the first drawing of the latest view, not its refinements as more is read
    if (version === state.version && state.timedVersion !== version) {
      state.timedVersion = version;
      t.lastRedrawMs = now - state.inputAt;
    }
  }

  // What was drawn, as plain arrays: for each drawn channel the stored
  // extremes of every column and their calibrated values.
  function plainDrawn(drawn) {
    if (!drawn) return null;
    const { bins, ...rest } = drawn;
    const column = (c) => [bins.min.subarray(c * bins.count, (c + 1) * bins.count),
      bins.max.subarray(c * bins.count, (c + 1) * bins.count)];
    const channels = drawn.channels.map((n) => n - 1);
    const physical = (c, which) => {
      const [mins, maxs] = column(c);
      return Array.from(mins, (l, i) => physicalRange(c, l, maxs[i])[which]);
    };
    return {
      ...rest,
      min: channels.map((c) => Array.from(column(c)[0])),
      max: channels.map((c) => Array.from(column(c)[1])),
      physicalMin: channels.map((c) => physical(c, 0)),
      physicalMax: channels.map((c) => physical(c, 1)),
    };
  }

  // ---- input ----

  function anchorOf(event) {
    const rect = $('plot').getBoundingClientRect();
    const g = plotGeometry();
    return Math.min(1, Math.max(0, (event.clientX - rect.left - T.labelPx) / g.plotWidth));
  }

  $('plot').addEventListener('wheel', (event) => {
    if (!state.layout) return;
    event.preventDefault();
    const scale = event.deltaMode === 1 ? 33 : event.deltaMode === 2 ? 400 : 1;
    const dx = event.deltaX * scale, dy = event.deltaY * scale;
    if (event.shiftKey || Math.abs(dx) > Math.abs(dy)) {
      pan((event.shiftKey ? dy || dx : dx) / plotGeometry().plotWidth);
    } else {
      const factor = T.zoomStep ** Math.max(-2, Math.min(2, dy / T.wheelNotch));
      zoom(factor, anchorOf(event));
    }
  }, { passive: false });

  let dragFrom = null;
  $('plot').addEventListener('pointerdown', (event) => {
    dragFrom = { x: event.clientX, start: state.start };
    $('plot').setPointerCapture(event.pointerId);
  });
  $('plot').addEventListener('pointermove', (event) => {
    if (!dragFrom || !state.layout) return;
    const frames = (dragFrom.x - event.clientX) / plotGeometry().plotWidth * state.span;
    setView(dragFrom.start + frames, state.span);
  });
  $('plot').addEventListener('pointerup', () => { dragFrom = null; });

  const keys = {
    '+': () => zoom(1 / T.zoomStep), '=': () => zoom(1 / T.zoomStep), '-': () => zoom(T.zoomStep),
    ArrowLeft: (e) => pan(-(e.shiftKey ? 1 : T.panStep)), ArrowRight: (e) => pan(e.shiftKey ? 1 : T.panStep),
    Home: () => setView(0, state.span), End: () => setView(frames(), state.span), 0: whole,
  };
  window.addEventListener('keydown', (event) => {
    if (!state.layout || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target instanceof HTMLInputElement && event.target.type !== 'checkbox') return;
    const act = keys[event.key];
    if (act) { event.preventDefault(); act(event); }
  });

  const buttons = {
    'zoom-in': () => zoom(1 / T.zoomStep), 'zoom-out': () => zoom(T.zoomStep),
    'pan-left': () => pan(-T.panStep), 'pan-right': () => pan(T.panStep), whole,
    'amplitude-less': () => amplitude(0.5), 'amplitude-more': () => amplitude(2),
    'channels-all': () => chooseAll(true), 'channels-none': () => chooseAll(false),
  };
  for (const [id, act] of Object.entries(buttons)) $(id).addEventListener('click', act);

  function amplitude(factor) {
    if (state.shared) state.sharedGain *= factor;
    else state.visible.forEach((on, c) => { if (on) state.gain[c] *= factor; });
    showChannels();
    changed();
  }

  function chooseAll(on) {
    state.visible.fill(on);
    showChannels();
    changed();
  }

  $('shared').addEventListener('change', () => { state.shared = $('shared').checked; changed(); });
  $('fit-view').addEventListener('change', () => { state.fitView = $('fit-view').checked; changed(); });
  $('file').addEventListener('change', () => openFile($('file').files[0]));
  window.addEventListener('dragover', (event) => { event.preventDefault(); });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    if (event.dataTransfer && event.dataTransfer.files.length > 0) openFile(event.dataTransfer.files[0]);
  });
  window.addEventListener('resize', () => changed());

  // What the tests read: the summary, the view as drawn, and when it is.
  window.qvsview = {
    summary: () => (state.info ? { json: state.info.summary, text: state.info.text, readable: state.info.readable,
      failed: state.failed } : null),
    problems: () => Array.from(document.querySelectorAll('#report .problem'), (e) => e.textContent.replace(/^ {2}problem: +/, '').replace(/\n$/, '')),
    drawn: () => plainDrawn(state.drawn),
    status: () => $('status').textContent,
    version: () => state.version,
    timings: () => Object.assign({}, state.timings),
    settled: () => new Promise((resolve) => {
      state.waiters.push(resolve);
      if (state.info || state.failed) settle();
    }),
    isSettled: () => Boolean((state.info || state.failed) && !state.request.inFlight && !state.request.wanted &&
      state.drawnVersion === state.version),
  };
})();

// The page's worker: reads the file in slices, checks its records, keeps the
// summary of its envelopes up to date as the data section is read, and
// answers each view with its columns. Runs after qvs_reader.js, envelope.js
// and tuning.js in one script (qvsReader, qvsEnvelope, qvsTuning).
(function () {
  'use strict';
  const reader = self.qvsReader;
  const { Summary, binSamples, finestBlockFrames } = self.qvsEnvelope;
  const tuning = self.qvsTuning;

  // The file being read; a newer one makes every reply about the older stale.
  let current = null;

  async function slice(file, from, to) {
    const buffer = await file.slice(from, to).arrayBuffer();
    if (buffer.byteLength !== to - from) {
      throw new Error(`the file changed while it was read: found ${buffer.byteLength} bytes ` +
        `at byte ${from}, expected ${to - from}`);
    }
    return buffer;
  }

  async function open(file, generation, columns) {
    const started = performance.now();
    const size = file.size;
    let head = new Uint8Array(await slice(file, 0, Math.min(size, reader.FILE_HEADER_SIZE)));
    const length = reader.headerLength(head, size);
    if (length > head.length) head = new Uint8Array(await slice(file, 0, length));
    const described = reader.describe(head, size, file.name);
    const layout = described.layout;
    const state = { file, generation, layout, summary: null, chunkFrames: 0, chunkDone: null };
    if (layout && layout.frames > 0) {
      const block = finestBlockFrames(layout.frames, layout.channels, tuning.summaryValues);
      state.summary = new Summary(layout.frames, layout.channels, layout.signed, block);
      const blocksPerChunk = Math.max(1, Math.floor(tuning.chunkBytes / (block * layout.frameBytes)));
      state.chunkFrames = block * blocksPerChunk;
      state.chunkDone = new Uint8Array(Math.ceil(layout.frames / state.chunkFrames));
      state.focus = [0, layout.frames];
    }
    current = state;
    postMessage({
      type: 'described', generation, summary: described.summary, readable: described.readable,
      text: reader.summaryText(described), layout,
      finestBlockFrames: state.summary ? state.summary.levels[0].blockFrames : null,
    });
    if (state.summary) scan(state, columns, started);
  }

  // Reads the samples of frames [first, last) of the data section.
  async function frames(state, first, last) {
    const { dataOffset, frameBytes, signed } = state.layout;
    const buffer = await slice(state.file, dataOffset + first * frameBytes, dataOffset + last * frameBytes);
    return reader.samplesOf(buffer, signed);
  }

  function progress(state, started, phase) {
    const s = state.summary;
    postMessage({
      type: 'progress', generation: state.generation, phase, complete: s.complete,
      read: s.finestRead, blocks: s.levels[0].count, elapsedMs: performance.now() - started,
      overall: s.overall(),
    });
  }

  // The next chunk to read: one in the view first, then the first not read.
  function nextChunk(state) {
    const done = state.chunkDone;
    const [from, to] = state.focus.map((f) => Math.floor(f / state.chunkFrames));
    for (let i = Math.max(0, from); i <= Math.min(done.length - 1, to); i++) if (!done[i]) return i;
    while (state.cursor < done.length && done[state.cursor]) state.cursor++;
    return state.cursor < done.length ? state.cursor : -1;
  }

  async function scan(state, columns, started) {
    const s = state.summary;
    const { frames: total, frameBytes } = state.layout;
    const block = s.levels[0].blockFrames;
    try {
      if (total * frameBytes > tuning.previewAbove) {
        // A few blocks at evenly spread places: every column has some at once.
        const pieces = Math.max(tuning.previewPieces, 2 * columns);
        const pieceFrames = block * Math.max(1, Math.ceil(tuning.previewBytes / (block * frameBytes)));
        const starts = [];
        for (let i = 0; i < pieces; i++) {
          const at = Math.floor(i * (total / pieces) / block) * block;
          if (starts.length === 0 || at >= starts[starts.length - 1] + pieceFrames) starts.push(at);
        }
        let next = 0;
        const worker = async () => {
          while (next < starts.length && current === state) {
            const at = starts[next++];
            const last = Math.min(total, at + pieceFrames);
            s.add(at, await frames(state, at, last));
          }
        };
        await Promise.all(Array.from({ length: tuning.previewReadsInFlight }, worker));
        if (current !== state) return;
        progress(state, started, 'preview');
      }
      state.cursor = 0;
      let lastReport = performance.now();
      const read = (i) => {
        state.chunkDone[i] = 1;
        const first = i * state.chunkFrames;
        return frames(state, first, Math.min(total, first + state.chunkFrames)).then((samples) => [first, samples]);
      };
      const inFlight = [];
      for (;;) {
        while (inFlight.length < tuning.readsInFlight) {
          const i = nextChunk(state);
          if (i < 0) break;
          inFlight.push(read(i));
        }
        if (inFlight.length === 0) break;
        const [first, samples] = await inFlight.shift();
        if (current !== state) return;
        s.add(first, samples);
        if (performance.now() - lastReport > tuning.progressMs) {
          lastReport = performance.now();
          progress(state, started, 'full');
        }
      }
      progress(state, started, 'full');
    } catch (error) {
      if (current === state) postMessage({ type: 'failed', generation: state.generation, message: String(error.message || error) });
    }
  }

  async function view(state, request) {
    const { start, end, columns } = request;
    const s = state.summary;
    state.focus = [start, end];
    const plan = s.plan(start, end, columns, Math.floor(tuning.rawReadBytes / state.layout.frameBytes));
    let bins;
    if (plan.level >= 0) {
      bins = s.columns(plan.level, start, end, columns);
    } else {
      const first = Math.max(0, Math.floor(start));
      const last = Math.min(state.layout.frames, Math.ceil(end));
      bins = binSamples(await frames(state, first, last), state.layout.channels, first, columns);
    }
    if (current !== state) return;
    postMessage({
      type: 'bins', generation: state.generation, request: request.id, start, end,
      level: plan.level, bins, overall: s.overall(), complete: s.complete,
    }, [bins.first.buffer, bins.min.buffer, bins.max.buffer, bins.complete.buffer]);
  }

  self.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'open') {
      current = null;
      open(message.file, message.generation, message.columns).catch((error) => {
        postMessage({ type: 'failed', generation: message.generation, message: String(error.message || error) });
      });
    } else if (message.type === 'view' && current && current.generation === message.generation && current.summary) {
      view(current, message).catch((error) => {
        postMessage({ type: 'failed', generation: message.generation, message: String(error.message || error) });
      });
    }
  };
})();

// The page's two workers, one script (after qvs_reader.js, envelope.js and
// tuning.js: qvsReader, qvsEnvelope, qvsTuning), told apart by their names:
// - "view" checks the file's records, keeps the summary of its envelopes and
//   answers each view with its columns, reading samples itself for a view
//   too fine for the summary;
// - "scan" reads the data section, a quick pass then a full one, and sends
//   the extremes of each finest block to the view worker as it goes.
// The heavy reading then never keeps a view waiting, and the two share the
// work on two cores.
(function () {
  'use strict';
  const reader = self.qvsReader;
  const { Summary, binSamples, finestBlockFrames, finestExtremes } = self.qvsEnvelope;
  const tuning = self.qvsTuning;

  async function slice(file, from, to) {
    const buffer = await file.slice(from, to).arrayBuffer();
    if (buffer.byteLength !== to - from) {
      throw new Error(`the file changed while it was read: found ${buffer.byteLength} bytes ` +
        `at byte ${from}, expected ${to - from}`);
    }
    return buffer;
  }

  // The samples of frames [first, last) of the data section.
  async function frames(file, layout, first, last) {
    const { dataOffset, frameBytes, signed } = layout;
    const buffer = await slice(file, dataOffset + first * frameBytes, dataOffset + last * frameBytes);
    return reader.samplesOf(buffer, signed);
  }

  const messageOf = (error) => String((error && error.message) || error);

  // ---- the view worker ----

  function viewWorker() {
    let current = null; // the file being shown; replies about another are stale
    let scanner = null; // the port to the scan worker

    async function open(file, generation, columns) {
      const started = performance.now();
      const size = file.size;
      let head = new Uint8Array(await slice(file, 0, Math.min(size, reader.FILE_HEADER_SIZE)));
      const length = reader.headerLength(head, size);
      if (length > head.length) head = new Uint8Array(await slice(file, 0, length));
      const described = reader.describe(head, size, file.name);
      const layout = described.layout;
      const state = { file, generation, layout, summary: null, started, lastReport: 0 };
      if (layout && layout.frames > 0) {
        const block = finestBlockFrames(layout.frames, layout.channels, tuning.summaryValues);
        state.summary = new Summary(layout.frames, layout.channels, layout.signed, block);
      }
      current = state;
      postMessage({
        type: 'described', generation, summary: described.summary, readable: described.readable,
        text: reader.summaryText(described), layout,
      });
      if (state.summary) {
        scanner.postMessage({
          type: 'scan', generation, file, layout, columns,
          blockFrames: state.summary.levels[0].blockFrames,
        });
      } else {
        scanner.postMessage({ type: 'stop' });
      }
    }

    function progress(state, phase) {
      const s = state.summary;
      state.lastReport = performance.now();
      postMessage({
        type: 'progress', generation: state.generation, phase, complete: s.complete,
        read: s.finestRead, blocks: s.levels[0].count, elapsedMs: performance.now() - state.started,
        overall: s.overall(),
      });
    }

    function fromScanner(event) {
      const m = event.data;
      const state = current;
      if (!state || m.generation !== state.generation) return;
      if (m.type === 'blocks') {
        state.summary.put(m.firstBlock, m.min, m.max);
        if (state.summary.complete) progress(state, 'full');
        else if (performance.now() - state.lastReport > tuning.progressMs) progress(state, 'full');
      } else if (m.type === 'previewed') {
        progress(state, 'preview');
      } else if (m.type === 'failed') {
        postMessage({ type: 'failed', generation: m.generation, message: m.message });
      }
    }

    async function view(state, request, received) {
      const { start, end, columns } = request;
      const s = state.summary;
      scanner.postMessage({ type: 'focus', generation: state.generation, start, end });
      const plan = s.plan(start, end, columns, Math.floor(tuning.rawReadBytes / state.layout.frameBytes));
      let bins;
      if (plan.level >= 0) {
        bins = s.columns(plan.level, start, end, columns);
      } else {
        const first = Math.max(0, Math.floor(start));
        const last = Math.min(state.layout.frames, Math.ceil(end));
        bins = binSamples(await frames(state.file, state.layout, first, last), state.layout.channels, first, columns);
      }
      if (current !== state) return;
      postMessage({
        type: 'bins', generation: state.generation, request: request.id, start, end,
        level: plan.level, bins, overall: s.overall(), complete: s.complete,
        workerMs: performance.now() - received,
      }, [bins.first.buffer, bins.min.buffer, bins.max.buffer, bins.complete.buffer]);
    }

    self.onmessage = (event) => {
      const m = event.data;
      const failed = (error) => postMessage({ type: 'failed', generation: m.generation, message: messageOf(error) });
      if (m.type === 'connect') {
        scanner = m.port;
        scanner.onmessage = fromScanner;
      } else if (m.type === 'open') {
        current = null;
        open(m.file, m.generation, m.columns).catch(failed);
      } else if (m.type === 'view' && current && current.generation === m.generation && current.summary) {
        view(current, m, performance.now()).catch(failed);
      }
    };
  }

  // ---- the scan worker ----

  function scanWorker() {
    let current = null;
    let viewer = null; // the port to the view worker

    // The next chunk to read: one in the view first, then the first not read.
    function nextChunk(state) {
      const done = state.chunkDone;
      const [from, to] = state.focus.map((f) => Math.floor(f / state.chunkFrames));
      for (let i = Math.max(0, from); i <= Math.min(done.length - 1, to); i++) if (!done[i]) return i;
      while (state.cursor < done.length && done[state.cursor]) state.cursor++;
      return state.cursor < done.length ? state.cursor : -1;
    }

    function send(state, first, samples) {
      const { min, max } = finestExtremes(samples, state.layout.channels, state.blockFrames, state.layout.signed);
      viewer.postMessage({ type: 'blocks', generation: state.generation, firstBlock: first / state.blockFrames, min, max },
        [min.buffer, max.buffer]);
    }

    async function scan(state) {
      const { file, layout, blockFrames: block } = state;
      const total = layout.frames;
      const frameBytes = layout.frameBytes;
      if (total * frameBytes > tuning.previewAbove) {
        // A few blocks at evenly spread places: every column has some at once.
        const pieces = Math.max(tuning.previewPieces, 2 * state.columns);
        const pieceFrames = block * Math.max(1, Math.ceil(tuning.previewBytes / (block * frameBytes)));
        const starts = [];
        for (let i = 0; i < pieces; i++) {
          const at = Math.floor(i * (total / pieces) / block) * block;
          if (starts.length === 0 || at >= starts[starts.length - 1] + pieceFrames) starts.push(at);
        }
        let next = 0;
        const reading = async () => {
          while (next < starts.length && current === state) {
            const at = starts[next++];
            const samples = await frames(file, layout, at, Math.min(total, at + pieceFrames));
            if (current === state) send(state, at, samples);
          }
        };
        await Promise.all(Array.from({ length: tuning.previewReadsInFlight }, reading));
        if (current !== state) return;
        viewer.postMessage({ type: 'previewed', generation: state.generation });
      }
      const read = (i) => {
        state.chunkDone[i] = 1;
        const first = i * state.chunkFrames;
        return frames(file, layout, first, Math.min(total, first + state.chunkFrames)).then((samples) => [first, samples]);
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
        send(state, first, samples);
      }
    }

    function fromViewer(event) {
      const m = event.data;
      if (m.type === 'scan') {
        const { layout, blockFrames } = m;
        const blocksPerChunk = Math.max(1, Math.floor(tuning.chunkBytes / (blockFrames * layout.frameBytes)));
        const chunkFrames = blockFrames * blocksPerChunk;
        const state = {
          generation: m.generation, file: m.file, layout, blockFrames, chunkFrames, columns: m.columns,
          chunkDone: new Uint8Array(Math.ceil(layout.frames / chunkFrames)), focus: [0, layout.frames], cursor: 0,
        };
        current = state;
        scan(state).catch((error) => {
          if (current === state) viewer.postMessage({ type: 'failed', generation: state.generation, message: messageOf(error) });
        });
      } else if (m.type === 'stop') {
        current = null;
      } else if (m.type === 'focus' && current && current.generation === m.generation) {
        current.focus = [m.start, m.end];
      }
    }

    self.onmessage = (event) => {
      if (event.data.type === 'connect') {
        viewer = event.data.port;
        viewer.onmessage = fromViewer;
      }
    };
  }

  if (self.name === 'scan') scanWorker();
  else viewWorker();
})();

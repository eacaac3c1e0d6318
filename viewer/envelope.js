// Envelopes of a recording: each pixel column drawn as the exact minimum and
// maximum of the stored samples of its frames. A summary holds the extremes
// of every block of frames at a few levels (each block of a level the union
// of `FANOUT` blocks of the level below); a view whose columns each cover
// whole blocks of a level is then made from that level alone, and a view of
// fewer frames a column than the finest block from the samples themselves.
// Columns are whole blocks of the level used, so what is drawn is exact and
// each column says which frames it covers. The finest blocks' extremes may
// be worked out elsewhere (finestExtremes) and put in as they come.
(function (global) {
  'use strict';

  const FANOUT = 8;

  // The frames of a block of the finest level: the smallest power of two
  // that keeps blocks × channels within `budget` (the summary's memory).
  function finestBlockFrames(frames, channels, budget) {
    let block = 1;
    while (block < frames && Math.ceil(frames / block) * channels > budget) block *= 2;
    return block;
  }

  // Extremes that stand for "nothing read yet": every sample replaces them.
  const emptyRange = (signed) => (signed ? [32767, -32768] : [65535, 0]);

  class Summary {
    constructor(frames, channels, signed, blockFrames) {
      this.frames = frames;
      this.channels = channels;
      this.signed = signed;
      this.levels = [];
      const [high, low] = emptyRange(signed);
      const Values = signed ? Int16Array : Uint16Array;
      for (let size = blockFrames; ; size *= FANOUT) {
        const count = Math.max(1, Math.ceil(frames / size));
        const min = new Values(count * channels).fill(high);
        const max = new Values(count * channels).fill(low);
        // finest blocks read, within each block of this level
        const read = new Uint32Array(count);
        this.levels.push({ blockFrames: size, count, min, max, read });
        if (count === 1) break;
      }
      this.finestRead = 0;
    }

    get complete() {
      return this.finestRead === this.levels[0].count;
    }

    // Takes the samples of whole frames from `firstFrame` on (a multiple of
    // the finest block; the frames end on a block's end or the recording's).
    add(firstFrame, samples) {
      const size = this.levels[0].blockFrames;
      const { min, max } = finestExtremes(samples, this.channels, size, this.signed);
      this.put(firstFrame / size, min, max);
    }

    // Takes the extremes of finest blocks from `firstBlock` on, as
    // finestExtremes() gives them.
    put(firstBlock, min, max) {
      const finest = this.levels[0];
      const blocks = min.length / this.channels;
      finest.min.set(min, firstBlock * this.channels);
      finest.max.set(max, firstBlock * this.channels);
      for (let b = firstBlock; b < firstBlock + blocks; b++) {
        if (finest.read[b] === 0) this.finestRead++;
        finest.read[b] = 1;
      }
      this.propagate(firstBlock, firstBlock + blocks);
    }

    // Brings the coarser levels up to date over finest blocks [from, to).
    propagate(from, to) {
      const n = this.channels;
      for (let k = 1; k < this.levels.length; k++) {
        const below = this.levels[k - 1];
        const level = this.levels[k];
        from = Math.floor(from / FANOUT);
        to = Math.ceil(to / FANOUT);
        for (let b = from; b < to; b++) {
          const first = b * FANOUT;
          const last = Math.min(below.count, first + FANOUT);
          let read = 0;
          for (let c = 0; c < n; c++) {
            let l = below.min[first * n + c], h = below.max[first * n + c];
            for (let j = first + 1; j < last; j++) {
              const vl = below.min[j * n + c], vh = below.max[j * n + c];
              if (vl < l) l = vl;
              if (vh > h) h = vh;
            }
            level.min[b * n + c] = l;
            level.max[b * n + c] = h;
          }
          for (let j = first; j < last; j++) read += below.read[j];
          level.read[b] = read;
        }
      }
    }

    // How a view of frames [start, end) in `columns` columns is made: from
    // the coarsest level whose blocks fit in a column, or from the samples
    // ({ level: -1 }) when a column holds fewer frames than a finest block,
    // unless that is more than `mostFrames` to read: then from the finest
    // blocks, a column each, wider than a pixel.
    plan(start, end, columns, mostFrames = Infinity) {
      const perColumn = (end - start) / columns;
      let level = -1;
      this.levels.forEach((l, k) => { if (l.blockFrames <= perColumn) level = k; });
      if (level < 0 && end - start > mostFrames) level = 0;
      return { level };
    }

    // The columns of a view from level `k`: each the union of whole blocks.
    columns(k, start, end, columns) {
      const level = this.levels[k];
      const n = this.channels;
      const size = level.blockFrames;
      const firstBlock = Math.max(0, Math.floor(start / size));
      const lastBlock = Math.min(level.count, Math.ceil(end / size));
      const blocks = lastBlock - firstBlock;
      const count = Math.max(0, Math.min(columns, blocks));
      const bins = makeBins(count, n);
      const finestPerBlock = size / this.levels[0].blockFrames;
      const [high, low] = emptyRange(this.signed);
      for (let i = 0; i < count; i++) {
        const a = firstBlock + Math.floor(i * blocks / count);
        const b = firstBlock + Math.floor((i + 1) * blocks / count);
        bins.first[i] = a * size;
        let read = 0;
        for (let j = a; j < b; j++) read += level.read[j];
        const finestBlocks = Math.min(this.levels[0].count, b * finestPerBlock) - a * finestPerBlock;
        bins.complete[i] = read === finestBlocks ? 1 : 0;
        for (let c = 0; c < n; c++) {
          let l = high, h = low;
          for (let j = a; j < b; j++) {
            const vl = level.min[j * n + c], vh = level.max[j * n + c];
            if (vl < l) l = vl;
            if (vh > h) h = vh;
          }
          bins.min[c * count + i] = l;
          bins.max[c * count + i] = h;
        }
      }
      bins.first[count] = Math.min(this.frames, lastBlock * size);
      return bins;
    }

    // The extremes of each channel over the whole recording so far.
    overall() {
      const top = this.levels[this.levels.length - 1];
      return { min: Array.from(top.min), max: Array.from(top.max) };
    }
  }

  // Each channel's extremes in every block of `blockFrames` frames of the
  // samples of whole frames (the last block may be shorter), block after
  // block: channel c of block b at b × channels + c.
  function finestExtremes(samples, channels, blockFrames, signed) {
    const n = channels;
    const frameCount = samples.length / n;
    const blocks = Math.ceil(frameCount / blockFrames);
    const Values = signed ? Int16Array : Uint16Array;
    const min = new Values(blocks * n);
    const max = new Values(blocks * n);
    for (let b = 0; b < blocks; b++) {
      const from = b * blockFrames * n;
      const to = Math.min(frameCount, (b + 1) * blockFrames) * n;
      for (let c = 0; c < n; c++) {
        let l = samples[from + c], h = l;
        for (let i = from + c + n; i < to; i += n) {
          const v = samples[i];
          if (v < l) l = v;
          else if (v > h) h = v;
        }
        min[b * n + c] = l;
        max[b * n + c] = h;
      }
    }
    return { min, max };
  }

  // Columns over frames: first[i] to first[i + 1] is column i's frames;
  // min and max channel after channel (channel c, column i at c × count + i).
  function makeBins(count, channels) {
    return {
      count,
      first: new Float64Array(count + 1),
      min: new Int32Array(count * channels),
      max: new Int32Array(count * channels),
      complete: new Uint8Array(count).fill(1),
    };
  }

  // The columns of frames [firstFrame, firstFrame + frames) from their
  // samples: `columns` columns of whole frames, or one a frame when there
  // are no more frames than columns.
  function binSamples(samples, channels, firstFrame, columns) {
    const frames = samples.length / channels;
    const count = Math.min(columns, frames);
    const bins = makeBins(count, channels);
    for (let i = 0; i < count; i++) {
      const a = Math.floor(i * frames / count);
      const b = Math.floor((i + 1) * frames / count);
      bins.first[i] = firstFrame + a;
      for (let c = 0; c < channels; c++) {
        let l = Infinity, h = -Infinity;
        for (let f = a; f < b; f++) {
          const v = samples[f * channels + c];
          if (v < l) l = v;
          if (v > h) h = v;
        }
        bins.min[c * count + i] = l;
        bins.max[c * count + i] = h;
      }
    }
    bins.first[count] = firstFrame + frames;
    return bins;
  }

  const api = { FANOUT, finestBlockFrames, finestExtremes, Summary, binSamples };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else global.qvsEnvelope = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);

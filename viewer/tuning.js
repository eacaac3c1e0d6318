// Every tuning constant of the viewer page, its worker and its tests.
(function (global) {
  'use strict';
  const tuning = Object.freeze({
    // Blocks × channels of the finest summary level: its minima and maxima
    // take 4 bytes each, so at most 128 MiB with the coarser levels' 1/7 more.
    summaryValues: 32 * 1024 * 1024,
    // The most a view reads of the samples themselves (a view of fewer frames
    // a column than a finest block); a wider one is drawn a block a column.
    rawReadBytes: 16 * 1024 * 1024,
    // One read of the full pass over the data section.
    chunkBytes: 2 * 1024 * 1024,
    // Reads kept in flight, so that reading goes on while a chunk is summed.
    readsInFlight: 4,
    // Above this size the full pass is preceded by a quick one: this many
    // short reads spread evenly (at least two a column), each at least
    // previewBytes, so that every column has frames to show at once.
    previewAbove: 256 * 1024 * 1024,
    previewPieces: 2048,
    previewBytes: 32 * 1024,
    previewReadsInFlight: 16,
    // How often a pass in progress has the picture redrawn.
    progressMs: 250,
    // One zoom step of a button or key (a wheel notch of 100 pixels too).
    zoomStep: 2,
    wheelNotch: 100,
    // The share of the view one arrow key moves it.
    panStep: 0.25,
    // The fewest frames a view shows across its width.
    fewestFrames: 8,
    // Samples are drawn as dots when they stand this many pixels apart.
    dotSpacing: 4,
    // Drawing: the rows' least and greatest height, the margin left of the
    // plot (channel names and values), the time axis' height.
    rowMinPx: 28,
    rowMaxPx: 160,
    labelPx: 96,
    axisPx: 30,
    timeTicks: 8,
    // A value tick for about this many pixels of a row.
    valueTickPx: 32,
  });
  if (typeof module === 'object' && module.exports) module.exports = tuning;
  else global.qvsTuning = tuning;
})(typeof globalThis !== 'undefined' ? globalThis : this);

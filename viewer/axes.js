// The axes of the viewer: where ticks go and how their labels read. Times
// are seconds from the recording's first frame, written as seconds, or as
// h:mm:ss in a recording longer than an hour.
(function (global) {
  'use strict';

  const HOUR = 3600;
  // Steps of a clock: whole seconds, minutes and hours people count in.
  const CLOCK_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200,
    10800, 21600, 43200, 86400];

  // The smallest of 1, 2 and 5 times a power of ten that splits `span` into
  // at most `count` steps.
  function niceStep(span, count) {
    if (!(span > 0)) return 1;
    const rough = span / Math.max(1, count);
    const power = 10 ** Math.floor(Math.log10(rough));
    for (const m of [1, 2, 5, 10]) if (m * power >= rough * (1 - 1e-6)) return m * power;
    return 10 * power;
  }

  function decimalsOf(step) {
    return Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  }

  function ticks(from, to, step) {
    const out = [];
    for (let i = Math.ceil(from / step - 1e-9); i * step <= to + step * 1e-9; i++) out.push(i * step);
    return out;
  }

  // h:mm:ss with as many decimals of a second as the step needs.
  function clockText(t, decimals) {
    const unit = 10 ** decimals;
    let rest = Math.round(Math.abs(t) * unit);
    const fraction = rest % unit;
    rest = (rest - fraction) / unit;
    const seconds = rest % 60;
    const minutes = ((rest - seconds) / 60) % 60;
    const hours = Math.floor(rest / HOUR);
    const text = `${hours}:${String(minutes).padStart(2, '0')}:${String(seconds).padStart(2, '0')}` +
      (decimals > 0 ? '.' + String(fraction).padStart(decimals, '0') : '');
    return (t < 0 ? '-' : '') + text;
  }

  // The ticks of the time axis over [from, to] seconds: { clock, ticks:
  // [{ t, text }] }, as h:mm:ss when `clock` (by default when past an hour).
  function timeTicks(from, to, count, clock = to > HOUR) {
    let step = niceStep(to - from, count);
    if (clock && step >= 1) {
      step = CLOCK_STEPS.find((s) => s >= (to - from) / count) ||
        86400 * niceStep((to - from) / 86400, count);
    }
    const decimals = step >= 1 ? 0 : decimalsOf(step);
    return {
      clock,
      ticks: ticks(from, to, step).map((t) => ({
        t, text: clock ? clockText(t, decimals) : (Object.is(t, -0) ? 0 : t).toFixed(decimals),
      })),
    };
  }

  // The ticks of a value axis over [low, high]: round values and their text.
  function valueTicks(low, high, count) {
    const step = niceStep(high - low, count);
    const largest = Math.max(Math.abs(low), Math.abs(high));
    const plain = step >= 1e-4 && largest < 1e7;
    const digits = Math.max(0, Math.floor(Math.log10(largest || 1)) - Math.floor(Math.log10(step)));
    return ticks(low, high, step).map((v) => {
      const value = Math.abs(v) < step * 1e-9 ? 0 : v;
      const text = plain ? value.toFixed(decimalsOf(step)) : value === 0 ? '0' : value.toExponential(digits);
      return { v: value, text };
    });
  }

  const api = { HOUR, niceStep, timeTicks, valueTicks, clockText };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else global.qvsAxes = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);

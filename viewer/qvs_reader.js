// The QVS reader of the viewer page: the header records checked field by
// field, the summary qvsinfo gives (its JSON object and its text, less the
// layout note), and the samples of whole frames. No browser API: the page,
// its worker and Node's tests run the same code.
(function (global) {
  'use strict';

  const SIGNATURE = [0x51, 0x56, 0x53, 0x48, 0x0d, 0x00, 0x1a, 0x49, 0x4e];
  const FILE_HEADER_SIZE = 37;
  const LAYOUT_RECORD_SIZE = 20;
  const CHANNEL_RECORD_SIZE = 406;
  const RECORDS_START = FILE_HEADER_SIZE + LAYOUT_RECORD_SIZE;
  const RESERVED_BYTES = 384;
  const BLOCK_LENGTH = 256;
  const SAMPLE_BITS = 16;
  const MAX_CHANNELS = 65535;
  // qvsinfo lists this many problems and counts the rest.
  const LISTED_PROBLEMS = 64;
  const SMALLEST_NORMAL = 2.2250738585072014e-308;

  // Bytes of the file's start that hold every record, for a file of `size`
  // bytes whose first bytes are `first` (at least the file header, or all
  // the file has).
  function headerLength(first, size) {
    if (first.length < FILE_HEADER_SIZE) return Math.min(size, FILE_HEADER_SIZE);
    const channels = first[23] | (first[24] << 8);
    return Math.min(size, RECORDS_START + CHANNEL_RECORD_SIZE * channels);
  }

  // ---- numbers as qvsinfo writes them ----

  function digitsOf(x, precision) {
    // The decimal digits and exponent of |x|: the fewest that read back as
    // x when precision is undefined, else that many, correctly rounded.
    const text = Math.abs(x).toExponential(precision);
    const e = text.indexOf('e');
    return { digits: text.slice(0, e).replace('.', ''), exponent: Number(text.slice(e + 1)) };
  }

  function fixedText(digits, exponent) {
    if (exponent < 0) return '0.' + '0'.repeat(-exponent - 1) + digits;
    if (digits.length <= exponent + 1) return digits + '0'.repeat(exponent + 1 - digits.length);
    return digits.slice(0, exponent + 1) + '.' + digits.slice(exponent + 1);
  }

  function scientificText(digits, exponent) {
    const mantissa = digits.length > 1 ? digits[0] + '.' + digits.slice(1) : digits;
    const size = String(Math.abs(exponent)).padStart(2, '0');
    return mantissa + 'e' + (exponent < 0 ? '-' : '+') + size;
  }

  function specialText(x) {
    if (Number.isNaN(x)) return 'nan';
    if (x === Infinity) return 'inf';
    if (x === -Infinity) return '-inf';
    if (x === 0) return Object.is(x, -0) ? '-0' : '0';
    return null;
  }

  // The shortest text that reads back as x, fixed or scientific, whichever
  // is shorter (fixed on a tie): 1000, 1e+07, 0.001, 1e-04.
  function shortest(x) {
    const special = specialText(x);
    if (special !== null) return special;
    const { digits, exponent } = digitsOf(x);
    const fixed = fixedText(digits, exponent);
    const scientific = scientificText(digits, exponent);
    return (x < 0 ? '-' : '') + (scientific.length < fixed.length ? scientific : fixed);
  }

  function withoutTrailingZeros(text) {
    return text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
  }

  // 17 significant digits, as C's %.17g: enough for any double.
  function seventeenDigits(x) {
    const special = specialText(x);
    if (special !== null) return special;
    const { digits, exponent } = digitsOf(x, 16);
    const sign = x < 0 ? '-' : '';
    if (exponent < -4 || exponent >= 17) {
      const mantissa = withoutTrailingZeros(digits[0] + '.' + digits.slice(1));
      return sign + mantissa + 'e' + (exponent < 0 ? '-' : '+') +
        String(Math.abs(exponent)).padStart(2, '0');
    }
    return sign + withoutTrailingZeros(fixedText(digits, exponent));
  }

  // The decimal with the fewest digits whose reciprocal is exactly the
  // stored interval: 25000 for 1 / 25000, not 24999.999999999996.
  function samplingFrequency(interval) {
    const reciprocal = 1 / interval;
    if (!Number.isFinite(reciprocal)) return reciprocal;
    for (let precision = 1; precision <= 17; precision++) {
      const candidate = Number(reciprocal.toPrecision(precision));
      if (1 / candidate === interval) return candidate;
    }
    return reciprocal;
  }

  // "1 byte", "2 bytes": a count with its noun, in the singular for one.
  function countText(count, noun) {
    return `${count} ${noun}${count === 1 ? '' : 's'}`;
  }

  function hexBytes(bytes) {
    return Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
  }

  function isoTime(seconds) {
    return new Date(seconds * 1000).toISOString().replace('.000Z', 'Z');
  }

  const finiteOrNull = (x) => (Number.isFinite(x) ? x : null);

  // ---- the records ----

  // Checks the first bytes of a file of `size` bytes (`head`: at least
  // headerLength(...) of them) and gives qvsinfo's JSON object for it, less
  // the layout note, with the layout of its data section beside it
  // (`layout`, null when the frames cannot be read).
  function describe(head, size, name) {
    const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
    const u16 = (at) => view.getUint16(at, true);
    const u32 = (at) => view.getUint32(at, true);
    const f64 = (at) => view.getFloat64(at, true);
    const problems = [];
    const summary = {
      file: name, valid: false, problems, channels: null, sampling_frequency: null,
      sample_interval: null, creation_time: null, creation_time_seconds: null,
      sample_format: null, block_count: null, frames: null, duration_seconds: null,
      calibration: null,
    };
    const text = { formatFlag: null };
    const result = { summary, layout: null, readable: false, text };
    const cut = (record, at, found, expected) =>
      `${record} at byte ${at}: found ${countText(found, 'byte')}, expected ` +
      `${countText(expected, 'byte')}: ` +
      (found === 0 && at === 0 ? 'the file is empty' : 'the file ends inside this record');
    const fixed = (field, at, found, expected) => {
      if (found !== expected) problems.push(`${field} at byte ${at}: found ${found}, expected ${expected}`);
    };
    const finish = () => {
      summary.valid = problems.length === 0;
      if (problems.length > LISTED_PROBLEMS) {
        const hidden = problems.length - LISTED_PROBLEMS;
        problems.splice(LISTED_PROBLEMS, hidden, `and ${hidden} more problem${hidden === 1 ? '' : 's'} not shown`);
      }
      return result;
    };

    if (size < FILE_HEADER_SIZE) {
      problems.push(cut('file_header', 0, size, FILE_HEADER_SIZE));
      return finish();
    }
    const signature = head.subarray(0, SIGNATURE.length);
    if (signature.some((b, i) => b !== SIGNATURE[i])) {
      problems.push(`file_header.signature at byte 0: found ${hexBytes(signature)}, expected ` +
        `${hexBytes(SIGNATURE)}: this is not a QVS file`);
      return finish();
    }
    fixed('file_header.header_size', 9, u16(9), FILE_HEADER_SIZE);
    fixed('file_header.reserved', 11, u16(11), 0);
    fixed('file_header.version', 13, u16(13), 1);
    fixed('file_header.layout_record_size', 15, u16(15), LAYOUT_RECORD_SIZE);
    fixed('file_header.channel_record_size', 17, u16(17), CHANNEL_RECORD_SIZE);
    fixed('file_header.reserved', 19, u16(19), 0);
    fixed('file_header.reserved', 21, u16(21), 0);
    const channels = u16(23);
    if (channels === 0) {
      problems.push(`file_header.channel_count at byte 23: found 0, expected 1 to ${MAX_CHANNELS}`);
    }
    const interval = f64(25);
    if (!(Number.isFinite(interval) && interval >= SMALLEST_NORMAL)) {
      problems.push(`file_header.sample_interval at byte 25: found ${shortest(interval)}, ` +
        'expected a finite normal number of seconds above 0');
    } else if (!(1 / interval >= SMALLEST_NORMAL)) {
      // So long an interval that its frequency is subnormal.
      problems.push(`file_header.sample_interval at byte 25: found ${shortest(interval)}, ` +
        `expected a number of seconds up to ${shortest(1 / SMALLEST_NORMAL)}: its frequency, ` +
        `${shortest(1 / interval)} Hz, is subnormal`);
    }
    const created = u32(33);
    const frequency = samplingFrequency(interval);
    Object.assign(summary, {
      channels, sampling_frequency: finiteOrNull(frequency), sample_interval: finiteOrNull(interval),
      creation_time: isoTime(created), creation_time_seconds: created, calibration: [],
    });
    text.frequency = frequency;
    text.interval = interval;

    if (size < RECORDS_START) {
      problems.push(cut('layout_record', FILE_HEADER_SIZE, size - FILE_HEADER_SIZE, LAYOUT_RECORD_SIZE));
      return finish();
    }
    fixed('layout_record.record_size', 37, u16(37), LAYOUT_RECORD_SIZE);
    const layoutChannels = u16(39);
    if (layoutChannels !== channels) {
      problems.push(`layout_record.channel_count at byte 39: found ${layoutChannels}, ` +
        `expected ${channels} (file_header.channel_count)`);
    }
    fixed('layout_record.reserved', 41, u16(41), 0);
    fixed('layout_record.reserved', 43, u16(43), 0);
    fixed('layout_record.sample_bits', 45, u16(45), SAMPLE_BITS);
    fixed('layout_record.block_length', 47, u16(47), BLOCK_LENGTH);
    fixed('layout_record.reserved', 49, u32(49), 0);
    const blockCount = u32(53);
    summary.block_count = blockCount;

    let firstFlag = null;
    for (let k = 0; k < channels; k++) {
      const at = RECORDS_START + CHANNEL_RECORD_SIZE * k;
      if (size < at + CHANNEL_RECORD_SIZE) {
        problems.push(cut(`channel_record[${k}] of ${channels}`, at, size - at, CHANNEL_RECORD_SIZE));
        return finish();
      }
      const record = `channel_record[${k}]`;
      fixed(`${record}.record_size`, at, u16(at), CHANNEL_RECORD_SIZE);
      fixed(`${record}.version`, at + 2, u16(at + 2), 1);
      const reserved = head.subarray(at + 4, at + 4 + RESERVED_BYTES);
      const stray = reserved.findIndex((b) => b !== 0);
      if (stray >= 0) {
        problems.push(`${record}.reserved at byte ${at + 4 + stray}: found ` +
          `${hexBytes([reserved[stray]])}, expected 00 (${RESERVED_BYTES} zero bytes)`);
      }
      const scale = f64(at + 390);
      const offset = f64(at + 398);
      for (const [field, value, where] of [['scale', scale, 390], ['offset', offset, 398]]) {
        if (!Number.isFinite(value)) {
          problems.push(`${record}.${field} at byte ${at + where}: found ${shortest(value)}, ` +
            'expected a finite number');
        }
      }
      const flag = u16(at + 388);
      if (flag !== 0 && flag !== 1) {
        problems.push(`${record}.format_flag at byte ${at + 388}: found ${flag}, ` +
          'expected 0 (unsigned) or 1 (signed)');
      } else if (k > 0 && (firstFlag === 0 || firstFlag === 1) && flag !== firstFlag) {
        problems.push(`${record}.format_flag at byte ${at + 388}: found ${flag}, ` +
          `expected ${firstFlag} (as in channel_record[0])`);
      }
      if (k === 0) {
        firstFlag = flag;
        text.formatFlag = flag;
        summary.sample_format = flag === 0 ? 'u' : flag === 1 ? 's' : null;
      }
      summary.calibration.push({ scale: finiteOrNull(scale), offset: finiteOrNull(offset) });
      (text.calibration = text.calibration || []).push({ scale, offset });
    }
    if (channels === 0) return finish();

    const dataOffset = RECORDS_START + CHANNEL_RECORD_SIZE * channels;
    const frameBytes = 2 * channels;
    const dataBytes = size - dataOffset;
    const frames = Math.floor(dataBytes / frameBytes);
    const partial = dataBytes - frames * frameBytes;
    const wholeEnd = dataOffset + frames * frameBytes;
    const before = problems.length;
    let onlyCut = true;
    if (partial !== 0) {
      problems.push(`file size: found ${size} bytes, expected ${wholeEnd} ` +
        `(${countText(frames, 'whole frame')} of ${frameBytes} bytes) or ` +
        `${wholeEnd + frameBytes}: off by a partial frame of ${countText(partial, 'byte')} ` +
        `at byte ${wholeEnd}`);
    }
    const wholeBlocks = Math.floor(frames / BLOCK_LENGTH);
    if (blockCount !== wholeBlocks) {
      problems.push(`layout_record.block_count at byte 53: found ${blockCount}, expected ` +
        `${wholeBlocks} (${countText(frames, 'frame')} / ${BLOCK_LENGTH})`);
      if (blockCount < wholeBlocks) onlyCut = false;
    }
    summary.frames = frames;
    summary.duration_seconds = finiteOrNull(frames * interval);
    text.duration = frames * interval;
    // The frames can be read as the header says when nothing is wrong but
    // where the file ends: a file cut short reads up to its last whole frame.
    result.readable = before === 0 && onlyCut && summary.sample_format !== null;
    if (result.readable) {
      result.layout = {
        channels, frames, dataOffset, frameBytes, signed: summary.sample_format === 's',
        interval, frequency, scale: text.calibration.map((c) => c.scale),
        offset: text.calibration.map((c) => c.offset),
      };
    }
    return finish();
  }

  // qvsinfo's text report of what describe() gave, less the layout note.
  function summaryText(described) {
    const s = described.summary;
    const t = described.text;
    const lines = [s.file];
    const field = (label, value) => lines.push('  ' + (label + ':').padEnd(21) + value);
    field('valid', s.valid ? 'yes' : 'no');
    for (const problem of s.problems) field('problem', problem);
    if (s.channels === null) return lines.join('\n') + '\n';
    field('channels', String(s.channels));
    field('sampling frequency', shortest(t.frequency) + ' Hz');
    field('sample interval', shortest(t.interval) + ' s');
    field('creation time', `${s.creation_time} (${s.creation_time_seconds})`);
    if (t.formatFlag !== null) {
      field('sample format', t.formatFlag === 0 ? 'u (unsigned 16-bit)'
        : t.formatFlag === 1 ? 's (signed 16-bit)' : `unknown (format_flag ${t.formatFlag})`);
    }
    if (s.block_count !== null) field('block count', String(s.block_count));
    if (s.frames !== null) {
      field('frames', String(s.frames));
      field('duration', shortest(t.duration) + ' s');
    }
    if (t.calibration && t.calibration.length > 0) {
      const rows = t.calibration.map((c, k) =>
        [String(k + 1), seventeenDigits(c.scale), seventeenDigits(c.offset)]);
      const widths = [0, 1].map((i) =>
        Math.max(...rows.map((r) => r[i].length), ['channel', 'scale'][i].length) + 2);
      const row = (cells) => '  ' + cells[0].padEnd(widths[0]) + cells[1].padEnd(widths[1]) + cells[2];
      lines.push(row(['channel', 'scale', 'offset']));
      for (const r of rows) lines.push(row(r));
    }
    return lines.join('\n') + '\n';
  }

  // ---- the samples ----

  const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

  // The stored samples of whole frames read from the data section, frame
  // after frame, as 16-bit integers of the file's format.
  function samplesOf(buffer, signed) {
    const count = buffer.byteLength >> 1;
    if (!littleEndian) {
      const bytes = new Uint8Array(buffer, 0, count * 2);
      for (let i = 0; i < bytes.length; i += 2) [bytes[i], bytes[i + 1]] = [bytes[i + 1], bytes[i]];
    }
    return signed ? new Int16Array(buffer, 0, count) : new Uint16Array(buffer, 0, count);
  }

  // sample × scale + offset, in double precision: one product, one sum.
  function physical(sample, scale, offset) {
    return sample * scale + offset;
  }

  const api = {
    FILE_HEADER_SIZE, headerLength, describe, summaryText, samplesOf, physical,
    shortest, seventeenDigits, samplingFrequency,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else global.qvsReader = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);

function [data, info] = qvsread(file, varargin)
%QVSREAD Read a QVS file: its calibrated values or stored samples, and its header.
%   [DATA, INFO] = QVSREAD(FILE) returns the physical values of every frame
%   as double, one row per frame and one column per channel: each channel's
%   sample * scale + offset (a double multiplication, then an addition).
%
%   DATA = QVSREAD(FILE, 'stored') returns the samples as stored, int16 or
%   uint16 as the file's sample format says.
%
%   Name-value options, with either form:
%     'frames', [FIRST LAST]  frames FIRST to LAST (1-based, inclusive);
%                             LAST = FIRST - 1 gives no frame
%     'channels', LIST        channels in LIST (1-based, in the order given)
%
%   INFO is a struct with the fields channel_count, frequency (the decimal
%   with the fewest digits whose reciprocal is exactly sample_interval),
%   sample_interval (seconds), creation_time (UTC, 'YYYY-MM-DDTHH:MM:SSZ'),
%   sample_format ('u' unsigned or 's' signed), scale and offset (row
%   vectors, one per channel), frame_count and block_count.
%
%   The records are checked as qvsinfo checks them; a file that fails a
%   check is refused with the error 'qvsread:format', whose message gives
%   qvsinfo's problem lines. A data section that is cut short (a partial
%   last frame, fewer blocks than the header says) is read up to its last
%   whole frame, with the warning 'qvsread:cut'.
%
%   The file format is described field by field in docs/qvs-format.md.
%
%   Example:
%     [v, info] = qvsread('recording.qvs', 'frames', [1 1000], 'channels', [1 3]);
%     t = (0:size(v, 1) - 1) * info.sample_interval;
%     plot(t, v)

  [stored, frames, channels] = parse_options(varargin);
  if exist(file, 'dir') == 7
    error('qvsread:open', '%s: cannot open the file: Is a directory', file);
  end
  % A FIFO or a device would make fopen or the reads wait, or never end.
  % Octave can tell; MATLAB has no portable way to.
  if exist('OCTAVE_VERSION', 'builtin') == 5
    [status, err] = stat(file);
    if err == 0 && ~S_ISREG(status.mode)
      error('qvsread:open', '%s: cannot read the file: it is not a regular file', file);
    end
  end
  [fid, message] = fopen(file, 'r', 'ieee-le');
  if fid < 0
    error('qvsread:open', '%s: cannot open the file: %s', file, message);
  end
  closer = onCleanup(@() fclose(fid));

  fseek(fid, 0, 'eof');
  file_size = ftell(fid);
  fseek(fid, 0, 'bof');
  h = read_header(fid, file_size);
  if h.refused
    error('qvsread:format', '%s: %s', file, strjoin(h.problems, '; '));
  end
  if ~isempty(h.problems)
    if h.frames == 1
      read = 'frame is';
    else
      read = 'frames are';
    end
    warning('qvsread:cut', '%s: the data section is cut short; its %d whole %s read: %s', ...
            file, h.frames, read, strjoin(h.problems, '; '));
  end

  info = struct('channel_count', h.channel_count, ...
                'frequency', shortest_reciprocal(h.sample_interval), ...
                'sample_interval', h.sample_interval, ...
                'creation_time', iso8601_utc(h.creation_time), ...
                'sample_format', h.sample_format, ...
                'scale', h.scale, 'offset', h.offset, ...
                'frame_count', h.frames, 'block_count', h.block_count);

  if isempty(frames)
    frames = [1 h.frames];
  end
  if isempty(channels)
    channels = 1:h.channel_count;
  end
  check_selection(frames, channels, h);
  data = read_frames(fid, h, frames, channels(:)', stored);
end

function [stored, frames, channels] = parse_options(options)
  stored = false;
  frames = [];
  channels = [];
  k = 1;
  while k <= numel(options)
    name = options{k};
    if ~ischar(name)
      error('qvsread:usage', 'qvsread: option %d is not a name', k);
    end
    switch lower(name)
      case 'stored'
        stored = true;
        k = k + 1;
      case {'frames', 'channels'}
        if k == numel(options)
          error('qvsread:usage', 'qvsread: ''%s'' needs a value', name);
        end
        value = options{k + 1};
        % Text and logicals would pass as their codes and as 0 or 1.
        if ~isnumeric(value) || ~isreal(value)
          kind = class(value);
          if isnumeric(value)
            kind = 'complex';
          end
          error('qvsread:usage', 'qvsread: ''%s'' must be real numbers, not %s', name, kind);
        end
        if strcmpi(name, 'frames')
          frames = double(value);
        else
          channels = double(value);
        end
        k = k + 2;
      otherwise
        error('qvsread:usage', 'qvsread: unknown option ''%s''', name);
    end
  end
end

function check_selection(frames, channels, h)
  whole = @(v) all(isfinite(v) & v == fix(v));
  if numel(frames) ~= 2 || ~whole(frames) || frames(1) < 1 || frames(2) > h.frames || ...
     frames(2) < frames(1) - 1
    error('qvsread:usage', 'qvsread: ''frames'' must be [FIRST LAST] within 1 to %d', h.frames);
  end
  if isempty(channels) || ~whole(channels) || any(channels < 1 | channels > h.channel_count)
    error('qvsread:usage', 'qvsread: ''channels'' must lie within 1 to %d', h.channel_count);
  end
end

% Reads frames(1) to frames(2) a chunk at a time, keeping only the channels
% asked for, so that memory follows the result and not the file.
function data = read_frames(fid, h, frames, channels, stored)
  count = frames(2) - frames(1) + 1;
  if h.sample_format == 's'
    kind = 'int16';
  else
    kind = 'uint16';
  end
  if stored
    data = zeros(count, numel(channels), kind);
  else
    data = zeros(count, numel(channels));
    scale = h.scale(channels);
    offset = h.offset(channels);
  end
  chunk = max(1, floor(2^20 / h.channel_count));
  for first = 0:chunk:count - 1
    n = min(chunk, count - first);
    fseek(fid, h.data_offset + (frames(1) - 1 + first) * 2 * h.channel_count, 'bof');
    % fread fills a last column it could not read whole with zeros: only
    % the count it gives tells a file that shrank inside a frame.
    [block, got] = fread(fid, [h.channel_count, n], [kind '=>' kind]);
    if got ~= h.channel_count * n
      error('qvsread:read', 'qvsread: the file shrank while it was read');
    end
    block = block(channels, :).';
    if ~stored
      block = bsxfun(@plus, bsxfun(@times, double(block), scale), offset);
    end
    data(first + 1:first + n, :) = block;
  end
end

% The records and qvsinfo's checks of them; layout in docs/qvs-format.md.
function h = read_header(fid, file_size)
  h = struct('file_size', file_size, 'channel_count', 0, 'sample_interval', 0, ...
             'creation_time', 0, 'block_count', 0, 'sample_format', 'u', ...
             'scale', [], 'offset', [], 'data_offset', 0, 'frames', 0, ...
             'problems', {{}}, 'refused', false, 'dropped', 0);
  h = read_records(fid, h);
  if h.dropped > 0
    h.problems{end + 1} = sprintf('and %s not shown', count_text(h.dropped, 'more problem'));
  end
end

function h = read_records(fid, h)
  signature = uint8([double('QVSH') 13 0 26 double('IN')]);
  [r, h] = read_record(fid, 37, 'file_header', 0, h);
  if isempty(r)
    return
  end
  if ~isequal(r(1:9), signature)
    % Anything else in a file that is not a QVS file would only be noise.
    h = mismatch(h, 'file_header.signature', 0, hex_text(r(1:9)), hex_text(signature), ...
                 'this is not a QVS file');
    return
  end
  h = fixed(h, 'file_header.header_size', 9, u16(r, 9), 37);
  h = fixed(h, 'file_header.reserved', 11, u16(r, 11), 0);
  h = fixed(h, 'file_header.version', 13, u16(r, 13), 1);
  h = fixed(h, 'file_header.layout_record_size', 15, u16(r, 15), 20);
  h = fixed(h, 'file_header.channel_record_size', 17, u16(r, 17), 406);
  h = fixed(h, 'file_header.reserved', 19, u16(r, 19), 0);
  h = fixed(h, 'file_header.reserved', 21, u16(r, 21), 0);
  h.channel_count = u16(r, 23);
  if h.channel_count == 0
    h = mismatch(h, 'file_header.channel_count', 23, '0', '1 to 65535');
  end
  h.sample_interval = f64(r(26:33));
  % A subnormal interval, or one whose frequency is subnormal, is no time step.
  if ~(isfinite(h.sample_interval) && h.sample_interval >= realmin)
    h = mismatch(h, 'file_header.sample_interval', 25, shortest_text(h.sample_interval), ...
                 'a finite normal number of seconds above 0');
  elseif 1 / h.sample_interval < realmin
    % The longest interval with a normal frequency: 2^1022 s.
    h = mismatch(h, 'file_header.sample_interval', 25, shortest_text(h.sample_interval), ...
                 ['a number of seconds up to ' shortest_text(1 / realmin)], ...
                 ['its frequency, ' shortest_text(1 / h.sample_interval) ' Hz, is subnormal']);
  end
  h.creation_time = u32(r, 33);

  [r, h] = read_record(fid, 20, 'layout_record', 37, h);
  if isempty(r)
    return
  end
  h = fixed(h, 'layout_record.record_size', 37, u16(r, 0), 20);
  if u16(r, 2) ~= h.channel_count
    h = mismatch(h, 'layout_record.channel_count', 39, sprintf('%d', u16(r, 2)), ...
                 sprintf('%d (file_header.channel_count)', h.channel_count));
  end
  h = fixed(h, 'layout_record.reserved', 41, u16(r, 4), 0);
  h = fixed(h, 'layout_record.reserved', 43, u16(r, 6), 0);
  h = fixed(h, 'layout_record.sample_bits', 45, u16(r, 8), 16);
  h = fixed(h, 'layout_record.block_length', 47, u16(r, 10), 256);
  h = fixed(h, 'layout_record.reserved', 49, u32(r, 12), 0);
  h.block_count = u32(r, 16);
  if h.channel_count == 0
    return
  end

  bytes = fread(fid, 406 * h.channel_count, 'uint8=>uint8');
  whole = floor(numel(bytes) / 406);
  records = reshape(bytes(1:406 * whole), 406, whole);
  h = check_channel_records(records, h);
  if whole < h.channel_count
    h = mismatch(h, sprintf('channel_record[%d] of %d', whole, h.channel_count), ...
                 57 + 406 * whole, count_text(mod(numel(bytes), 406), 'byte'), '406 bytes', ...
                 'the file ends inside this record');
    return
  end
  h.data_offset = 57 + 406 * h.channel_count;
  h.file_size = max(h.file_size, h.data_offset);
  h = check_size(h);
end

function [record, h] = read_record(fid, size, name, offset, h)
  record = fread(fid, size, 'uint8=>uint8')';
  if numel(record) == size
    return
  end
  if offset == 0 && isempty(record)
    note = 'the file is empty';
  else
    note = 'the file ends inside this record';
  end
  h = mismatch(h, name, offset, count_text(numel(record), 'byte'), count_text(size, 'byte'), note);
  record = [];
end

% Checks every channel record at once, looking closer only at bad ones.
function h = check_channel_records(records, h)
  if isempty(records)
    return
  end
  word = @(row) double(records(row, :)) + 256 * double(records(row + 1, :));
  sizes = word(1);
  versions = word(3);
  flags = word(389);
  reserved_bad = any(records(5:388, :) ~= 0, 1);
  first_flag = flags(1);
  h.scale = f64(records(391:398, :));
  h.offset = f64(records(399:406, :));
  bad = sizes ~= 406 | versions ~= 1 | reserved_bad | flags > 1 | ...
        (first_flag <= 1 & flags ~= first_flag) | ~isfinite(h.scale) | ~isfinite(h.offset);
  for k = find(bad)
    at = 57 + 406 * (k - 1);
    name = sprintf('channel_record[%d]', k - 1);
    h = fixed(h, [name '.record_size'], at, sizes(k), 406);
    h = fixed(h, [name '.version'], at + 2, versions(k), 1);
    if reserved_bad(k)
      first = find(records(5:388, k), 1);
      h = mismatch(h, [name '.reserved'], at + 3 + first, hex_text(records(4 + first, k)), ...
                   '00 (384 zero bytes)');
    end
    if ~isfinite(h.scale(k))
      h = mismatch(h, [name '.scale'], at + 390, shortest_text(h.scale(k)), 'a finite number');
    end
    if ~isfinite(h.offset(k))
      h = mismatch(h, [name '.offset'], at + 398, shortest_text(h.offset(k)), 'a finite number');
    end
    if flags(k) > 1
      h = mismatch(h, [name '.format_flag'], at + 388, sprintf('%d', flags(k)), ...
                   '0 (unsigned) or 1 (signed)');
    elseif k > 1 && first_flag <= 1 && flags(k) ~= first_flag
      h = mismatch(h, [name '.format_flag'], at + 388, sprintf('%d', flags(k)), ...
                   sprintf('%d (as in channel_record[0])', first_flag));
    end
  end
  if first_flag == 1
    h.sample_format = 's';
  end
end

function h = check_size(h)
  frame_bytes = 2 * h.channel_count;
  data_bytes = h.file_size - h.data_offset;
  h.frames = floor(data_bytes / frame_bytes);
  partial = data_bytes - h.frames * frame_bytes;
  if partial ~= 0
    shorter = h.data_offset + h.frames * frame_bytes;
    h = add(h, sprintf(['file size: found %d bytes, expected %d (%s of %d bytes) or %d: ' ...
                        'off by a partial frame of %s at byte %d'], h.file_size, shorter, ...
                       count_text(h.frames, 'whole frame'), frame_bytes, shorter + frame_bytes, ...
                       count_text(partial, 'byte'), shorter), false);
  end
  blocks = floor(h.frames / 256);
  if h.block_count ~= blocks
    % More blocks than the data section holds: the file was cut short, and
    % its whole frames are still good.
    h = add(h, sprintf('layout_record.block_count at byte 53: found %d, expected %d (%s / 256)', ...
                       h.block_count, blocks, count_text(h.frames, 'frame')), h.block_count < blocks);
  end
end

% A count with its noun, which takes an s for every count but 1.
function text = count_text(n, noun)
  text = sprintf('%d %s', n, noun);
  if n ~= 1
    text = [text 's'];
  end
end

% Problem lines, at most 64; the rest are counted.
function h = add(h, line, refuse)
  if nargin < 3
    refuse = true;
  end
  if numel(h.problems) < 64
    h.problems{end + 1} = line;
  else
    h.dropped = h.dropped + 1;
  end
  h.refused = h.refused || refuse;
end

function h = mismatch(h, name, offset, found, expected, note)
  line = sprintf('%s at byte %d: found %s, expected %s', name, offset, found, expected);
  if nargin > 5
    line = [line ': ' note];
  end
  h = add(h, line);
end

function h = fixed(h, name, offset, found, expected)
  if found ~= expected
    h = mismatch(h, name, offset, sprintf('%d', found), sprintf('%d', expected));
  end
end

% Little-endian fields at a 0-based offset of a record.
function v = u16(r, offset)
  v = double(r(offset + 1)) + 256 * double(r(offset + 2));
end

function v = u32(r, offset)
  v = double(r(offset + 1:offset + 4)) * [1; 256; 65536; 16777216];
end

% Doubles from columns of 8 little-endian bytes.
function v = f64(bytes)
  bytes = reshape(uint8(bytes), 8, []);
  [~, ~, endian] = computer();
  if endian == 'B'
    bytes = flipud(bytes);
  end
  v = double(typecast(bytes(:)', 'double'));
end

function text = hex_text(bytes)
  text = strjoin(cellstr(dec2hex(bytes(:), 2))', ' ');
end

% The shortest text that reads back as exactly v, fixed or scientific,
% whichever is shorter (fixed on a tie), as qvsinfo writes numbers.
function text = shortest_text(v)
  if isnan(v)
    text = 'nan';
    return
  elseif isinf(v)
    text = 'inf';
    if v < 0
      text = '-inf';
    end
    return
  end
  sign = '';
  if v < 0 || (v == 0 && 1 / v < 0)
    sign = '-';
  end
  v = abs(v);
  if v == 0
    text = [sign '0'];
    return
  end
  for precision = 1:17
    scientific = sprintf(sprintf('%%.%de', precision - 1), v);
    if str2double(scientific) == v
      break
    end
  end
  parts = regexp(scientific, '^(\d)\.?(\d*)e([-+]\d+)$', 'tokens', 'once');
  digits = regexprep([parts{1} parts{2}], '0+$', '');
  exponent = str2double(parts{3});
  if numel(digits) > 1
    scientific = [digits(1) '.' digits(2:end)];
  else
    scientific = digits;
  end
  exponent_sign = '+';
  if exponent < 0
    exponent_sign = '-';
  end
  scientific = sprintf('%se%s%02d', scientific, exponent_sign, abs(exponent));
  if exponent >= numel(digits) - 1
    fixed_text = [digits repmat('0', 1, exponent - numel(digits) + 1)];
  elseif exponent >= 0
    fixed_text = [digits(1:exponent + 1) '.' digits(exponent + 2:end)];
  else
    fixed_text = ['0.' repmat('0', 1, -exponent - 1) digits];
  end
  if numel(fixed_text) <= numel(scientific)
    text = [sign fixed_text];
  else
    text = [sign scientific];
  end
end

% Of the decimals whose reciprocal is exactly the interval, the one with the
% fewest significant digits; 1 / interval where there is none.
function f = shortest_reciprocal(interval)
  f = 1 / interval;
  if ~isfinite(f)
    return
  end
  for digits = 1:17
    candidate = str2double(sprintf(sprintf('%%.%dg', digits), f));
    if candidate ~= 0 && 1 / candidate == interval
      f = candidate;
      return
    end
  end
end

function text = iso8601_utc(seconds)
  days = floor(seconds / 86400);
  rest = seconds - 86400 * days;
  text = sprintf('%sT%02d:%02d:%02dZ', datestr(719529 + days, 'yyyy-mm-dd'), ...
                 floor(rest / 3600), floor(mod(rest, 3600) / 60), mod(rest, 60));
end

function test_qvsread(qvswrap, qvsinfo, work)
%TEST_QVSREAD The Octave/MATLAB reader against qvswrap's files, qvsinfo's
%   report and the raw data: round trips, the shared table of broken files,
%   and a sparse file past 4 GiB. Raises an error at the first failure.
  here = fileparts(mfilename('fullpath'));
  if ~exist(work, 'dir')
    mkdir(work);
  end
  round_trips(qvswrap, qvsinfo, work);
  broken_files(qvswrap, qvsinfo, work, fullfile(here, 'broken_files.txt'));
  sparse_file(qvswrap, qvsinfo, work);
  fprintf('qvsread: all cases passed\n');
end

function round_trips(qvswrap, qvsinfo, work)
  % name, channels, format, frequency, raw bytes
  cases = {
    'one_channel_odd_last_byte',         1,  'u', '1000',  2 * 700 + 1
    'three_channels_partial_last_frame', 3,  's', '25000', 14
    'three_channels_unsigned',           3,  'u', '44100', 6 * 777 + 4
    'sixty_four_channels_signed',        64, 's', '1e7',   128 * 300 + 100
    'no_whole_frame',                    2,  's', '1000',  3
  };
  for k = 1:size(cases, 1)
    [name, channels, format, frequency, raw_bytes] = cases{k, :};
    raw = uint8(randi([0 255], raw_bytes, 1));
    file = wrap(qvswrap, work, name, raw, channels, frequency, format);
    j = qvsinfo_json(qvsinfo, file);
    [values, info] = qvsread(file);
    expect(isequal(info.channel_count, j.channels, channels), name, 'channel_count');
    expect(info.frequency == j.sampling_frequency, name, 'frequency');
    expect(info.sample_interval == j.sample_interval, name, 'sample_interval');
    expect(strcmp(info.creation_time, j.creation_time), name, 'creation_time');
    expect(strcmp(info.sample_format, j.sample_format) && info.sample_format == format, ...
           name, 'sample_format');
    expect(info.frame_count == j.frames && info.block_count == j.block_count, name, 'counts');
    expect(isequal(info.scale, j.scale) && isequal(info.offset, j.offset), name, ...
           'scale and offset');

    frames = floor(raw_bytes / (2 * channels));
    kind = 'uint16';
    if format == 's'
      kind = 'int16';
    end
    samples = reshape(typecast(raw(1:2 * channels * frames)', kind), channels, frames)';
    stored = qvsread(file, 'stored');
    expect(isa(stored, kind) && isequal(size(stored), [frames channels]) && ...
           isequal(stored, samples), name, 'stored samples');
    expected = bsxfun(@plus, bsxfun(@times, double(samples), j.scale), j.offset);
    expect(isa(values, 'double') && isequal(size(values), [frames channels]) && ...
           isequal(values, expected), name, 'physical values');
    if frames >= 2
      pick = [channels 1 channels];
      expect(isequal(qvsread(file, 'frames', [2 frames - 1], 'channels', pick), ...
                     expected(2:frames - 1, pick)), name, 'frames and channels');
      expect(isequal(qvsread(file, 'channels', pick, 'stored', 'frames', [frames frames]), ...
                     samples(frames, pick)), name, 'stored frames and channels');
    end
    expect(isequal(size(qvsread(file, 'frames', [1 0])), [0 channels]), name, 'no frame');
  end
  file = fullfile(work, 'three_channels_unsigned.qvs');
  fifo = fullfile(work, 'fifo.qvs');
  if ~exist(fifo, 'file')
    system(sprintf('mkfifo "%s"', fifo));
  end
  for path = {fifo, work}
    try
      qvsread(path{1});
      error('test:fail', '%s was read', path{1});
    catch e
      expect(strcmp(e.identifier, 'qvsread:open'), path{1}, e.message);
    end
  end
  expect(isequal(qvsread(file, 'channels', int8([3 1]), 'frames', uint16([2 5])), ...
                 qvsread(file, 'channels', [3 1], 'frames', [2 5])), 'options', 'integer types');
  for bad = {{'frames', [0 2]}, {'frames', [1 1e9]}, {'channels', 4}, {'channels', 0}, ...
             {'channels', 1.5}, {'channels', char(2)}, {'channels', true}, ...
             {'channels', 2 + 1i}, {'channels', {2}}, {'frames', [true true]}, {'color'}, ...
             {'frames'}}
    try
      qvsread(file, bad{1}{:});
      error('test:fail', 'option %s was accepted', bad{1}{1});
    catch e
      expect(strcmp(e.identifier, 'qvsread:usage'), 'options', e.message);
    end
  end
end

function broken_files(qvswrap, qvsinfo, work, table)
  bases = struct();
  for base = {{'b3ch', 3, 600, 's'}, {'b64ch', 64, 300, 'u'}}
    [name, channels, frames, format] = base{1}{:};
    raw = uint8(randi([0 255], 2 * channels * frames, 1));
    file = wrap(qvswrap, work, name, raw, channels, '1000', format);
    bases.(name) = struct('bytes', read_bytes(file), 'raw', raw, 'channels', channels);
  end
  lines = strsplit(fileread(table), char(10));
  for k = 1:numel(lines)
    line = strtrim(lines{k});
    if isempty(line) || line(1) == '#'
      continue
    end
    cells = strtrim(strsplit(line, '|'));
    [name, base, outcome, changes] = cells{:};
    b = bases.(['b' base]);
    file = fullfile(work, [name '.qvs']);
    write_bytes(file, apply_changes(b.bytes, changes, b.channels));
    j = qvsinfo_json(qvsinfo, file);
    problems = cellstr(j.problems);
    expect(~isempty(problems), name, 'qvsinfo refuses it');
    if strcmp(outcome, 'refused')
      try
        qvsread(file);
        error('test:fail', '%s: qvsread read a file qvsinfo refuses', name);
      catch e
        expect(strcmp(e.identifier, 'qvsread:format'), name, e.message);
        expect(strcmp(e.message, [file ': ' strjoin(problems, '; ')]), name, e.message);
      end
    else
      lastwarn('');
      stored = qvsread(file, 'stored');
      [message, id] = lastwarn();
      expect(strcmp(id, 'qvsread:cut') && ~isempty(strfind(message, strjoin(problems, '; '))), ...
             name, message);
      samples = reshape(typecast(b.raw', 'int16'), b.channels, [])';
      expect(isequal(stored, samples(1:j.frames, :)), name, 'whole frames of a cut file');
    end
  end
end

function sparse_file(qvswrap, qvsinfo, work)
  % qvswrap's records for two unsigned channels with the block count of
  % 2^30 + 1000 frames, the frames a hole but for a marker in the last one.
  small = wrap(qvswrap, work, 'small', uint8(zeros(4 * 256, 1)), 2, '1000', 'u');
  frames = 2^30 + 1000;
  header = read_bytes(small);
  header = header(1:869);
  header(54:57) = typecast(uint32(floor(frames / 256)), 'uint8');
  file = fullfile(work, 'sparse.qvs');
  write_bytes(file, header);
  [status, output] = system(sprintf('truncate -s %d "%s"', 869 + 4 * frames, file));
  expect(status == 0, 'sparse', output);
  fid = fopen(file, 'r+');
  fseek(fid, 869 + 4 * (frames - 1), 'bof');
  fwrite(fid, uint16([7 32768]), 'uint16', 0, 'ieee-le');
  fclose(fid);
  j = qvsinfo_json(qvsinfo, file);
  expect(j.valid && j.frames == frames, 'sparse', 'qvsinfo finds it valid');
  [last, info] = qvsread(file, 'stored', 'frames', [frames - 1 frames]);
  expect(isequal(last, uint16([0 0; 7 32768])) && info.frame_count == frames && ...
         info.block_count == j.block_count, 'sparse', 'the frames past 4 GiB');
  delete(file);
end

function file = wrap(qvswrap, work, name, raw, channels, frequency, format)
  raw_file = fullfile(work, [name '.raw']);
  file = fullfile(work, [name '.qvs']);
  write_bytes(raw_file, raw);
  if exist(file, 'file')
    delete(file);
  end
  [status, output] = system(sprintf('"%s" "%s" "%s" %d %s %s </dev/null', qvswrap, raw_file, ...
                                    file, channels, frequency, format));
  expect(status == 0, name, output);
end

function j = qvsinfo_json(qvsinfo, file)
  [~, output] = system(sprintf('"%s" --json "%s"', qvsinfo, file));
  j = jsondecode(output);
  % jsondecode may round the last digit of a number: the calibration is
  % read from the text with str2double, which reads it exactly.
  number = @(key) str2double(regexp(output, ['"' key '":([^,}\]]+)'], 'tokens', 'once'));
  j.sampling_frequency = number('sampling_frequency');
  j.sample_interval = number('sample_interval');
  j.scale = numbers(output, 'scale');
  j.offset = numbers(output, 'offset');
end

function values = numbers(text, key)
  tokens = regexp(text, ['"' key '":([^,}]+)'], 'tokens');
  values = str2double([tokens{:}]);
end

function bytes = apply_changes(bytes, changes, channels)
  for change = strtrim(strsplit(changes, ';'))
    words = strsplit(change{1}, ' ');
    at = str2double(words{2});
    switch words{1}
      case 'size'
        if at < 0
          at = numel(bytes) + at;
        end
        bytes = bytes(1:at);
      otherwise
        values = uint8(hex2dec(words(3:end)));
        starts = at;
        if strcmp(words{1}, 'channels')
          starts = 57 + 406 * (0:channels - 1) + at;
        end
        for start = starts
          bytes(start + 1:start + numel(values)) = values;
        end
    end
  end
end

function bytes = read_bytes(file)
  fid = fopen(file, 'r');
  bytes = fread(fid, Inf, 'uint8=>uint8');
  fclose(fid);
end

function write_bytes(file, bytes)
  fid = fopen(file, 'w');
  fwrite(fid, bytes, 'uint8');
  fclose(fid);
end

function expect(condition, name, what)
  if ~condition
    error('test:fail', '%s: %s', name, what);
  end
end

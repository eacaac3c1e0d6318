/*
 * Starts programs as child processes for the tests, keeps their files in scratch folders, and
 * builds or decodes the bytes and texts the tests compare. Each child goes through one
 * fork-and-exec helper and is reaped by one waiting helper. A one-shot run lends the child memory
 * files as its streams and reads them back after it has ended. An interactive run keeps pipes open
 * instead: whatever arrives is gathered in out_, which the waiting methods search, and finishing
 * closes the input, drains the output and only then collects the exit status. The last part
 * prepares shell commands and looks into running processes through /proc.
 */
#include "support/tool_runner.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_paths.h"

namespace qvswrap::testing {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    // mkdtemp replaces the six X characters in place, so the pattern is a writable string and
    // path_ is taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "qvswrap-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

namespace {

// MemAvailable of /proc/meminfo in bytes; 0 where it cannot be read.
std::uint64_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    // Each pass takes a name and a number, then drops the unit left on the line. "MemAvailable:
    // 2048 kB" returns 2097152. A line that does not fit this form stops the loop, which gives 0.
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:") return kib * 1024;
        meminfo.ignore(64, '\n');
    }
    return 0;
}

// Memory is used only if it holds large_bytes twice in free space and three times in available
// memory: files of 1 GiB need 2 GiB free in /dev/shm and 3 GiB available. Dividing the free
// amounts avoids the overflow that multiplying large_bytes could cause. The error is tested first,
// because a failed fs::space reports the largest possible number as available.
fs::path large_scratch_parent(std::uint64_t large_bytes) {
    const fs::path memory = "/dev/shm";
    std::error_code error;
    const fs::space_info space = fs::space(memory, error);
    // Room for this test's files twice over, and for those of the large
    // test that may run beside it.
    if (!error && space.available / 2 >= large_bytes && available_memory() / 3 >= large_bytes) {
        return memory;
    }
    return fs::temp_directory_path();
}

}  // namespace

scratch_dir::scratch_dir(std::uint64_t large_bytes) {
    std::string pattern = (large_scratch_parent(large_bytes) / "qvswrap-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // Folders a test made unwritable must still be cleaned up.
    for (auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
        // The iterator enters a folder only when it advances, so the rights added here come in
        // time for its own descent as well as for remove_all.
        if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms::owner_all,
                                                         fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

void scratch_dir::write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream file(path_ / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void scratch_dir::write(std::string_view name, std::string_view text) const {
    std::ofstream file(path_ / name, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::uint8_t> scratch_dir::read(std::string_view name) const {
    // In blocks, not a character at a time: outputs of megabytes are read
    // back, and the helpers are compiled without optimisation.
    std::ifstream file(path_ / name, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
    // The last block comes up short and puts the stream in a failed state, but gcount still tells
    // how much arrived: 70000 bytes take two passes, of 65536 and 4464. A file that cannot be
    // opened gives an empty vector.
    while (file) {
        bytes.resize(size + (std::size_t{1} << 16));
        file.read(reinterpret_cast<char*>(bytes.data() + size), std::streamsize{1} << 16);
        size += static_cast<std::size_t>(file.gcount());
    }
    bytes.resize(size);
    return bytes;
}

bool scratch_dir::exists(std::string_view name) const {
    std::error_code ignored;
    // The status of the link itself is asked for, so a symbolic link whose target is gone still
    // counts as existing.
    return fs::exists(fs::symlink_status(path_ / name, ignored));
}

std::vector<std::string> scratch_dir::entries() const {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename());
    // Directory iteration has no defined order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

void start_with_default_signals() {
    // A test runner started in the background may ignore or block signals;
    // the tool must start as it would from an interactive shell.
    for (int s = 1; s < NSIG; ++s) {
        // An ignored signal stays ignored across exec. running_tool ignores SIGPIPE in the test
        // process, so without this loop the tools would inherit that. SIGKILL and SIGSTOP cannot
        // be changed.
        if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A tool that is killed by a signal on purpose must not leave a core file behind.
    struct rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

namespace {

// Rewinds first, because the child wrote through a duplicate of this descriptor and both share one
// offset, which now stands at the end of the text. It therefore needs a seekable file, such as the
// memory files used here, and not a pipe.
std::string read_all(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
}

// Words of a variable of the environment, split at blanks; none when unset.
std::vector<std::string> words_of(const char* variable) {
    std::vector<std::string> words;
    const char* value = std::getenv(variable);
    std::string word;
    // getenv returns null for an unset variable, hence the test of the pointer itself. Runs of
    // blanks make no empty words: "a  b" gives "a" and "b". A tab does not split.
    for (const char* c = value; c != nullptr && *c != '\0'; ++c) {
        if (*c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Starts `program` in `cwd` (here when empty) with `in`, `out` and `err` as
// its standard input, output and error. The three tools start through the
// launcher, if one is set.
pid_t start(const std::string& program, const std::vector<std::string>& arguments,
            const fs::path& cwd, int in, int out, int err) {
    std::vector<std::string> words;
    if (program == qvswrap_path() || program == qvsinfo_path() || program == qvsexport_path()) {
        // The launcher's words come first, so the launcher is what gets executed and the tool's
        // path becomes one of its arguments.
        words = tool_launcher();
    }
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must be complete by now and stay untouched
    // until exec. Building it before the fork spares the child any allocation.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child, dup2 makes copies without the close-on-exec flag, so the three streams survive
    // exec while the originals close. _exit leaves out the exit handlers and buffered output
    // inherited from the test process. Failures show up as exit codes: 126 when the folder cannot
    // be entered, 127 when the program cannot be executed. A relative program path is resolved
    // after the change of folder.
    if (pid == 0) {
        start_with_default_signals();
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the end of `pid`: how it ended, with no output yet.
tool_result wait_for_end(pid_t pid) {
    int status = 0;
    // A signal caught by the test process can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    tool_result result;
    // A process either exits or is killed by a signal, so just one of the two fields is set and
    // the other keeps its initial value.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

// Blocks until the program has ended, without a time limit. As the streams are files and not
// pipes, the program can write a lot without anyone reading meanwhile.
tool_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                        const run_options& options) {
    // Memory files keep the captured streams out of the scratch folder.
    int out = ::memfd_create("stdout", MFD_CLOEXEC);
    int err = ::memfd_create("stderr", MFD_CLOEXEC);
    int in = -1;
    if (options.standard_input) {
        in = ::memfd_create("stdin", MFD_CLOEXEC);
        const std::string& text = *options.standard_input;
        // The child shares this descriptor's offset, so it is set back to 0 after the write;
        // otherwise the program would find its input already at the end. Without given input it
        // reads /dev/null.
        if (!text.empty() && ::write(in, text.data(), text.size()) != ssize_t(text.size())) {
            throw std::runtime_error("cannot prepare standard input");
        }
        ::lseek(in, 0, SEEK_SET);
    } else {
        in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    tool_result result = wait_for_end(start(program, arguments, options.cwd, in, out, err));
    result.out = read_all(out);
    result.err = read_all(err);
    ::close(in);
    ::close(out);
    ::close(err);
    return result;
}

tool_result run_shell(const std::string& command, const run_options& options) {
    return run_program("/bin/sh", {"-c", command}, options);
}

running_tool::running_tool(const std::string& program, const std::vector<std::string>& arguments,
                           const fs::path& cwd) {
    // A tool that ends before reading an answer must fail the test, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2];
    // Close-on-exec keeps the parent's ends out of every child. A child holding a copy of the
    // input's write end would prevent the tool from seeing the end of its input once finish closes
    // in_.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    err_ = ::memfd_create("stderr", MFD_CLOEXEC);
    // The child's two ends are closed here right after the start. If the parent kept output[1],
    // reading would never reach the end of the output, and finish would wait forever.
    pid_ = start(program, arguments, cwd, input[0], output[1], err_);
    ::close(input[0]);
    ::close(output[1]);
    in_ = input[1];
    out_fd_ = output[0];
}

running_tool::~running_tool() {
    for (int fd : {in_, out_fd_, err_}) {
        if (fd >= 0) ::close(fd);
    }
    // After finish, pid_ is -1 and nothing is left to kill. Otherwise the tool is killed and also
    // waited for, so that no zombie remains.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait_for_end(pid_);
    }
}

// False means that the output has ended or cannot be read. A timeout returns true with nothing
// added to out_, so callers with a limit must check the clock themselves.
bool running_tool::read_some(int timeout_ms) {
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    out_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// The text has to be the very end of everything received so far, which suits a prompt the tool
// stops at; if more output follows it in the same read, there is no match. One read may bring only
// part of the text, so the remaining time is worked out anew on each pass.
bool running_tool::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!out_.ends_with(text)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!read_some(static_cast<int>(left.count()))) return out_.ends_with(text);
    }
    return true;
}

void running_tool::type(std::string_view text) {
    // With SIGPIPE ignored by the constructor, writing to a tool that has ended fails here and
    // throws. The text is sent as it is, with no newline added.
    if (::write(in_, text.data(), text.size()) != ssize_t(text.size())) {
        throw std::runtime_error("cannot type to the tool");
    }
}

void running_tool::send(int signal_number) { ::kill(pid_, signal_number); }

namespace {

// The fields of /proc/PID/status by name ("State", "SigCgt", ...).
std::map<std::string, std::string> process_status(int pid) {
    std::map<std::string, std::string> fields;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Drops the blanks after the colon: "State:\tS (sleeping)" is stored as "S (sleeping)"
        // under "State". For a process that is gone the map stays empty.
        const auto value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

// The kernel prints these masks in hexadecimal, with signal n at bit n - 1.
std::uint64_t signal_mask(const std::string& hex) {
    return hex.empty() ? 0 : std::stoull(hex, nullptr, 16);
}

}  // namespace

// Reads the status afresh about every millisecond until the condition holds. A missing field makes
// both conditions below false, so a vanished process runs into the timeout.
template <typename Ready>
bool running_tool::wait_for_status(Ready ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready(process_status(pid_))) return true;
        ::usleep(1000);
    }
    return false;
}

// Sleeping alone is not enough, as a tool can also sleep while it starts up. SIGINT must have a
// handler as well: it is signal 2, so bit 1 of SigCgt, the value 0x2, has to be set.
bool running_tool::wait_until_blocked(std::chrono::milliseconds timeout) {
    return wait_for_status(
        [](const std::map<std::string, std::string>& status) {
            auto state = status.find("State");
            auto caught = status.find("SigCgt");
            return state != status.end() && caught != status.end() &&
                   state->second.rfind("S", 0) == 0 &&
                   (signal_mask(caught->second) & (std::uint64_t{1} << (SIGINT - 1))) != 0;
        },
        timeout);
}

// Both sets must be empty: SigPnd holds signals pending for the thread, ShdPnd those for the whole
// process, which is where kill puts them.
bool running_tool::wait_until_no_signal_pending(std::chrono::milliseconds timeout) {
    return wait_for_status(
        [](const std::map<std::string, std::string>& status) {
            auto own = status.find("SigPnd");
            auto shared = status.find("ShdPnd");
            return own != status.end() && shared != status.end() &&
                   signal_mask(own->second) == 0 && signal_mask(shared->second) == 0;
        },
        timeout);
}

// Takes the end of the output pipe as the end of the tool, and keeps what it reads in out_, so a
// tool with much left to write does not block on a full pipe. It does not reap the process; finish
// still has to be called for the result.
bool running_tool::ends_within(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
        if (n <= 0) return true;
        out_.append(buffer, static_cast<std::size_t>(n));
    }
}

// The order matters. Closing the input first lets a tool that waits for an answer see the end;
// draining before waiting keeps a tool from blocking on a full pipe while this side waits for its
// exit. The values of -1 stop the destructor from closing in_ or killing pid_ again; it still
// closes the other two descriptors.
tool_result running_tool::finish() {
    ::close(in_);
    in_ = -1;
    while (read_some(-1)) {
    }
    tool_result result = wait_for_end(pid_);
    pid_ = -1;
    result.out = out_;
    result.err = read_all(err_);
    return result;
}

std::vector<std::string> tool_launcher() { return words_of("QVSWRAP_TEST_LAUNCHER"); }

namespace {

// The tool named by `variable`; else, when a launcher is set, the one this
// build was told to launch (the Windows build's .exe), or the one built here.
std::string chosen_path(const char* variable, const char* launched, const char* built) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset.
    if (value != nullptr && *value != '\0') return value;
    if (*launched != '\0' && !tool_launcher().empty()) return launched;
    return built;
}

}  // namespace

std::string qvswrap_path() {
    return chosen_path("QVSWRAP_TEST_QVSWRAP", QVSWRAP_LAUNCHED_QVSWRAP, QVSWRAP_PATH);
}
std::string qvsinfo_path() {
    return chosen_path("QVSWRAP_TEST_QVSINFO", QVSWRAP_LAUNCHED_QVSINFO, QVSINFO_PATH);
}
// This path and the next ignore both the environment variables and the launcher, unlike their
// counterparts above.
std::string linux_qvswrap_path() { return QVSWRAP_PATH; }
std::string linux_qvsinfo_path() { return QVSINFO_PATH; }
std::string qvsexport_path() {
    return chosen_path("QVSWRAP_TEST_QVSEXPORT", QVSWRAP_LAUNCHED_QVSEXPORT, QVSEXPORT_PATH);
}

std::string missing_export_readers(const std::string& edf_dump) {
    // Each name is added with a blank before it, as in " sox libedf-dev", and an empty result
    // means that nothing is missing. The Python line exits with 1 when find_spec returns None,
    // since sys.exit turns True into that status.
    std::string missing;
    const run_options here{std::filesystem::current_path(), std::nullopt};
    if (run_shell("command -v sox", here).exit_code != 0) missing += " sox";
    // Found, not imported: SciPy's import takes ten times Python's start.
    if (run_shell("/usr/bin/python3 -c 'import importlib.util, sys; "
                  "sys.exit(importlib.util.find_spec(\"scipy\") is None)'",
                  here).exit_code != 0) {
        missing += " python3-scipy";
    }
    if (edf_dump.empty()) missing += " libedf-dev";
    return missing;
}
std::string io_fault_injector_path() { return IO_FAULT_INJECTOR_PATH; }
std::string version_report(const std::string& tool) {
    return tool + " " + PROJECT_VERSION +
           "\n"
           "Copyright (c) 2026 the qvswrap authors.\n"
           "Released under the MIT licence: see the LICENSE file of the source, installed\n"
           "as share/doc/qvswrap/copyright. There is NO WARRANTY.\n";
}
std::string sample_recording_path() { return QVSWRAP_SAMPLE; }

void write_at(const std::filesystem::path& file, std::uint64_t offset,
              const std::vector<std::uint8_t>& bytes) {
    // Opening for both reading and writing keeps the rest of the file, where writing alone would
    // truncate it. The file must already exist.
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_at(const std::filesystem::path& file, std::uint64_t offset,
                                  std::size_t n) {
    std::ifstream f(file, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(n);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    // Near the end of the file the result is shorter than n: 8 bytes asked for at offset 6 of a
    // 10-byte file give 4.
    bytes.resize(static_cast<std::size_t>(f.gcount()));
    return bytes;
}

// Characters that are not hexadecimal digits are skipped, even between the two digits of a byte,
// so "4a 6F" gives 0x4A and 0x6F. A single digit left at the end adds no byte.
std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return bytes;
}

std::vector<std::uint8_t> samples_le(const std::vector<int>& samples) {
    std::vector<std::uint8_t> bytes;
    for (int s : samples) {
        // The conversion wraps modulo 65536, which gives the two's complement form: -2 becomes
        // 0xFFFE and is stored as FE FF, low byte first.
        auto v = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return bytes;
}

std::string sh_quoted(const std::string& text) { return "'" + text + "'"; }

std::string with_tools(std::string command) {
    for (std::size_t at; (at = command.find("Q ")) != std::string::npos;) {
        // Only the letter is replaced; the blank after it stays and separates the quoted path from
        // the arguments.
        command.replace(at, 1, sh_quoted(qvswrap_path()));
    }
    for (std::size_t at; (at = command.find("I ")) != std::string::npos;) {
        command.replace(at, 1, sh_quoted(qvsinfo_path()));
    }
    return command;
}

// Returns assignments, with a blank at the end, to be put directly before a shell command, so that
// they hold for that command alone. Files a and b of a folder /tmp/x become "/tmp/x/a:/tmp/x/b".
std::string with_faults(const scratch_dir& dir, const std::string& faults,
                        const std::vector<std::string>& files) {
    std::string paths;
    for (const auto& f : files) {
        if (!paths.empty()) paths += ':';
        paths += (dir / f).string();
    }
    // AddressSanitizer stops a program when another library is loaded ahead of its runtime, as
    // LD_PRELOAD does, so that check is turned off. The shell expands the value: options already
    // set are kept, and the colon is added only when there are some.
    return "QVSWRAP_FAULT_FILES=" + sh_quoted(paths) + " QVSWRAP_FAULTS=" + sh_quoted(faults) +
           " LD_PRELOAD=" + sh_quoted(io_fault_injector_path()) +
           " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ";
}

// Empty lines are kept, and text after the last newline is left out: "a\n\nb" gives "a" and "".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::vector<std::uint8_t> pattern_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // Without i / 5 the bytes would repeat every 256, and a block moved by that distance would go
    // unnoticed. With it, byte 0 is 0 and byte 256 is 51.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
    return bytes;
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t n) {
    std::string text;
    // The range must lie within bytes, as the index is not checked. The bytes 10 and 255 give "0A
    // FF".
    for (std::size_t i = from; i < from + n; ++i) {
        if (i > from) text += ' ';
        text += "0123456789ABCDEF"[bytes[i] >> 4];
        text += "0123456789ABCDEF"[bytes[i] & 0xF];
    }
    return text;
}

double f64_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint64_t bits = 0;
    // Goes from the last byte to the first, so the value is read as little-endian on any host: six
    // zero bytes, F0 and 3F give 0x3FF0000000000000, which is 1.0. at() throws if fewer than eight
    // bytes follow the offset.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes.at(offset + static_cast<std::size_t>(i));
    return std::bit_cast<double>(bits);
}

std::string text_of(const scratch_dir& dir, std::string_view name) {
    const auto bytes = dir.read(name);
    return {bytes.begin(), bytes.end()};
}

std::string renamed(std::string report,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> names) {
    for (const auto& [from, to] : names) {
        // The search goes on behind the inserted text, so a new name that contains the old one is
        // not replaced again. The pairs are applied in turn, and a later pair also sees what
        // earlier ones inserted.
        for (std::size_t at = report.find(from); at != std::string::npos;
             at = report.find(from, at + to.size())) {
            report.replace(at, from.size(), to);
        }
    }
    return report;
}

// Must be asked while the process still runs, because the line disappears with its memory; the
// result is then 0. stoul skips the blanks before the number and stops at the unit.
std::size_t peak_memory_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
}

std::string temporary_file(const scratch_dir& dir, std::string_view target) {
    std::string prefix(1, '.');
    prefix.append(target);
    prefix.append(".qvswrap-");
    for (const std::string& name : dir.entries()) {
        // Exactly six characters must follow the prefix. For the target "out.bin" the prefix has
        // 17 characters, so a name of 23, such as ".out.bin.qvswrap-a1B2c3", matches. If several
        // do, the first in sorted order is returned.
        if (name.starts_with(prefix) && name.size() == prefix.size() + 6) return name;
    }
    return "";
}

bool wait_for_temporary_file(const scratch_dir& dir, std::string_view target,
                             std::uintmax_t bytes) {
    for (int i = 0; i < 20000; ++i) {
        std::error_code ignored;
        const std::string written = temporary_file(dir, target);
        // The file can vanish between the listing and the question for its size. file_size then
        // returns the largest possible number, which would pass the comparison, so the error is
        // checked too. With a millisecond's sleep per pass, the loop gives up after 20 seconds at
        // the earliest.
        if (!written.empty() && fs::file_size(dir / written, ignored) >= bytes && !ignored) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace qvswrap::testing

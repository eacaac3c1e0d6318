// Runs a built executable the way a user would, in a fresh scratch folder,
// and captures its standard output, standard error and exit status.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvswrap::testing {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class scratch_dir {
public:
    scratch_dir();
    // For files of `large_bytes` in all: in memory (/dev/shm) where it and
    // the machine's free memory hold them with room to spare, so that
    // writing gigabytes costs no disk; else as above.
    explicit scratch_dir(std::uint64_t large_bytes);
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    void write(std::string_view name, const std::vector<std::uint8_t>& bytes) const;
    void write(std::string_view name, std::string_view text) const;
    std::vector<std::uint8_t> read(std::string_view name) const;
    bool exists(std::string_view name) const;
    // Names of the entries in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

struct tool_result {
    std::string out;    // standard output
    std::string err;    // standard error
    int exit_code = -1; // -1 when ended by a signal
    int signal = 0;     // the terminating signal, 0 when it exited
};

struct run_options {
    std::filesystem::path cwd;                 // where the tool runs
    std::optional<std::string> standard_input; // nullopt: /dev/null
};

// Runs `program` with `arguments` (not including the program name).
tool_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                        const run_options& options);
// Runs a /bin/sh command line, for pipes and redirections.
tool_result run_shell(const std::string& command, const run_options& options);

// A tool left running while the test goes on. Its standard input and output
// are pipes held here, so that a test can see each prompt before the tool
// waits for an answer, type answers step by step as a person at the console
// would, and send it signals while it waits or works.
class running_tool {
public:
    running_tool(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& cwd);
    ~running_tool();  // kills and reaps the tool if finish() was not called
    running_tool(const running_tool&) = delete;
    running_tool& operator=(const running_tool&) = delete;

    // Reads standard output until what has come so far ends with `text`.
    // False when the output ends (the tool ended) or `timeout` passes first.
    bool wait_for(std::string_view text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Standard output as read so far.
    const std::string& output() const { return out_; }
    void type(std::string_view text);
    void send(int signal_number);
    // Waits until the tool has its interrupt handlers in place (it catches
    // SIGINT) and sleeps in the kernel, in a blocking open or read: the
    // point a signal test is about. False when `timeout` passes first.
    bool wait_until_blocked(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until no signal is pending for the tool any more: one sent to
    // it has been handled or discarded.
    bool wait_until_no_signal_pending(
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads the output until it ends, which it does when the tool ends; false
    // when `timeout` passes first (the tool then still runs).
    bool ends_within(std::chrono::milliseconds timeout);
    int pid() const { return pid_; }
    // Ends standard input, reads the rest of the output and waits for the end.
    tool_result finish();

private:
    bool read_some(int timeout_ms);  // false at the end of the output
    // Polls the fields of /proc/PID/status until `ready` holds for them.
    template <typename Ready>
    bool wait_for_status(Ready ready, std::chrono::milliseconds timeout);

    int pid_ = -1;
    int in_ = -1;   // the tool's standard input, written here
    int out_fd_ = -1;
    int err_ = -1;
    std::string out_;
};

// In a child about to run a tool: every signal back to its default action
// and unblocked, and no core dumps (a tool ended by SIGQUIT would leave one
// in the scratch folder).
void start_with_default_signals();

// Path of the qvswrap executable under test: the one named by
// QVSWRAP_TEST_QVSWRAP; else, with a launcher set, the one this build was
// configured to launch (QVSWRAP_WINDOWS_TOOLS, the Windows build's .exe);
// else the one built here.
std::string qvswrap_path();
// Path of the qvsinfo executable under test (QVSWRAP_TEST_QVSINFO).
std::string qvsinfo_path();
// Path of the qvsexport executable built here.
std::string qvsexport_path();
// What of the readers the export tests use is missing: sox, SciPy under
// Debian's python3, EDFlib's dump program (`edf_dump`, "" when EDFlib was
// not found at build time). "" when all are there.
std::string missing_export_readers(const std::string& edf_dump);
// What the two tools are started through: the words of QVSWRAP_TEST_LAUNCHER
// (such as `wine`), none when it is unset.
std::vector<std::string> tool_launcher();
// The tools built here for this system, whatever is under test.
std::string linux_qvswrap_path();
std::string linux_qvsinfo_path();
// Path of the library preloaded into qvswrap to make its system calls fail.
std::string io_fault_injector_path();
// The whole --version text of `tool` ("qvswrap" or "qvsinfo"): the version set
// in CMakeLists.txt, the copyright and where the licence is.
std::string version_report(const std::string& tool);
// The sample recording kept in the repo (4 channels, 1000 Hz, signed).
std::string sample_recording_path();

// Bytes from a hex text such as "51 56 53 48" (blanks ignored).
std::vector<std::uint8_t> hex_bytes(std::string_view hex);
// Bytes written into, or read from, an existing (often sparse) file at a byte
// offset; read_at returns fewer where the file ends.
void write_at(const std::filesystem::path& file, std::uint64_t offset,
              const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_at(const std::filesystem::path& file, std::uint64_t offset,
                                  std::size_t n);
// Little-endian 16-bit samples as raw data bytes.
std::vector<std::uint8_t> samples_le(const std::vector<int>& samples);

// A path in single quotes for a shell command (the scratch paths hold no quote).
std::string sh_quoted(const std::string& text);
// A shell command with every "Q " and "I " standing for the quoted path of
// the built qvswrap and qvsinfo (launcher left out: for Linux-only cases).
std::string with_tools(std::string command);

// The settings, ending in a blank, that make the fault injector preloaded
// into the command after them misbehave on the calls on `files` (names in
// `dir`) as `faults` says, e.g. "truncate:eio" or "read:delay:1048576".
std::string with_faults(const scratch_dir& dir, const std::string& faults,
                        const std::vector<std::string>& files);

// The lines of a text, each without its line end; text after the last line
// end is left out.
std::vector<std::string> lines_of(const std::string& text);
// n bytes of a fixed pattern that repeats only after a long stretch.
std::vector<std::uint8_t> pattern_bytes(std::size_t n);
// `n` bytes of `bytes` from `from` as upper-case hexadecimal, a space
// between bytes: "52 49 46 46".
std::string hex_bytes(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t n);
// The little-endian double stored at `offset` of `bytes`.
double f64_at(const std::vector<std::uint8_t>& bytes, std::size_t offset);
// The bytes of a text, as a file or stream holds them.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The temporary file a run writes for `target` in `dir`
// (".TARGET.qvswrap-XXXXXX"), "" when there is none.
std::string temporary_file(const scratch_dir& dir, std::string_view target);
// Waits, up to about 20 s, until that temporary file holds at least `bytes`:
// the run is then copying. False when it never does.
bool wait_for_temporary_file(const scratch_dir& dir, std::string_view target,
                             std::uintmax_t bytes);

// Peak resident memory of a running process, in KiB (0 when unknown).
std::size_t peak_memory_kib(int pid);

// A file of the scratch folder as text.
std::string text_of(const scratch_dir& dir, std::string_view name);

// A run's report as it reads with other file names: each name of `names`
// (first) replaced by its second, wherever it appears.
std::string renamed(std::string report,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> names);

// The qvsinfo under test, run in `dir`.
inline tool_result qvsinfo(const scratch_dir& dir, const std::vector<std::string>& arguments) {
    return run_program(qvsinfo_path(), arguments, {dir.path(), std::nullopt});
}

}  // namespace qvswrap::testing

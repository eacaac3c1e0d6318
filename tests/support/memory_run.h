// The tools' runs in this process over a folder held in memory: the same
// calls as the end-to-end tests' scratch folder and tool runs, for the
// tables whose cases need no real process or disk.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_fixtures.h"
#include "qvsexport/qvsexport_run.h"
#include "qvsinfo/qvsinfo_run.h"
#include "qvswrap/qvswrap_run.h"
#include "support/memory_file_system.h"

namespace qvswrap::testing {

class memory_dir {
public:
    void write(std::string_view name, const std::vector<std::uint8_t>& bytes) {
        files.add_file(std::string(name), bytes);
    }
    void write(std::string_view name, std::string_view text) {
        files.add_file(std::string(name), {text.begin(), text.end()});
    }
    void make_folder(std::string_view name) {
        files.add(std::string(name), memory_file_system::kind::directory);
    }
    std::vector<std::uint8_t> read(std::string_view name) const {
        return files.bytes_of(std::string(name));
    }
    bool exists(std::string_view name) const { return files.exists(std::string(name)); }
    // The names in the folder, sorted (not those of the system, such as
    // /dev/stdin).
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const std::string& name : files.names()) {
            if (name.rfind('/', 0) != 0) names.push_back(name);
        }
        return names;
    }

    memory_file_system files;
};

// qvswrap with `arguments`, its answers typed on standard input (none: an
// input that ends at once).
inline timed_result qvswrap(memory_dir& dir, const std::vector<std::string>& arguments,
                             std::optional<std::string> answers = std::nullopt) {
    dir.files.clear_console();
    if (answers) dir.files.type_answers(*answers);
    timed_result r;
    r.started = std::time(nullptr);
    r.exit_code = run(arguments, dir.files);
    r.ended = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    r.out = dir.files.output_text();
    r.err = dir.files.error_text();
    return r;
}

// A tool's `run` with `arguments` on a fresh console.
inline tool_result run_in(memory_dir& dir, int (*run)(std::span<const std::string>, file_system&),
                          const std::vector<std::string>& arguments) {
    dir.files.clear_console();
    tool_result r;
    r.exit_code = run(arguments, dir.files);
    r.out = dir.files.output_text();
    r.err = dir.files.error_text();
    return r;
}

inline tool_result qvsinfo(memory_dir& dir, const std::vector<std::string>& arguments) {
    return run_in(dir, run_qvsinfo, arguments);
}

inline tool_result qvsexport(memory_dir& dir, const std::vector<std::string>& arguments) {
    return run_in(dir, run_qvsexport, arguments);
}

}  // namespace qvswrap::testing

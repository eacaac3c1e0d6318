// A tool started in the background with a pipe as its standard input, so a
// test can watch its output, type answers, and send it signals while it waits
// at a prompt or works.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "support/tool_runner.h"

namespace qvswrap::testing {

class background_tool {
public:
    background_tool(const std::string& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& cwd);
    // Kills and reaps the tool if the test did not wait for it.
    ~background_tool();
    background_tool(const background_tool&) = delete;
    background_tool& operator=(const background_tool&) = delete;

    // True once the standard output so far ends with `text`; false when the
    // tool ended or the time ran out first.
    bool wait_for_output_ending(std::string_view text,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string output_so_far() const;
    void type(std::string_view text);
    void send(int signal_number);
    // Waits for the end of the tool.
    tool_result wait();

private:
    pid_t pid_ = -1;
    int input_ = -1;  // write end of its standard input
    int out_ = -1;
    int err_ = -1;
};

}  // namespace qvswrap::testing

// The progress line: on standard error when it is a terminal and the copy
// takes more than a second, never otherwise.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

struct terminal_result {
    std::string screen;  // everything written to the terminal
    int exit_code = -1;
};

// Runs a /bin/sh command line with a pseudo-terminal as its standard input,
// output and error; `watch` sees the screen each time more of it arrives.
terminal_result run_on_terminal(const std::string& command, const scratch_dir& dir,
                                const std::function<void(const std::string&)>& watch = {}) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        start_with_default_signals();
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    terminal_result result;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            result.screen.append(buffer, static_cast<std::size_t>(n));
            if (watch) watch(result.screen);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the last process on the terminal has gone
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(master);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

// A stream whose second half comes 1.5 s after its first, so that the copy
// takes longer than a second on any machine.
std::string slow_stream_conversion(const std::string& redirect) {
    return "{ head -c 1000000 in.raw; sleep 1.5; tail -c +1000001 in.raw; } | '" +
           qvswrap_path() + "' /dev/stdin out.qvs 4 1000 s" + redirect;
}

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("in.raw", pattern_bytes(3000000));
        reference = run_program(qvswrap_path(), {"in.raw", "file.qvs", "4", "1000", "s"},
                                {dir.path(), {}});
    }
    scratch_dir dir;
    tool_result reference;
};

TEST_F(Progress, ShownAndClearedOnATerminal) {
    terminal_result r = run_on_terminal(slow_stream_conversion(""), dir);
    EXPECT_EQ(r.exit_code, 0);
    // The report comes first (the terminal turns line ends into CR LF), then
    // the line, redrawn in place and blanked at the end.
    std::string report;
    for (char c : reference.out) {
        if (c == '\n') report += '\r';
        report += c;
    }
    ASSERT_EQ(r.screen.substr(0, report.size()), report);
    const std::string progress = r.screen.substr(report.size());
    EXPECT_EQ(progress.substr(0, 10), "\rCopying: ");
    EXPECT_NE(progress.find(" MiB, "), std::string::npos);
    EXPECT_NE(progress.find(" MiB/s"), std::string::npos);
    const std::size_t last_draw = progress.rfind("\rCopying: ");
    const std::size_t width = progress.find('\r', last_draw + 1) - last_draw - 1;
    std::string blank(width + 2, ' ');
    blank.front() = blank.back() = '\r';
    EXPECT_EQ(progress.substr(progress.size() - blank.size()), blank);
    // The data is that of a run without a terminal.
    const auto out = dir.read("out.qvs"), file = dir.read("file.qvs");
    ASSERT_EQ(out.size(), file.size());
    EXPECT_TRUE(std::equal(out.begin() + 37, out.end(), file.begin() + 37));
}

// A run stopped while the line is shown ends it, so that the shell's prompt
// does not start in the middle of it. The signal comes once the line is on
// the screen, while the stream stalls; once the run has gone, the stream is
// ended too, so that the shell need not wait for it.
TEST_F(Progress, EndedByASignalThatStopsTheRun) {
    bool sent = false;
    terminal_result r = run_on_terminal(
        "sh -c 'echo $$ > stream; head -c 1000000 in.raw; sleep 1.5; head -c 1000000 in.raw; "
        "exec sleep 5' | '" +
            qvswrap_path() + "' /dev/stdin out.qvs 4 1000 s & echo $! > run; wait $!; echo \"[$?]\"",
        dir, [&](const std::string& screen) {
            if (sent || screen.find("\rCopying: ") == std::string::npos) return;
            const pid_t run = std::stoi(text_of(dir, "run"));
            ::kill(run, SIGTERM);
            // The shell reaps the run at once: it waits for it.
            for (int i = 0; i < 1000 && ::kill(run, 0) == 0; ++i) ::usleep(10000);
            ::kill(std::stoi(text_of(dir, "stream")), SIGTERM);
            sent = true;
        });
    const std::size_t last_draw = r.screen.rfind("\rCopying: ");
    ASSERT_NE(last_draw, std::string::npos) << r.screen;
    const std::string rest = r.screen.substr(last_draw + 1);
    // The run ends its line itself: what the shell writes next ("Terminated",
    // the status) starts on a line of its own.
    EXPECT_TRUE(rest.substr(0, rest.find("\r\n")).ends_with(" MiB/s")) << rest;
    EXPECT_NE(rest.find("\r\n[143]"), std::string::npos) << rest;
    EXPECT_FALSE(dir.exists("out.qvs"));
}

TEST_F(Progress, NotShownWhenStandardErrorIsAFile) {
    terminal_result r = run_on_terminal(slow_stream_conversion(" 2> err.txt"), dir);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("err.txt").size(), 0u);
    EXPECT_EQ(r.screen.find("Copying"), std::string::npos);
}

}  // namespace
}  // namespace qvswrap::testing

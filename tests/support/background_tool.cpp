/*
 * Runs a program as a child process, feeding it through a pipe and collecting its two output
 * streams in memory files. The constructor forks and executes the program, and from then on the
 * parent can read the growing files, write to the pipe or send signals. wait() reaps the child and
 * turns its status and output into a result; without it, the destructor kills and reaps.
 */
#include "support/background_tool.h"

#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvswrap::testing {

namespace {

std::string contents(int fd) {
    std::string text;
    char buffer[65536];
    off_t at = 0;
    ssize_t n;
    // The child writes through the same open file description, so a plain read or seek here would
    // move its write position; pread with its own offset leaves that alone and starts from byte 0
    // on every call.
    while ((n = ::pread(fd, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

}  // namespace

background_tool::background_tool(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::filesystem::path& cwd) {
    // Typing to a tool that has ended must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    int pipe_fds[2];
    // Without close-on-exec the tool would inherit the pipe's write end and never see end of
    // input; the dup2 copies below lose the flag and survive execv.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    out_ = ::memfd_create("stdout", MFD_CLOEXEC);
    err_ = ::memfd_create("stderr", MFD_CLOEXEC);
    input_ = pipe_fds[1];
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        start_with_default_signals();
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(pipe_fds[0], 0);
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[0]);
}

background_tool::~background_tool() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    for (int fd : {input_, out_, err_}) {
        if (fd >= 0) ::close(fd);
    }
}

std::string background_tool::output_so_far() const { return contents(out_); }

bool background_tool::wait_for_output_ending(std::string_view text,
                                             std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (output_so_far().ends_with(text)) return true;
        siginfo_t info{};
        // WNOWAIT leaves an ended child unreaped, so pid_ stays valid for wait() or the
        // destructor. While it still runs, si_pid stays 0.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void background_tool::type(std::string_view text) {
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot type to the tool");
    }
}

void background_tool::send(int signal_number) { ::kill(pid_, signal_number); }

tool_result background_tool::wait() {
    ::close(input_);
    // Keeps the destructor from closing the descriptor again.
    input_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    // Once reaped, the pid may be reused, so the destructor must not kill it.
    pid_ = -1;
    tool_result result;
    result.out = contents(out_);
    result.err = contents(err_);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace qvswrap::testing

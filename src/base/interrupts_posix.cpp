#include "base/interrupts.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

namespace qvswrap {

namespace {

// Every signal whose default action ends the process and that a program
// can catch, but SIGPIPE and SIGXFSZ (ignored: a write error says more):
// those a person, a shell or the system sends to stop a run (the set GNU
// sort cleans up for, and the user, power, coprocessor and real-time
// signals, which end a process as well), and the faults a program meets
// (a crash leaves no partial file either). Only the first kind is held
// around the run's steps and kept away from helper threads: a fault while
// it is held would end the process without a handler anyway.
constexpr int stop_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGIO
    SIGIO,  // SIGPOLL again on Linux
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
constexpr int fault_signals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

// The held signals as a mask of their numbers (1 to 64).
constexpr int most_signals = 64;
std::uint64_t bit(int signal_number) { return std::uint64_t{1} << (signal_number - 1); }

// The stop signals, with the real-time ones, whose numbers are known only
// when the program runs.
template <class Each>
void for_each_stop_signal(Each each) {
    for (int s : stop_signals) each(s);
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX && s <= most_signals; ++s) each(s);
#endif
}

// Written only while the signals are held or before the handlers may use it;
// the handler reads it as a plain array.
int removal_folder = -1;
char removal_name[NAME_MAX + 1];
volatile sig_atomic_t removal_armed = 0;
volatile sig_atomic_t line_open = 0;

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for_each_stop_signal([&](int s) { sigaddset(&set, s); });
    return set;
}

// Only async-signal-safe calls: unlinkat, write, sigaction, raise. The raised signal
// is delivered with its default action as soon as the handler returns.
extern "C" void on_interrupt(int signal_number) {
    const int saved_errno = errno;
    if (removal_armed) ::unlinkat(removal_folder, removal_name, 0);
    if (line_open) {
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
    }
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
    errno = saved_errno;
}

}  // namespace

void install_interrupt_handlers() {
    struct sigaction action{};
    action.sa_handler = on_interrupt;
    action.sa_mask = interrupt_set();
    // Only a signal left to its default: one ignored stays ignored, and one
    // that has a handler already (a sanitizer's, a profiler's) keeps it.
    auto handle = [&](int s) {
        struct sigaction before{};
        if (::sigaction(s, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) != 0 ||
            before.sa_handler != SIG_DFL) {
            return;
        }
        ::sigaction(s, &action, nullptr);
    };
    for_each_stop_signal(handle);
    for (int s : fault_signals) handle(s);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

bool remove_output_on_interrupt(int folder, const char* name) {
    interrupts_held held;
    removal_armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (std::strlen(name) >= sizeof removal_name) return false;
    std::strcpy(removal_name, name);
    removal_folder = folder;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    removal_armed = 1;
    return true;
}

void line_open_on_interrupt(bool open) {
    line_open = open ? 1 : 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void keep_output_on_interrupt() {
    removal_armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

interrupts_held::interrupts_held() {
    sigset_t set = interrupt_set();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &set, &previous);
    for_each_stop_signal([&](int s) {
        if (sigismember(&previous, s) == 1) previously_held_ |= bit(s);
    });
}

void interrupts_held::release() {
    if (!held_) return;
    held_ = false;
    // Lets through the signals held here, not those the caller held before.
    sigset_t set;
    sigemptyset(&set);
    for_each_stop_signal([&](int s) {
        if ((previously_held_ & bit(s)) == 0) sigaddset(&set, s);
    });
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void hold_interrupts_in_this_thread() {
    sigset_t set = interrupt_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

missing_standard_streams open_missing_standard_descriptors() {
    missing_standard_streams missing;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        (fd == 0 ? missing.input : fd == 1 ? missing.output : missing.error) = true;
        // The lowest free number is `fd` itself, as the lower ones are open.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
    return missing;
}

}  // namespace qvswrap

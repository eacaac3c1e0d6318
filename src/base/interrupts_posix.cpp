#include "base/interrupts.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

namespace qvswrap {

namespace {

constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written only while the signals are held or before the handlers may use it;
// the handler reads it as a plain array.
int removal_folder = -1;
char removal_name[NAME_MAX + 1];
volatile sig_atomic_t removal_armed = 0;
volatile sig_atomic_t line_open = 0;

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : interrupt_signals) sigaddset(&set, s);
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
    for (int s : interrupt_signals) {
        struct sigaction before{};
        if (::sigaction(s, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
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
    for (std::size_t i = 0; i < std::size(interrupt_signals); ++i) {
        if (sigismember(&previous, interrupt_signals[i]) == 1) previously_held_ |= 1u << i;
    }
}

void interrupts_held::release() {
    if (!held_) return;
    held_ = false;
    // Lets through the signals held here, not those the caller held before.
    sigset_t set;
    sigemptyset(&set);
    for (std::size_t i = 0; i < std::size(interrupt_signals); ++i) {
        if ((previously_held_ & (1u << i)) == 0) sigaddset(&set, interrupt_signals[i]);
    }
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

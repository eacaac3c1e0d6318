// What happens to a file being written when a signal ends the run: on
// every signal whose default action ends the process and that a program can
// catch (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, the real-time signals, and the faults
// such as SIGSEGV and SIGABRT), the file armed for removal is removed, then
// the process ends by that same signal, as the shell expects (with a core
// dump where that signal makes one and it is enabled). SIGKILL cannot be
// caught: the next run on the same output removes what it left (output_file).
// On Windows the same holds for Ctrl-C, Ctrl-Break and closing the console
// window: the file is marked for deletion and the process ends as Windows'
// own Ctrl-C handling would end it.
#pragma once

#include <cstdint>

namespace qvswrap {

// Installs the handlers. A signal that was ignored when the program started
// stays ignored, and one that has a handler already (a sanitizer's) keeps
// it. SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or the
// file-size limit come back as write errors that the run reports.
void install_interrupt_handlers();

// Arms the handlers to remove a file, named now; until then and after
// keep_output_on_interrupt() they remove nothing.
#ifdef _WIN32
void remove_output_on_interrupt(const char* path);
#else
// The file `name` in the open folder `folder`, so that a file of a name of
// any length within any folder can be removed. False, and nothing armed,
// for a name longer than a folder entry can be.
bool remove_output_on_interrupt(int folder, const char* name);
#endif
void keep_output_on_interrupt();

// Whether a line without its line end stands on standard error (the
// progress line): an interrupt then ends it, so that the shell's prompt
// starts on a line of its own.
void line_open_on_interrupt(bool open);

// While an object lives the interrupt signals wait, so that creating or
// emptying a file and arming its removal happen as one step.
class interrupts_held {
public:
    interrupts_held();
    ~interrupts_held() { release(); }
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;
    // Lets a waiting signal through now.
    void release();

private:
    std::uint64_t previously_held_ = 0;  // which interrupt signals were held already
    bool held_ = true;
};

// For a helper thread: the interrupt signals are never handled on it, so
// that they reach the thread that holds them around its steps.
void hold_interrupts_in_this_thread();

// Any of standard input, output and error that is closed is opened on
// /dev/null, so that no file the run opens later lands on its number and
// is taken for it. Says which were closed: text meant for a closed standard
// output is lost, which the tools report.
struct missing_standard_streams {
    bool input = false;
    bool output = false;
    bool error = false;
};
missing_standard_streams open_missing_standard_descriptors();

}  // namespace qvswrap

// What happens to a file being written when the run is interrupted (SIGINT),
// hung up (SIGHUP), told to stop (SIGTERM) or told to quit (SIGQUIT): the
// file armed for removal is removed, then the process ends by that same
// signal, as the shell expects (SIGQUIT with its core dump where enabled).
// On Windows the same holds for Ctrl-C, Ctrl-Break and closing the console
// window: the file is marked for deletion and the process ends as Windows'
// own Ctrl-C handling would end it.
#pragma once

namespace qvswrap {

// Installs the handlers. A signal that was ignored when the program started
// stays ignored. SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or
// the file-size limit come back as write errors that the run reports.
void install_interrupt_handlers();

// Arms the handlers to remove the file at `path`, copied now; until then and
// after keep_output_on_interrupt() they remove nothing.
void remove_output_on_interrupt(const char* path);
void keep_output_on_interrupt();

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
    unsigned previously_held_ = 0;  // which interrupt signals were held already
    bool held_ = true;
};

// Any of standard input, output and error that is closed is opened on
// /dev/null, so that no file the run opens later lands on its number and
// is taken for it.
void open_missing_standard_descriptors();

}  // namespace qvswrap

// What happens to the output file when the run is interrupted (SIGINT), hung
// up (SIGHUP) or told to stop (SIGTERM): the file this run created or emptied
// is removed, then the process ends by that same signal, as the shell expects.
#pragma once

#include <signal.h>

namespace qvswrap {

// Installs the handlers. A signal that was ignored when the program started
// stays ignored. SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or
// the file-size limit come back as write errors that the run reports.
void install_interrupt_handlers();

// Arms the handlers to remove the file at `path`, copied now; until then and
// after keep_output_on_interrupt() they remove nothing.
void remove_output_on_interrupt(const char* path);
void keep_output_on_interrupt();

// While an object lives the three signals wait, so that creating or
// emptying the output and arming its removal happen as one step.
class interrupts_held {
public:
    interrupts_held();
    ~interrupts_held() { release(); }
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;
    // Lets a waiting signal through now.
    void release();

private:
    sigset_t previous_;
    bool held_ = true;
};

}  // namespace qvswrap

// interrupts.h on Windows. Ctrl-C, Ctrl-Break, closing the console window
// and the system shutting down reach a console control handler, which runs
// on a thread of its own while the main thread goes on. Rather than racing
// it with a removal by name, the handler marks the output for deletion
// through a handle of its own (the file then goes when its last handle
// closes, at the end of the process) and ends the process as Windows' own
// Ctrl-C handling would.
#include <windows.h>

#include "base/interrupts.h"
#include "base/win32_common.h"

namespace qvswrap {

namespace {

// Held by the main thread while it creates, empties or arms the removal of
// the output, and by the handler while it marks the file: the two never
// overlap. Recursive, as arming happens while the run holds it.
struct removal_state {
    removal_state() {
        ::InitializeCriticalSection(&lock);
        interrupted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    CRITICAL_SECTION lock;
    HANDLE file = INVALID_HANDLE_VALUE;  // the output, opened for deletion
    HANDLE interrupted;                  // set as the handler starts
    volatile LONG line_open = 0;         // the progress line lacks its end
};
removal_state& state() {
    static removal_state s;
    return s;
}

void forget_file(removal_state& s) {
    if (s.file != INVALID_HANDLE_VALUE) ::CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
}

BOOL WINAPI on_control(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    removal_state& s = state();
    ::SetEvent(s.interrupted);
    ::EnterCriticalSection(&s.lock);
    if (s.file != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        ::SetFileInformationByHandle(s.file, FileDispositionInfo, &disposition,
                                     sizeof disposition);
    }
    if (s.line_open != 0) {
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
    }
    // The lock stays held: the main thread cannot disarm or keep the file now.
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

void win32::wait_for_pending_interrupt() {
    // The handler ends the process while this waits; a real end of the
    // input costs this pause once.
    if (::WaitForSingleObject(state().interrupted, 0) != WAIT_OBJECT_0) ::Sleep(200);
    ::WaitForSingleObject(state().interrupted, 0);
}

void install_interrupt_handlers() {
    (void)state();
    // Where Ctrl-C was turned off for this process by whoever started it
    // (as with `start /b`), the system does not pass it on: it stays off.
    ::SetConsoleCtrlHandler(on_control, TRUE);
}

void remove_output_on_interrupt(const char* path) {
    interrupts_held held;
    removal_state& s = state();
    forget_file(s);
    s.file = ::CreateFileW(win32::wide(path).c_str(), DELETE, win32::share_all, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void keep_output_on_interrupt() {
    interrupts_held held;
    forget_file(state());
}

// A process started without one of its standard handles gets none, not a
// number that a file opened later could take.
// Windows runs the console's control handler on a thread of its own.
void hold_interrupts_in_this_thread() {}

missing_standard_streams open_missing_standard_descriptors() { return {}; }

interrupts_held::interrupts_held() { ::EnterCriticalSection(&state().lock); }

void interrupts_held::release() {
    if (!held_) return;
    held_ = false;
    ::LeaveCriticalSection(&state().lock);
}

void line_open_on_interrupt(bool open) {
    ::InterlockedExchange(&state().line_open, open ? 1 : 0);
}

}  // namespace qvswrap

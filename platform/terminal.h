// The terminal a text view draws on: whether the output is one, its size, and the stop keys.
#pragma once

namespace platform {

struct TerminalSize {
    int rows = 0;  // 0: not known
    int columns = 0;
};

bool IsTerminal(int fd);
// The window size of the terminal on fd; zeros when fd is not a terminal.
TerminalSize TerminalSizeOf(int fd);

// SIGINT and SIGTERM (and SIGHUP, the terminal closing) set a flag instead of ending the
// process, so a view can put the terminal back before it ends.
void CatchStopSignals();
bool StopRequested();

}  // namespace platform

#pragma once

#include <functional>

class QCoreApplication;

// Runs onQuit on the GUI thread, from APP's event loop, when the process is
// asked from outside to end: SIGTERM, SIGHUP and SIGINT on POSIX systems
// (a logout, a closed terminal, Ctrl-C); Ctrl-C, Ctrl-Break and a closed
// console on Windows. Call once, after the application object exists.
void watchQuitSignals(QCoreApplication &app, std::function<void()> onQuit);

// A file size limit makes an oversized write fail (EFBIG on POSIX systems),
// so that a save is undone and reported, instead of ending the program
// half-written. Call first.
void keepRunningPastFileSizeLimit();

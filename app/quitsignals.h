#pragma once

#include <functional>

class QCoreApplication;
class QString;
class QWidget;

// Runs onQuit on the GUI thread, from APP's event loop, when the process is
// asked from outside to end: SIGTERM, SIGHUP and SIGINT on POSIX systems
// (a logout, a closed terminal, Ctrl-C); Ctrl-C, Ctrl-Break and a closed
// console on Windows. Call once, after the application object exists.
void watchQuitSignals(QCoreApplication &app, std::function<void()> onQuit);

// A file size limit makes an oversized write fail (EFBIG on POSIX systems),
// so that a save is undone and reported, instead of ending the program
// half-written. Call first.
void keepRunningPastFileSizeLimit();

// While it lives, a logout or shutdown held up by WINDOW (a question still
// open) names REASON where the system lists what holds it up: on Windows,
// the screen with the programs that block the end. Other systems show no
// such text, and there it does nothing.
class SessionEndNote
{
public:
    SessionEndNote(QWidget &window, const QString &reason);
    ~SessionEndNote();
    SessionEndNote(const SessionEndNote &) = delete;
    SessionEndNote &operator=(const SessionEndNote &) = delete;

private:
    QWidget &window_;
    bool shown_ = false;
};

#include "quitsignals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QWidget>
#include <windows.h>

// A logout or shutdown reaches a window program as WM_QUERYENDSESSION and
// WM_ENDSESSION, which Qt turns into commitDataRequest and aboutToQuit; what
// is left are the console's events, which come only when tovi runs with a
// console (a console build, or one attached to for its diagnostic lines).

namespace {

QCoreApplication *application = nullptr;
std::function<void()> *quitHandler = nullptr;

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        QMetaObject::invokeMethod(application, *quitHandler, Qt::QueuedConnection);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Windows ends the process as soon as this returns: wait here for
        // the window's thread, which ends the process itself once the
        // journal is closed (Windows gives up waiting after a few seconds).
        QMetaObject::invokeMethod(application, *quitHandler, Qt::QueuedConnection);
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void watchQuitSignals(QCoreApplication &app, std::function<void()> onQuit)
{
    application = &app;
    quitHandler = new std::function<void()>(std::move(onQuit)); // for the whole run
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void keepRunningPastFileSizeLimit()
{
    // Nothing to do: Windows sends no signal at a size limit, the write fails.
}

SessionEndNote::SessionEndNote(QWidget &window, const QString &reason) : window_(window)
{
    const auto hwnd = reinterpret_cast<HWND>(window_.winId());
    shown_ = ::ShutdownBlockReasonCreate(hwnd, reinterpret_cast<LPCWSTR>(reason.utf16())) != 0;
}

SessionEndNote::~SessionEndNote()
{
    if (shown_)
        ::ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(window_.winId()));
}

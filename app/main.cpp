#include <QApplication>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fonts.h"
#include "screenfit.h"
#include "soundplayer.h"
#include "tovi.h"

namespace {

int signalPipe[2] = {-1, -1};

// Only a write into the pipe here; the window's thread does the rest.
void onEndSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1); // never blocks: the pipe is non-blocking
    errno = saved;
}

} // namespace

int main(int argc, char *argv[])
{
    // A file size limit makes an oversized write fail (EFBIG), so that a save
    // is undone and reported, instead of ending the program half-written.
    std::signal(SIGXFSZ, SIG_IGN);
    QGuiApplication::setFallbackSessionManagementEnabled(false);
    QApplication app(argc, argv);
    registerFontSubstitutes();
    ListenUi window;
    // On a screen smaller than the form the window fits the screen and its
    // controls scroll; on a larger one the window is the form as it is.
    keepOnScreen(window);
    window.show();

    // This window's journal first, and the signals, so that answers offered
    // from an earlier window are safe on disk before their old journal goes.
    const QString journals = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    window.startJournal(journals);

    // SIGTERM, SIGHUP, SIGINT (a logout, a closed terminal, Ctrl-C): the
    // journal already holds every answer; end cleanly, and the next start
    // offers what was not saved.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&window] {
            char bytes[64];
            [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], bytes, sizeof bytes);
            window.endAtSignal();
            QCoreApplication::quit();
        });
        struct sigaction sa {};
        sa.sa_handler = onEndSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (const int sig : {SIGTERM, SIGHUP, SIGINT})
            sigaction(sig, &sa, nullptr);
    }
    // The window asks at a logout itself; Qt must not close it afterwards.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager &manager) { window.commitData(manager); });

    // Answers left unsaved by a window that did not end cleanly.
    window.offerRecovery(journals);

    AudioSession audio; // PortAudio starts in the background, after the window
    const int status = app.exec();
    window.closeJournal();
    return status;
}

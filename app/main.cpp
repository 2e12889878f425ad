#include <QApplication>
#include <QEvent>
#include <QStandardPaths>
#include <QTimer>
#include <functional>

#include "audioprocess.h"
#include "fileio.h"
#include "fonts.h"
#include "qttexts.h"
#include "quitsignals.h"
#include "screenfit.h"
#include "startuptrace.h"
#include "tovi.h"

namespace {

// Runs `run` once, as soon as the window's first frame is on the screen (its
// first paint is over and flushed: the loop takes the call after it), or
// after kLatestMs when no frame comes (a window started minimised).
class AfterFirstFrame : public QObject
{
public:
    static constexpr int kLatestMs = 1000;

    AfterFirstFrame(QWidget &window, std::function<void()> run)
        : run_(std::move(run))
    {
        window.installEventFilter(this);
        QTimer::singleShot(kLatestMs, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { fire(); });
        }
        return false;
    }

private:
    void fire()
    {
        if (!run_)
            return;
        const std::function<void()> run = std::move(run_);
        run_ = nullptr;
        run();
    }

    std::function<void()> run_;
};

} // namespace

int main(int argc, char *argv[])
{
    StartupTrace trace;
    trace.mark("libraries loaded, main() entered");
    keepRunningPastFileSizeLimit();
    fileio::matchCLocaleToQt();
    QGuiApplication::setFallbackSessionManagementEnabled(false);
    // Nothing in the window is drawn with OpenGL. Without this, the first
    // show loads the OpenGL drivers (Mesa's on Linux: some 40 ms and 50 MB).
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    trace.mark("QApplication");
    useChineseQtTexts(app);
    trace.mark("Qt's Chinese texts");
    registerFontSubstitutes();
    trace.mark("font stand-ins");
    ListenUi window;
    trace.mark("window built");
    // On a screen smaller than the form the window fits the screen and its
    // controls scroll; on a larger one the window is the form as it is.
    keepOnScreen(window);
    trace.mark("fitted to the screen");
    // The audio helper starts once the window is on the screen, so that its
    // start (a process, the audio library's probing) never delays the
    // window; the library is ready long before a first sound can be asked
    // for (a table is loaded first), and that sound would start it anyway.
    AudioSession audio(AudioSession::WhenAsked);
    AfterFirstFrame launchAudio(window, [] { AudioProcess::instance().launch(); });
    window.show();
    trace.mark("shown");

    // This window's journal first, and the signals, so that answers offered
    // from an earlier window are safe on disk before their old journal goes.
    const QString journals = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    window.startJournal(journals);
    trace.mark("journal opened");

    // SIGTERM, SIGHUP, SIGINT (a logout, a closed terminal, Ctrl-C): the
    // journal already holds every answer; end cleanly, and the next start
    // offers what was not saved.
    watchQuitSignals(app, [&window] {
        window.endAtSignal();
        QCoreApplication::quit();
    });
    // The window asks at a logout itself; Qt must not close it afterwards.
    // (On Windows this is WM_QUERYENDSESSION, and WM_ENDSESSION follows.)
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager &manager) {
        const SessionEndNote note(window, QCoreApplication::translate(
                                              "tovi", "反應紀錄有尚未存檔的資料：請回到 tovi 決定是否存檔。"));
        window.commitData(manager);
    });

    // Answers left unsaved by a window that did not end cleanly.
    window.offerRecovery(journals);
    trace.mark("recovery checked");
    // A signal while its boxes were open: the loop below would not end, as
    // it starts afresh; the journals keep what is unsaved.
    if (window.endingAtSignal()) {
        window.closeJournal();
        return 0;
    }

    // As the loop ends, and also at the end of a Windows session, after
    // which Windows ends the process without returning from the loop.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] { window.closeJournal(); });

    trace.mark("event loop next");
    return app.exec();
}

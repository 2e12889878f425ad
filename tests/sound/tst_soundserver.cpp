// The audio server itself failing: one that stops answering never holds the
// window for more than the player's bound, and the failure names it; one that
// goes away and comes back, or answers again, is found by the next sound, and
// that sound is heard whole. On PulseAudio and on PipeWire, whose restart
// leaves PortAudio's ALSA thread spinning in the player's process.

#include "audiorecorder.h"
#include "modal.h"
#include "playsound.h"
#include "soundfiles.h"
#include "audioprocess.h"
#include "soundplayer.h"
#include "soundtestcheck.h"
#include "stdoutcapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <memory>
#include <sndfile.h>

namespace {

// What keeps playSound from starting `path` without a box (a failure box is
// answered rather than left open), empty when it starts.
QString playFault(const QString &path)
{
    bool started = false;
    StdoutCapture capture;
    const ModalRun run = runWithModals([&] { started = playSound(path); }, {});
    if (!run.fault.isEmpty())
        return run.seen.isEmpty() ? run.fault : run.fault + QStringLiteral(": ") + run.seen[0].informativeText;
    return started ? QString() : QStringLiteral("playSound returned false");
}

} // namespace

class tst_SoundServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void frozenServer_data();
    void frozenServer();
    void serverComesBack();
    void nextSoundAfterRestart_data();
    void nextSoundAfterRestart();

private:
    QString tone(int rate, int channels, double seconds = 0.2, double silenceBefore = 0);
    pid_t serverPid() const;
    int server(const QString &command) const;

    QTemporaryDir dir_;
    QString serverDir_;
    std::unique_ptr<AudioSession> audio_;
};

void tst_SoundServer::initTestCase()
{
    QVERIFY(dir_.isValid());
    serverDir_ = qEnvironmentVariable("TOVI_TEST_AUDIO_DIR");
    QVERIFY2(!serverDir_.isEmpty(), "run through ctest: the test needs its audio server");
    audio_ = std::make_unique<AudioSession>();
}

void tst_SoundServer::cleanupTestCase()
{
    if (const pid_t pid = serverPid())
        kill(pid, SIGCONT);
    audio_.reset();
    const QString fault = helperFault();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// Each row is a window whose server goes wrong once: a fresh helper, and no
// restarts counted from the rows before, which would soon reach the limit of
// restarts in a short time.
void tst_SoundServer::init()
{
    AudioProcess::instance().shutdown();
}

// `seconds` of 440 Hz after `silenceBefore` seconds of silence.
QString tst_SoundServer::tone(int rate, int channels, double seconds, double silenceBefore)
{
    const QString path =
        dir_.filePath(QStringLiteral("tone_%1_%2_%3_%4.wav").arg(rate).arg(channels).arg(seconds).arg(silenceBefore));
    const long silent = long(silenceBefore * rate);
    const QString error = writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels,
                                     silent + long(seconds * rate), afterSilence(silent, sine(rate, 440, 0.5)));
    return error.isEmpty() ? path : QString();
}

namespace {
bool onPipeWire()
{
    return qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR");
}
} // namespace

// The server's main process: PulseAudio's daemon, or PipeWire's own (not its
// pulse server or session manager).
pid_t tst_SoundServer::serverPid() const
{
    QFile f(serverDir_ + (onPipeWire() ? QStringLiteral("/pipewire.pid") : QStringLiteral("/pid")));
    return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
}

int tst_SoundServer::server(const QString &command) const
{
    const QString script = onPipeWire() ? QStringLiteral(TOVI_PIPEWIRE_SERVER_SCRIPT) : QStringLiteral(TOVI_PULSE_SERVER_SCRIPT);
    return QProcess::execute(QStringLiteral("bash"), {script, command, serverDir_});
}

void tst_SoundServer::frozenServer_data()
{
    QTest::addColumn<int>("frozenMs");
    // Just frozen, the running stream still looks alive and the device may
    // take the first buffer; frozen for a second, the stream is seen
    // standing still.
    QTest::newRow("frozen at the click") << 0;
    QTest::newRow("frozen 1 s before") << 1000;
}

void tst_SoundServer::frozenServer()
{
    QFETCH(int, frozenMs);
    const QString running = tone(44100, 1), other = tone(22050, 2);
    QVERIFY(!running.isEmpty() && !other.isEmpty());
    {
        const QString fault = playFault(running);
        QVERIFY2(fault.isEmpty(), qPrintable("no sound before the server froze: " + fault));
    }
    const pid_t pid = serverPid();
    QVERIFY(pid > 0);
    QCOMPARE(kill(pid, SIGSTOP), 0);
    QThread::msleep(frozenMs);

    // A sound on the running stream, and one that needs a new stream: each
    // fails within the bound (generous here: a hang check, not a speed target).
    for (const QString &path : {running, other}) {
        QElapsedTimer clock;
        clock.start();
        {
            const QString fault = failureReportFault(path, QStringLiteral("音訊伺服器沒有回應"));
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        QVERIFY2(clock.elapsed() < SoundPlayer::kWaitMs + 3000, qPrintable(QString::number(clock.elapsed())));
    }

    // Answering again, the server takes the next sound, once the player's
    // thread is back from the call that was stuck.
    QCOMPARE(kill(pid, SIGCONT), 0);
    QThread::msleep(SoundPlayer::kWaitMs);
    {
        const QString fault = playFault(other);
        QVERIFY2(fault.isEmpty(), qPrintable("no sound after the server answered again: " + fault));
    }
}

void tst_SoundServer::serverComesBack()
{
    const QString path = tone(48000, 1);
    QVERIFY(!path.isEmpty());
    {
        const QString fault = playFault(path);
        QVERIFY2(fault.isEmpty(), qPrintable("no sound before the server went away: " + fault));
    }
    QCOMPARE(server(QStringLiteral("stop")), 0);
    {
        const QString fault = failureReportFault(path);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QCOMPARE(server(QStringLiteral("start")), 0);
    {
        const QString fault = playFault(path);
        QVERIFY2(fault.isEmpty(), qPrintable("the server that came back was not found: " + fault));
    }
    // Found by starting the audio library afresh, in the player's process
    // or in a new one.
    const AudioProcess::Stats stats = AudioProcess::instance().stats();
    QVERIFY(stats.reinitialisations + stats.helpersReplaced >= 1);
}

void tst_SoundServer::nextSoundAfterRestart_data()
{
    QTest::addColumn<bool>("killed");       // SIGKILL, else stopped by its script
    QTest::addColumn<bool>("whilePlaying"); // it goes while a sound plays, else between sounds
    QTest::addColumn<int>("awayMs");        // how long it stays away
    // The window's loop runs meanwhile, as while the examiner waits; else
    // the failure is found only at the next click.
    QTest::addColumn<bool>("windowIdle");

    QTest::newRow("killed while a sound plays") << true << true << 0 << false;
    // Long enough for the player to find the old stream broken meanwhile.
    QTest::newRow("killed between sounds") << true << false << 1500 << false;
    QTest::newRow("killed between sounds, window idle") << true << false << 1500 << true;
    QTest::newRow("killed right before the next sound") << true << false << 0 << false;
    QTest::newRow("stopped between sounds") << false << false << 1500 << true;
}

// The first sound after the server is back plays whole, however the old
// stream ended.
void tst_SoundServer::nextSoundAfterRestart()
{
    QFETCH(bool, killed);
    QFETCH(bool, whilePlaying);
    QFETCH(int, awayMs);
    QFETCH(bool, windowIdle);
    // The next sound opens with silence: a recording started with the server
    // once began some 60 ms after its sink first ran, inside the sound.
    const double seconds = 0.2;
    const QString next = tone(48000, 1, seconds, 0.15), longer = tone(48000, 1, 2.0);
    QVERIFY(!next.isEmpty() && !longer.isEmpty());
    {
        const QString fault = playFault(whilePlaying ? longer : next);
        QVERIFY2(fault.isEmpty(), qPrintable("no sound before the server went away: " + fault));
    }
    QThread::msleep(whilePlaying ? 300 : 500);
    if (killed) {
        const pid_t pid = serverPid();
        QVERIFY(pid > 0);
        QCOMPARE(kill(pid, SIGKILL), 0);
    } else {
        QCOMPARE(server(QStringLiteral("stop")), 0);
    }
    if (windowIdle)
        QTest::qWait(awayMs);
    else
        QThread::msleep(awayMs);
    QCOMPARE(server(QStringLiteral("start")), 0);

    // The sound starts as soon as the recording runs, as an examiner's next
    // click would.
    AudioRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    {
        const QString fault = playFault(next);
        QVERIFY2(fault.isEmpty(), qPrintable("no sound after the server came back: " + fault));
    }
    // A hang check, not a speed target: the sound has long been played by then.
    QElapsedTimer clock;
    clock.start();
    while (AudioProcess::instance().isActive() && clock.elapsed() < 15000)
        QThread::msleep(20);
    QThread::msleep(300);
    const AudioRecording rec = recorder.stop();
    const qint64 first = rec.firstAbove(1000), last = rec.lastAbove(1000);
    QVERIFY2(first >= 0, "the sound after the restart was not heard at all");
    QVERIFY2(first > 0, "the recording began inside the sound");
    const double heard = rec.seconds(last) - rec.seconds(first);
    QVERIFY2(heardWhole(heard, seconds), qPrintable(QStringLiteral("heard %1 s of %2 s").arg(heard).arg(seconds)));
}

QTEST_MAIN(tst_SoundServer)
#include "tst_soundserver.moc"

// The window's side of the player process, against a stand-in that goes
// wrong on purpose: a helper that hangs, floods its error output, answers
// nonsense, reports a stuck player or keeps crashing never holds the window
// past the bound, is replaced, and the next sound plays on the new one;
// what the helpers write to the error output stays a few lines.

#include "audioprocess.h"
#include "soundplayer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <unistd.h>

namespace {

// Standard error (file descriptor 2) into a file while it lives.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path)
        : path_(path)
    {
        std::fflush(stderr);
        saved_ = dup(2);
        if (FILE *f = std::fopen(qPrintable(path), "w")) {
            dup2(fileno(f), 2);
            std::fclose(f);
        }
    }
    ~StderrCapture() { restore(); }
    QByteArray text()
    {
        restore();
        QFile f(path_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    QString path_;
    int saved_ = -1;
};

} // namespace

class tst_AudioProcess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void helperGoesWrong_data();
    void helperGoesWrong();
    void missingProgram();

private:
    QTemporaryDir dir_;
};

void tst_AudioProcess::init()
{
    QVERIFY(dir_.isValid());
    QFile::remove(dir_.filePath(QStringLiteral("count")));
    qputenv("TOVI_AUDIO_PROGRAM", TOVI_FAKE_AUDIO_PROGRAM);
    qputenv("TOVI_FAKE_AUDIO_COUNT", dir_.filePath(QStringLiteral("count")).toLocal8Bit());
}

void tst_AudioProcess::cleanup()
{
    AudioProcess::instance().shutdown();
}

void tst_AudioProcess::helperGoesWrong_data()
{
    QTest::addColumn<QString>("helpers");  // what each helper started in turn does
    QTest::addColumn<int>("idleMs");       // the window's loop runs this long before the click
    QTest::addColumn<QString>("firstSays"); // the first click's failure, empty when it plays
    QTest::addColumn<bool>("thenPlays");   // the click after it plays
    QTest::addColumn<int>("replaced");     // helpers the window ended

    const QString late = SoundPlayer::notAnswering();
    QTest::newRow("answers") << "ok" << 0 << "" << true << 0;
    QTest::newRow("hangs") << "hangs ok" << 0 << late << true << 1;
    QTest::newRow("player did not answer") << "refuses ok" << 0 << late << true << 1;
    // Found at the click and tried again on the next helper at once.
    QTest::newRow("floods at the click") << "floods ok" << 0 << "" << true << 1;
    QTest::newRow("answers nonsense") << "garbage ok" << 0 << "" << true << 1;
    // Found while the window waits for the examiner.
    QTest::newRow("stuck before the click") << "stuck ok" << 300 << "" << true << 1;
    QTest::newRow("crashes, then runs") << "crashes ok" << 300 << "" << true << 0;
    QTest::newRow("crashes every time") << "crashes" << 300 << "10 秒內停止了 3 次" << false << 0;
}

void tst_AudioProcess::helperGoesWrong()
{
    QFETCH(QString, helpers);
    QFETCH(int, idleMs);
    QFETCH(QString, firstSays);
    QFETCH(bool, thenPlays);
    QFETCH(int, replaced);
    qputenv("TOVI_FAKE_AUDIO", helpers.toLatin1());
    AudioProcess &audio = AudioProcess::instance();

    const AudioProcess::Stats before = audio.stats();
    StderrCapture capture(dir_.filePath(QStringLiteral("stderr")));
    audio.launch();
    QTest::qWait(idleMs);
    QElapsedTimer clock;
    clock.start();
    QString error;
    const bool played = audio.play(dir_.filePath(QStringLiteral("a.wav")), &error);
    const qint64 tookMs = clock.elapsed();
    QString nextError;
    const bool nextPlayed = audio.play(dir_.filePath(QStringLiteral("b.wav")), &nextError);
    const AudioProcess::Stats stats = audio.stats();
    audio.shutdown();
    const QByteArray errorOutput = capture.text();

    if (firstSays.isEmpty()) {
        QVERIFY2(played, qPrintable(error));
    } else {
        QVERIFY(!played);
        QVERIFY2(error.contains(firstSays), qPrintable(error));
    }
    QCOMPARE(nextPlayed, thenPlays);
    if (!thenPlays)
        QVERIFY2(nextError.contains(firstSays), qPrintable(nextError));
    QCOMPARE(int(stats.helpersReplaced - before.helpersReplaced), replaced);
    // A hang check, not a speed target: within the bound a helper has to answer.
    QVERIFY2(tookMs < AudioProcess::kSilentMs + 3000, qPrintable(QString::number(tookMs)));
    // A flood is cut to a few lines and a count of the rest.
    const int lines = errorOutput.count('\n');
    QVERIFY2(lines <= AudioProcess::kForwardedLines + 1, errorOutput.left(2000).constData());
    if (helpers.startsWith(QLatin1String("floods")))
        QVERIFY2(errorOutput.contains("more lines not shown"), errorOutput.constData());
}

void tst_AudioProcess::missingProgram()
{
    const QString missing = dir_.filePath(QStringLiteral("no-such-helper"));
    qputenv("TOVI_AUDIO_PROGRAM", missing.toLocal8Bit());
    QString error;
    QVERIFY(!AudioProcess::instance().play(dir_.filePath(QStringLiteral("a.wav")), &error));
    QVERIFY2(error.contains(QStringLiteral("無法啟動播放程式")) && error.contains(missing), qPrintable(error));
}

QTEST_MAIN(tst_AudioProcess)
#include "tst_audioprocess.moc"

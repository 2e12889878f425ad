// The window's side of the player process, against a stand-in that goes
// wrong on purpose: a helper that hangs, floods its error output, answers
// nonsense, reports a stuck player or keeps crashing never holds the window
// past the bound, is replaced, and the next sound plays on the new one;
// what the helpers write to the error output stays a few lines.

#include "audioprocess.h"
#include "soundplayer.h"

#include <QElapsedTimer>
#include <QProcess>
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
    void initTestCase();
    void init();
    void cleanup();
    void messagesAcrossReads();
    void brokenFrames_data();
    void brokenFrames();
    void helperGoesWrong_data();
    void helperGoesWrong();
    void sessionStart_data();
    void sessionStart();
    void overlongPath();
    void missingProgram();
    void realHelper();

private:
    QTemporaryDir dir_;
    QByteArray realProgram_;
};

void tst_AudioProcess::initTestCase()
{
    realProgram_ = qgetenv("TOVI_AUDIO_PROGRAM");
    QVERIFY2(!realProgram_.isEmpty(), "run through ctest: the test needs tovi-audio");
}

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

// A pipe hands over bytes as they come: two messages cut at every byte
// arrive whole and in order.
void tst_AudioProcess::messagesAcrossReads()
{
    AudioMessage play;
    play.kind = AudioMessage::Play;
    play.text = QStringLiteral("C:\\測驗\\stiw\\a\n.wav");
    AudioMessage result;
    result.kind = AudioMessage::Result;
    result.text = QStringLiteral("輸出裝置不能播放這個格式");
    result.state.active = result.state.reached = true;
    result.state.latency = 0.0234;
    result.state.underflows = 0x0a1a0d00ffULL; // bytes a text-mode pipe would change
    const QByteArray bytes = encodeAudioMessage(play) + encodeAudioMessage(result);
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        AudioMessageReader reader;
        QList<AudioMessage> got;
        for (const QByteArray &part : {bytes.left(cut), bytes.mid(cut)}) {
            reader.append(part);
            while (const std::optional<AudioMessage> m = reader.next())
                got << *m;
        }
        QVERIFY2(!reader.failed() && got.size() == 2, qPrintable(QString::number(cut)));
        QCOMPARE(got[0].kind, AudioMessage::Play);
        QCOMPARE(got[0].text, play.text);
        QCOMPARE(got[1].kind, AudioMessage::Result);
        QCOMPARE(got[1].text, result.text);
        QVERIFY(got[1].state == result.state);
    }
}

void tst_AudioProcess::brokenFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    AudioMessage stop;
    stop.kind = AudioMessage::Stop;
    const QByteArray good = encodeAudioMessage(stop);
    QByteArray unknownKind = good;
    unknownKind[4] = char(99);
    QByteArray longer = good;
    longer[0] = char(good[0] + 1);
    longer.append('x');
    QTest::newRow("longer than any message") << QByteArray("\xff\xff\xff\x7f", 4);
    QTest::newRow("unknown kind") << unknownKind;
    QTest::newRow("body with bytes left over") << longer;
    QTest::newRow("body cut short inside") << QByteArray("\x02\0\0\0\x02\x01", 6);
}

// What cannot be one of our messages marks the reader failed (the other end
// is then replaced), never a message made up of it.
void tst_AudioProcess::brokenFrames()
{
    QFETCH(QByteArray, bytes);
    AudioMessageReader reader;
    reader.append(bytes);
    QVERIFY(!reader.next());
    QVERIFY(reader.failed());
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
    // A server that did not take the sound: the helper is kept, its player
    // was not stuck.
    QTest::newRow("server did not take it") << "refuses" << 0 << late << false << 0;
    // Found at the click and tried again on the next helper at once.
    QTest::newRow("floods at the click") << "floods ok" << 0 << "" << true << 1;
    QTest::newRow("answers nonsense") << "garbage ok" << 0 << "" << true << 1;
    // Found while the window waits for the examiner.
    QTest::newRow("stuck before the click") << "stuck ok" << 300 << "" << true << 1;
    QTest::newRow("crashes, then runs") << "crashes ok" << 300 << "" << true << 0;
    QTest::newRow("crashes every time") << "crashes" << 300 << "10 秒內停止了 3 次" << false << 0;
    // Says it is there, never answers: given up at the request's limit.
    QTest::newRow("busy for ever") << "busy ok" << 0 << "秒內沒有讀完音檔" << true << 1;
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
    const int boundMs = helpers.startsWith(QLatin1String("busy")) ? AudioProcess::kRequestLimitMs : AudioProcess::kSilentMs;
    QVERIFY2(tookMs < boundMs + 3000, qPrintable(QString::number(tookMs)));
    // A flood is cut to a few lines and a count of the rest.
    const int lines = errorOutput.count('\n');
    QVERIFY2(lines <= AudioProcess::kForwardedLines + 1, errorOutput.left(2000).constData());
    if (helpers.startsWith(QLatin1String("floods")))
        QVERIFY2(errorOutput.contains("more lines not shown"), errorOutput.constData());
}

void tst_AudioProcess::sessionStart_data()
{
    QTest::addColumn<int>("start");   // AudioSession::Start
    QTest::addColumn<int>("atOnce");  // helpers running once the session exists
    QTest::newRow("now") << int(AudioSession::Now) << 1;
    // The window starts it after its first frame; a sound asked for before
    // that starts it and plays.
    QTest::newRow("when asked") << int(AudioSession::WhenAsked) << 0;
}

// The session ends its helper however it started, and starts one only once.
void tst_AudioProcess::sessionStart()
{
    QFETCH(int, start);
    QFETCH(int, atOnce);
    qputenv("TOVI_FAKE_AUDIO", "ok");
    AudioProcess &audio = AudioProcess::instance();
    const AudioProcess::Stats before = audio.stats();
    {
        const AudioSession session{AudioSession::Start(start)};
        QCOMPARE(int(audio.stats().helpersStarted - before.helpersStarted), atOnce);
        QString error;
        QVERIFY2(audio.play(dir_.filePath(QStringLiteral("a.wav")), &error), qPrintable(error));
        audio.launch(); // the window's launch after a sound already started it
        QCOMPARE(audio.stats().helpersStarted - before.helpersStarted, std::uint64_t(1));
    }
    const AudioProcess::Stats after = audio.stats();
    QCOMPARE(after.helpersFailed, before.helpersFailed);
    QString error;
    // Ended with the session: the next sound needs a new helper.
    QVERIFY2(audio.play(dir_.filePath(QStringLiteral("a.wav")), &error), qPrintable(error));
    QCOMPARE(audio.stats().helpersStarted - after.helpersStarted, std::uint64_t(1));
}

// A name far longer than any file system takes is refused by the window:
// sent, it would look to the helper like a broken pipe and end it.
void tst_AudioProcess::overlongPath()
{
    qputenv("TOVI_FAKE_AUDIO", "ok");
    AudioProcess &audio = AudioProcess::instance();
    const AudioProcess::Stats before = audio.stats();
    QString error;
    QVERIFY(!audio.play(dir_.filePath(QString(40000, QLatin1Char('x'))), &error));
    QVERIFY2(error.contains(QStringLiteral("路徑太長")), qPrintable(error));
    QVERIFY2(audio.play(dir_.filePath(QStringLiteral("a.wav")), &error), qPrintable(error));
    QCOMPARE(audio.stats().helpersFailed, before.helpersFailed);
}

void tst_AudioProcess::missingProgram()
{
    const QString missing = dir_.filePath(QStringLiteral("no-such-helper"));
    qputenv("TOVI_AUDIO_PROGRAM", missing.toLocal8Bit());
    QString error;
    QVERIFY(!AudioProcess::instance().play(dir_.filePath(QStringLiteral("a.wav")), &error));
    QVERIFY2(error.contains(QStringLiteral("無法啟動播放程式")) && error.contains(missing), qPrintable(error));
}

// tovi-audio itself: it answers in frames, names a file it cannot read as the
// window would, and ends once the window's end of its input closes (a window
// that was killed), without a sound server.
void tst_AudioProcess::realHelper()
{
    QProcess helper;
    helper.start(QString::fromLocal8Bit(realProgram_), QStringList());
    QVERIFY2(helper.waitForStarted(5000), qPrintable(helper.errorString()));
    AudioMessage play;
    play.kind = AudioMessage::Play;
    play.text = dir_.filePath(QStringLiteral("missing.wav"));
    AudioMessage stop;
    stop.kind = AudioMessage::Stop;
    helper.write(encodeAudioMessage(play) + encodeAudioMessage(stop));

    AudioMessageReader reader;
    QList<AudioMessage> results;
    QElapsedTimer clock;
    clock.start();
    while (results.size() < 2 && !reader.failed() && clock.elapsed() < 10000) {
        helper.waitForReadyRead(100);
        reader.append(helper.readAllStandardOutput());
        while (const std::optional<AudioMessage> m = reader.next())
            if (m->kind == AudioMessage::Result)
                results << *m;
    }
    QVERIFY(!reader.failed());
    QCOMPARE(results.size(), 2);
    QVERIFY(!results[0].ok);
    QVERIFY2(results[0].text.contains(QStringLiteral("檔案不存在")), qPrintable(results[0].text));
    QVERIFY(results[1].ok);

    helper.closeWriteChannel();
    QVERIFY2(helper.waitForFinished(10000), "tovi-audio did not end with its input");
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QVERIFY2(helper.exitCode() == 0, helper.readAllStandardError().left(4000).constData());
}

QTEST_MAIN(tst_AudioProcess)
#include "tst_audioprocess.moc"

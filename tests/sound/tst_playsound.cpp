// playSound on a real audio output (the private test server's null sink,
// recorded from its monitor): each format plays whole, at its own rate, level
// and channels, without blocking; a new start silences the old sound; every
// failure is reported and leaves a playing sound alone when the file is bad.

#include "audiorecorder.h"
#include "decodedsound.h"
#include "modal.h"
#include "playsound.h"
#include "soundtestcheck.h"
#include "soundfiles.h"
#include "audioprocess.h"
#include "stdoutcapture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>
#include <memory>
#include <sndfile.h>

namespace {

const int kThreshold = 1500; // above the resampler's ripple, far below the tones

void waitMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QThread::msleep(2);
}

} // namespace

class tst_PlaySound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void playsEachFormatWhole_data();
    void playsEachFormatWhole();
    void playsWholeAtEveryRate_data();
    void playsWholeAtEveryRate();
    void newStartSilencesTheOldSound();
    void failures_data();
    void failures();
    void awkwardFiles_data();
    void awkwardFiles();

private:
    QTemporaryDir dir_;
    std::unique_ptr<AudioSession> audio_;
};

void tst_PlaySound::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run through ctest: the test needs its audio server");
    audio_ = std::make_unique<AudioSession>();
}

void tst_PlaySound::cleanup()
{
    AudioProcess::instance().stop();
}

void tst_PlaySound::cleanupTestCase()
{
    audio_.reset();
    const QString fault = helperFault();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_PlaySound::playsEachFormatWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");

    QTest::newRow("wav 16-bit mono 44.1 kHz") << "a.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 44100 << 1;
    QTest::newRow("wav 16-bit stereo 44.1 kHz") << "b.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 44100 << 2;
    QTest::newRow("wav 8-bit mono 8 kHz") << "c.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) << 8000 << 1;
    QTest::newRow("wav 8-bit stereo 48 kHz") << "d.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) << 48000 << 2;
    QTest::newRow("wav 24-bit stereo 48 kHz") << "e.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_24) << 48000 << 2;
    QTest::newRow("wav float mono 44.1 kHz") << "f.wav" << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 44100 << 1;
    QTest::newRow("wav float stereo 8 kHz") << "g.wav" << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 8000 << 2;
    QTest::newRow("flac 16-bit stereo 44.1 kHz") << "h.flac" << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 44100 << 2;
    QTest::newRow("aiff 24-bit mono 48 kHz") << "i.aiff" << (SF_FORMAT_AIFF | SF_FORMAT_PCM_24) << 48000 << 1;
}

void tst_PlaySound::playsEachFormatWhole()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);

    // Left 440 Hz at half scale, right 1000 Hz at quarter scale; 0.5 s.
    const double seconds = 0.5, f0 = 440, a0 = 0.5, f1 = 1000, a1 = 0.25;
    const QString path = dir_.filePath(name);
    QCOMPARE(writeSound(path, format, rate, channels, long(seconds * rate), twoSines(rate, f0, a0, f1, a1)), QString());

    AudioRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    QElapsedTimer call;
    call.start();
    QVERIFY(playSound(path));
    const qint64 returnedMs = call.elapsed();
    const bool activeOnReturn = AudioProcess::instance().isActive();
    waitMs(int(seconds * 1000) + 400);
    const AudioRecording rec = recorder.stop();

    // It returned while the sound was still playing: once the device had
    // taken its start (on a new PipeWire stream about 0.2 s), not at its end.
    QVERIFY2(returnedMs < seconds * 1000, qPrintable(QString::number(returnedMs)));
    QVERIFY(activeOnReturn);

    const qint64 first = rec.firstAbove(kThreshold);
    const qint64 last = rec.lastAbove(kThreshold);
    QVERIFY2(first >= 0, "nothing was heard");
    // The whole sound, its start and end included: the first and last peaks
    // lie within one period of the 440 Hz tone of the ends.
    const double heard = rec.seconds(last - first);
    QVERIFY2(heardWhole(heard, seconds), qPrintable(QStringLiteral("heard %1 s of %2 s").arg(heard).arg(seconds)));

    // Measured in 50 ms windows (whole periods of both tones, so neither leaks
    // into the other's measure), the median of them: a dropout on a busy
    // machine spoils only the window it falls in.
    const qint64 window = rec.rate / 20;
    auto median = [&](const std::function<double(qint64, qint64)> &measure) {
        std::vector<double> values;
        for (qint64 f = first + window; f + window <= last - window; f += window)
            values.push_back(measure(f, f + window));
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    auto tone = [&](int channel, double frequency) {
        return median([&](qint64 a, qint64 b) { return rec.toneAmplitude(channel, frequency, a, b); }) / 32767;
    };
    const double left440 = tone(0, f0), right440 = tone(1, f0), left1000 = tone(0, f1), right1000 = tone(1, f1);
    const QString levels = QStringLiteral("440 Hz L %1 R %2, 1000 Hz L %3 R %4")
                               .arg(left440)
                               .arg(right440)
                               .arg(left1000)
                               .arg(right1000);
    // At its own rate: the tone keeps its pitch.
    const double pitch = median([&](qint64 a, qint64 b) { return rec.zeroCrossingFrequency(0, a, b); });
    QVERIFY2(std::abs(pitch - f0) < f0 * 0.01, qPrintable(QStringLiteral("left at %1 Hz").arg(pitch)));
    // At its own level: half scale stays half scale (within 1 dB).
    QVERIFY2(std::abs(left440 - a0) < 0.06, qPrintable(levels));
    if (channels == 1) {
        // One channel, heard on both sides alike; no second tone.
        QVERIFY2(std::abs(right440 - a0) < 0.06, qPrintable(levels));
        QVERIFY2(left1000 < 0.01 && right1000 < 0.01, qPrintable(levels));
    } else {
        // Two channels, each its own.
        QVERIFY2(std::abs(right1000 - a1) < 0.03, qPrintable(levels));
        QVERIFY2(left1000 < 0.01 && right440 < 0.01, qPrintable(levels));
    }
}

void tst_PlaySound::playsWholeAtEveryRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("seconds");

    QTest::newRow("8 kHz mono 0.05 s") << 8000 << 1 << 0.05;
    QTest::newRow("8 kHz mono 0.3 s") << 8000 << 1 << 0.3;
    QTest::newRow("16 kHz stereo 0.1 s") << 16000 << 2 << 0.1;
    QTest::newRow("22.05 kHz mono 0.25 s") << 22050 << 1 << 0.25;
    QTest::newRow("44.1 kHz stereo 0.05 s") << 44100 << 2 << 0.05;
    QTest::newRow("48 kHz mono 1 s") << 48000 << 1 << 1.0;
    QTest::newRow("96 kHz stereo 0.1 s") << 96000 << 2 << 0.1;
    QTest::newRow("96 kHz mono 3 s") << 96000 << 1 << 3.0;
}

// Each sound twice: first on a stream opened for it, then on the stream kept
// running. Both times from its first to its last sample (within 5 ms), with
// no run of stream restarts.
void tst_PlaySound::playsWholeAtEveryRate()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(double, seconds);

    const QString path = dir_.filePath(QStringLiteral("whole_%1_%2_%3.wav").arg(rate).arg(channels).arg(seconds));
    QCOMPARE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, std::lround(seconds * rate),
                        sine(rate, 440, 0.5)),
             QString());
    AudioProcess::instance().stop(); // the first play opens a stream of its own
    for (const char *stream : {"new stream", "running stream"}) {
        AudioRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
        const AudioProcess::Stats before = AudioProcess::instance().stats();
        QVERIFY(playSound(path));
        waitMs(int(seconds * 1000) + 400);
        const AudioProcess::Stats after = AudioProcess::instance().stats();
        const AudioRecording rec = recorder.stop();
        const qint64 first = rec.firstAbove(kThreshold), last = rec.lastAbove(kThreshold);
        QVERIFY2(first >= 0, stream);
        const double heard = rec.seconds(last - first);
        QVERIFY2(std::abs(heard - seconds) <= 0.005,
                 qPrintable(QStringLiteral("%1: heard %2 s of %3 s").arg(QLatin1String(stream)).arg(heard).arg(seconds)));
        // A new stream may run dry a few times while it starts, inside its
        // lead-in of silence (up to 8 seen); a restart cascade is dozens. A
        // running stream never runs dry.
        QVERIFY2(after.underflows - before.underflows <= (std::strcmp(stream, "new stream") == 0 ? 20u : 0u),
                 qPrintable(QStringLiteral("%1: %2 underflows").arg(QLatin1String(stream)).arg(after.underflows - before.underflows)));
    }
}

void tst_PlaySound::newStartSilencesTheOldSound()
{
    const int rate = 44100;
    const QString first = dir_.filePath(QStringLiteral("long440.wav"));
    const QString second = dir_.filePath(QStringLiteral("short1000.wav"));
    QCOMPARE(writeTone(first, rate, 2.0), QString());
    QCOMPARE(writeTone(second, rate, 0.5, 1000), QString());

    AudioRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    QVERIFY(playSound(first));
    waitMs(300);
    QVERIFY(playSound(second));
    waitMs(900);
    const AudioRecording rec = recorder.stop();

    // 50 ms windows, holding whole periods of both tones so that neither leaks
    // into the other's measure: where the second sound begins, and what follows.
    const qint64 window = rec.rate / 20;
    qint64 secondStart = -1;
    double firstBefore = 0;
    for (qint64 f = 0; f + window <= rec.frames(); f += window) {
        if (rec.toneAmplitude(0, 1000, f, f + window) > 0.25 * 32767) {
            secondStart = f;
            break;
        }
        firstBefore = qMax(firstBefore, rec.toneAmplitude(0, 440, f, f + window));
    }
    QVERIFY2(secondStart >= 0, "the second sound was not heard");
    QVERIFY2(firstBefore > 0.4 * 32767, "the first sound was not heard before it");
    // A tenth of the first sound's level: far below it, far above what a dropout
    // of the second smears into 440 Hz on a busy machine.
    for (qint64 f = secondStart + window; f + window <= rec.frames(); f += window) {
        const double old = rec.toneAmplitude(0, 440, f, f + window);
        QVERIFY2(old < 0.05 * 32767, qPrintable(QStringLiteral("the first sound at %1 s after the second started: %2")
                                                    .arg(rec.seconds(f - secondStart))
                                                    .arg(old / 32767)));
    }
    // The windows above reach well past the end of the second sound: the first
    // does not come back after it either.
    QVERIFY2(rec.seconds(rec.frames() - rec.lastAbove(kThreshold)) > 0.2, "recorded too short");
}

void tst_PlaySound::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("readFailure"); // fails before the output is touched
    QTest::addColumn<QString>("reason");

    const BrokenSounds broken = writeBrokenSounds(dir_.path());
    const QString manyChannels = dir_.filePath(QStringLiteral("1000ch.wav"));
    QCOMPARE(writeSound(manyChannels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1000, 10, sine(44100, 440, 0.5)),
             QString());
    const QString absurdRate = dir_.filePath(QStringLiteral("2MHz.wav"));
    QCOMPARE(writeSound(absurdRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2000000, 1, 2000, sine(2000000, 440, 0.5)),
             QString());

    const QString notSound = QStringLiteral("不是能讀取的音檔");
    const QString refused = QStringLiteral("輸出裝置不能播放");
    QTest::newRow("missing file") << dir_.filePath(QStringLiteral("nothing.wav")) << true << QStringLiteral("檔案不存在");
    QTest::newRow("path ending in /") << dir_.path() + QLatin1Char('/') << true << QStringLiteral("不是一般檔案");
    QTest::newRow("text file named .wav") << broken.text << true << notSound;
    QTest::newRow("empty file") << broken.empty << true << notSound;
    QTest::newRow("truncated header") << broken.truncatedHeader << true << notSound;
    QTest::newRow("1000 channels") << manyChannels << false << refused;
    QTest::newRow("2 MHz rate") << absurdRate << false << refused;
}

void tst_PlaySound::failures()
{
    QFETCH(QString, path);
    QFETCH(bool, readFailure);
    QFETCH(QString, reason);

    if (!readFailure) {
        QVERIFY2(decodeSound(path).ok(), "the file itself must be readable");
        {
            const QString fault = failureReportFault(path, reason);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        return;
    }

    // A sound already playing goes on through a failure to read.
    const int rate = 44100;
    const double seconds = 0.8;
    const QString playing = dir_.filePath(QStringLiteral("playing.wav"));
    QCOMPARE(writeTone(playing, rate, seconds), QString());
    AudioRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    QVERIFY(playSound(playing));
    waitMs(150);
    {
        const QString fault = failureReportFault(path, reason);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    waitMs(int(seconds * 1000) + 200);
    const AudioRecording rec = recorder.stop();
    const qint64 first = rec.firstAbove(kThreshold), last = rec.lastAbove(kThreshold);
    QVERIFY2(first >= 0, "the playing sound was not heard");
    const double heard = rec.seconds(last - first);
    QVERIFY2(heardWhole(heard, seconds), qPrintable(QStringLiteral("heard %1 s of %2 s").arg(heard).arg(seconds)));
}

void tst_PlaySound::awkwardFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason"); // empty: it plays

    const HostileSounds h = writeHostileSounds(dir_.path(), 44100);
    QTest::newRow("piped mono FLAC") << h.pipedMonoFlac << QString();
    QTest::newRow("piped stereo FLAC") << h.pipedStereoFlac << QString();
    QTest::newRow("FLAC claiming 2^31 frames") << h.hugeClaimFlac << QString();
    QTest::newRow("MP3 without Xing frame") << h.mp3WithoutXing << QString();
    QTest::newRow("WAV shorter than its header") << h.cutWav << QString();
    QTest::newRow("FIFO") << h.fifo << QStringLiteral("不是一般檔案");
    QTest::newRow("folder") << h.folder << QStringLiteral("不是一般檔案");
    QTest::newRow("no frames") << h.noFrames << QStringLiteral("沒有任何樣本");
}

// Files that once crashed, hung or fooled the reader: through the window's
// call, each plays or gives the box with its reason, and nothing waits.
void tst_PlaySound::awkwardFiles()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QElapsedTimer clock;
    clock.start();
    if (reason.isEmpty()) {
        StdoutCapture capture;
        QVERIFY(playSound(path));
        QCOMPARE(capture.text(), QByteArray());
    } else {
        {
            const QString fault = failureReportFault(path, reason);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
    }
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_MAIN(tst_PlaySound)
#include "tst_playsound.moc"


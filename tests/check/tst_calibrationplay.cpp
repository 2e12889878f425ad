// tovi-check --calibrate --play on the test's own sound server, recorded:
// the noise until Enter, then the left ear's tone in the left channel only
// and the right ear's in the right channel only, each at the stimuli's level.

#include "audiorecorder.h"
#include "files.h"
#include "fixednames.h"
#include "soundfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <sndfile.h>

namespace {

// RMS of frames [from, to) of `channel`, dBFS (0 = full-scale square); -200 for silence.
double rmsDb(const AudioRecording &r, int channel, qint64 from, qint64 to)
{
    double sum = 0;
    for (qint64 f = from; f < to; ++f)
        sum += double(r.at(f, channel)) * r.at(f, channel);
    return sum > 0 ? 10 * std::log10(sum / double(to - from) / (32768.0 * 32768.0)) : -200;
}

} // namespace

class tst_CalibrationPlay : public QObject
{
    Q_OBJECT

private slots:
    void noiseThenEachEar_data();
    void noiseThenEachEar();
};

void tst_CalibrationPlay::noiseThenEachEar_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("closeInput"); // the end of the input instead of Enter
    QTest::newRow("mono stimuli, Enter") << 1 << false;
    QTest::newRow("stereo stimuli, end of input") << 2 << true;
}

void tst_CalibrationPlay::noiseThenEachEar()
{
    QFETCH(int, channels);
    QFETCH(bool, closeInput);
    QVERIFY2(!qEnvironmentVariable("TOVI_TEST_AUDIO_DIR").isEmpty(), "run through ctest: the test needs its audio server");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("stiw")));
    // Two levels, 6 dB apart: the mean in dB lies between them.
    const double amplitudes[3] = {0.1, 0.2, 0.1};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(writeSound(dir.filePath(QStringLiteral("stiw/s%1.wav").arg(i)), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100,
                            channels, 8820, sine(44100, 440, amplitudes[i])),
                 QString());
    QVERIFY(writeFile(dir.filePath(fixednames::kTable), "Qwavf,L_wavf,R_wavf\ns0.wav,s1.wav,s2.wav\n"));
    double target = 0;
    for (const double a : amplitudes)
        target += 20 * std::log10(a / std::sqrt(2.0)) / 3;

    AudioRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    QProcess check;
    check.setWorkingDirectory(dir.path());
    check.start(QStringLiteral(TOVI_CHECK_PROGRAM), {QStringLiteral("--calibrate"), QStringLiteral("--play")});
    QVERIFY(check.waitForStarted());
    // Enter once the noise has played for a while.
    QTest::qWait(2500);
    QCOMPARE(check.state(), QProcess::Running);
    if (closeInput) {
        check.closeWriteChannel();
    } else {
        check.write("\n");
        QVERIFY(check.waitForBytesWritten());
    }
    const bool ended = check.waitForFinished(30000);
    const AudioRecording r = recorder.stop();
    if (!ended)
        check.kill();
    QVERIFY2(ended, "tovi-check did not end after Enter");
    const QString out = QString::fromUtf8(check.readAllStandardOutput());
    QVERIFY2(check.exitCode() == 0, qPrintable(out + QString::fromUtf8(check.readAllStandardError())));
    QVERIFY(out.indexOf(QStringLiteral("左耳")) < out.indexOf(QStringLiteral("右耳")));

    // The server's resampling moves a level by a few hundredths of a dB; a
    // level aimed wrong moves it by more.
    constexpr double kLevelTolerance = 0.3;
    // 0.1 s windows: what plays in each.
    const qint64 window = r.rate / 10;
    qint64 firstLeft = -1, lastLeft = -1, firstRight = -1, lastRight = -1, firstSound = -1;
    int leftWindows = 0, rightWindows = 0;
    for (qint64 from = 0; from + window <= r.frames(); from += window) {
        const double l = rmsDb(r, 0, from, from + window), rr = rmsDb(r, 1, from, from + window);
        if (firstSound < 0 && (l > target - 20 || rr > target - 20))
            firstSound = from;
        const bool leftOnly = std::fabs(l - target) < kLevelTolerance && rr < target - 40;
        const bool rightOnly = std::fabs(rr - target) < kLevelTolerance && l < target - 40;
        if (leftOnly) {
            ++leftWindows;
            lastLeft = from;
            if (firstLeft < 0)
                firstLeft = from;
        }
        if (rightOnly) {
            ++rightWindows;
            lastRight = from;
            if (firstRight < 0)
                firstRight = from;
        }
    }
    const QString seen = QStringLiteral("target %1 dBFS; left-only windows %2 from %3 s, right-only %4 from %5 s")
                             .arg(target)
                             .arg(leftWindows)
                             .arg(r.seconds(firstLeft))
                             .arg(rightWindows)
                             .arg(r.seconds(firstRight));
    // Each tone is 3 s with fades; its level window by window within the tolerance.
    QVERIFY2(leftWindows >= 25 && rightWindows >= 25, qPrintable(seen));
    QVERIFY2(lastLeft < firstRight, qPrintable(seen));
    QVERIFY2(std::fabs(r.zeroCrossingFrequency(0, firstLeft, lastLeft) - 1000) < 10, qPrintable(seen));
    QVERIFY2(std::fabs(r.zeroCrossingFrequency(1, firstRight, lastRight) - 1000) < 10, qPrintable(seen));

    // The noise before them, in both channels at the level (its fades and
    // the moment of the switch left out).
    QVERIFY2(firstSound >= 0 && firstLeft - firstSound > r.rate * 2, qPrintable(seen));
    QString levels = seen;
    for (int c = 0; c < 2; ++c) {
        const double noise = rmsDb(r, c, firstSound + r.rate / 2, firstLeft - r.rate / 2);
        levels += QStringLiteral("; noise %1 dBFS in channel %2").arg(noise).arg(c);
        QVERIFY2(std::fabs(noise - target) < kLevelTolerance, qPrintable(levels));
    }
    // Enter fades the noise out rather than cutting it off with a click: its
    // last 10 to 20 ms in the right channel, silent under the left tone,
    // well below its level.
    qint64 noiseEnd = firstLeft;
    while (noiseEnd > firstSound && std::abs(r.at(noiseEnd, 1)) <= 10)
        --noiseEnd;
    const double fading = rmsDb(r, 1, noiseEnd - r.rate / 50, noiseEnd - r.rate / 100);
    levels += QStringLiteral("; noise ends at %1 s, %2 dBFS 10-20 ms before").arg(r.seconds(noiseEnd)).arg(fading);
    QVERIFY2(fading < target - 6, qPrintable(levels));
    levels += QStringLiteral("; tones %1, %2 dBFS")
                  .arg(rmsDb(r, 0, firstLeft, lastLeft + window))
                  .arg(rmsDb(r, 1, firstRight, lastRight + window));
    qInfo("%s", qPrintable(levels));
}

QTEST_GUILESS_MAIN(tst_CalibrationPlay)
#include "tst_calibrationplay.moc"

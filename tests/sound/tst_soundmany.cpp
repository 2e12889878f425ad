// 1000 starts in a row of short sounds, some cut off by the next start, some
// left to end by themselves: every start succeeds, and the sanitizer builds
// see no race, leak or bad access between the window's and the audio thread.

#include "audiorecorder.h"
#include "playsound.h"
#include "soundtestcheck.h"
#include "soundfiles.h"
#include "audioprocess.h"
#include "stdoutcapture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>
#include <sndfile.h>

class tst_SoundMany : public QObject
{
    Q_OBJECT

private slots:
    void thousandStarts();
};

void tst_SoundMany::thousandStarts()
{
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run through ctest: the test needs its audio server");
    QTemporaryDir dir;
    struct Short
    {
        const char *name;
        int format, rate, channels;
        double seconds;
    };
    const Short shorts[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0.02},
        {"b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 0.03},
        {"c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 0.005},
        {"d.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, 0.0001}, // four frames
    };
    QStringList paths;
    for (const Short &s : shorts) {
        paths << dir.filePath(QLatin1String(s.name));
        QCOMPARE(writeSound(paths.last(), s.format, s.rate, s.channels, long(s.seconds * s.rate), sine(s.rate, 440, 0.5)),
                 QString());
    }

    AudioSession audio;
    int failed = 0;
    {
        StdoutCapture capture;
        for (int i = 0; i < 1000; ++i) {
            if (!playSound(paths.at(i % paths.size())))
                ++failed;
            // Now and then let a sound run to its end, or nearly.
            if (i % 10 == 9)
                QThread::msleep(i % 20 == 9 ? 60 : 15);
        }
        QCOMPARE(capture.text(), QByteArray());
    }
    QCOMPARE(failed, 0);

    // The player still plays a sound whole afterwards.
    const QString last = dir.filePath(QStringLiteral("last.wav"));
    QCOMPARE(writeSound(last, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 11025, sine(44100, 440, 0.5)), QString());
    AudioRecorder recorder;
    QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    QVERIFY(playSound(last));
    QThread::msleep(600);
    const AudioRecording rec = recorder.stop();
    const qint64 first = rec.firstAbove(1500);
    QVERIFY2(first >= 0, "the last sound was not heard");
    const double heard = rec.seconds(rec.lastAbove(1500) - first);
    QVERIFY2(heardWhole(heard, 0.25), qPrintable(QString::number(heard)));
    AudioProcess::instance().shutdown(); // a report at its end counts too
    const QString fault = helperFault();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_MAIN(tst_SoundMany)
#include "tst_soundmany.moc"

// With no audio output at all (no sound card, no sound server) a readable
// file still fails to play: the line, the box and false, like any other failure.

#include "decodedsound.h"
#include "modal.h"
#include "playsound.h"
#include "soundtestcheck.h"
#include "soundfiles.h"
#include "audioprocess.h"
#include "stdoutcapture.h"

#include <QTemporaryDir>
#include <QTest>
#include <portaudio.h>
#include <sndfile.h>

class tst_SoundNoServer : public QObject
{
    Q_OBJECT

private slots:
    void noOutputDevice();
};

void tst_SoundNoServer::noOutputDevice()
{
    if (Pa_Initialize() == paNoError) {
        const bool hasDevice = Pa_GetDefaultOutputDevice() != paNoDevice;
        Pa_Terminate();
        if (hasDevice)
            QSKIP("this machine has an audio output of its own");
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QCOMPARE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 4410, sine(44100, 440, 0.5)), QString());
    QVERIFY(decodeSound(path).ok());

    AudioSession audio;
    {
        const QString fault = failureReportFault(path);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QVERIFY(!AudioProcess::instance().isActive());
    AudioProcess::instance().shutdown(); // a report at its end counts too
    const QString fault = helperFault();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_MAIN(tst_SoundNoServer)
#include "tst_soundnoserver.moc"

// From a click to the first sample, on the default output device, printed as
// a table: the same program built for Linux and for Windows (run under Wine),
// so that the two sound paths can be set side by side.
//   - start() for the first sound of a new stream, and for a sound on a
//     stream that already runs (the usual case: every Next after the first);
//   - the time to the audio callback that feeds the sound's first samples;
//   - the stream's output latency, which comes on top before it is heard.
// Run: bench_firstsample [runs]

#include "benchsupport.h"
#include "decodedsound.h"
#include "soundplayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <portaudio.h>
#include <vector>

namespace {

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

struct Timing
{
    std::vector<double> start, firstFed;
};

// One start(): how long it took and how long until the first samples went out.
bool timeOne(const QString &path, Timing &t)
{
    SoundPlayer &player = SoundPlayer::instance();
    DecodedSound sound = decodeSound(path);
    if (!sound.ok())
        return false;
    QString error;
    QElapsedTimer c;
    c.start();
    if (!player.start(std::move(sound), &error)) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(error));
        return false;
    }
    t.start.push_back(ms(c.nsecsElapsed()));
    while (!player.hasFedFirstBuffer() && c.elapsed() < SoundPlayer::kWaitMs)
        QThread::usleep(100);
    t.firstFed.push_back(ms(c.nsecsElapsed()));
    return true;
}

void row(const char *what, const Timing &t)
{
    std::printf("| %-34s | %9.2f | %9.2f | %9.2f |\n", what, median(t.start), median(t.firstFed),
                percentile(t.firstFed, 0.9));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    QTemporaryDir dir;
    const QString tone = QDir(dir.path()).filePath(QStringLiteral("tone.wav"));
    if (!dir.isValid() || !writeTone(tone, {44100, 1, 0.5, 8000, 440, 440})) {
        std::fprintf(stderr, "cannot write the test tone\n");
        return 1;
    }
    SoundPlayer &player = SoundPlayer::instance();
    player.initializeInBackground();

    Timing fresh, running;
    for (int i = 0; i < runs; ++i) {
        player.stop();
        if (!timeOne(tone, fresh))
            return 1;
        QThread::msleep(700); // the tone ends; the stream runs on in silence
        if (!timeOne(tone, running))
            return 1;
        QThread::msleep(700);
    }
    const double latency = player.outputLatency();
    // The host API of the device the player chose for the tone's format.
    const PaDeviceInfo *device = Pa_GetDeviceInfo(outputDeviceFor(44100, 1));
    const PaHostApiInfo *api = device ? Pa_GetHostApiInfo(device->hostApi) : nullptr;
    std::printf("First sample after a click (%d runs, ms; host API %s, output latency %.1f ms)\n", runs,
                api ? api->name : "?", latency * 1000);
    std::printf("| %-34s | %9s | %9s | %9s |\n", "sound", "start()", "first fed", "fed p90");
    std::printf("|------------------------------------|-----------|-----------|-----------|\n");
    row("first of a new stream", fresh);
    row("on a running stream", running);
    player.shutdown();
    return 0;
}

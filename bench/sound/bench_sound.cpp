// Sound playback figures, printed as tables:
//   - playSound's return time beside libsndfile's bare decode, for 1 s, 60 s
//     and 600 s stereo 44.1 kHz files;
//   - the time from the call to the first audio callback;
//   - the time to end a playing sound and start the next, also while a 3 s
//     or a 10-minute sound plays;
//   - the stream's output latency beside the device's defaults;
//   - peak memory while the 600 s file plays, beside the decoded samples;
//   - PortAudio's start-up, which the program keeps off the window's path.
// Plays into $PULSE_SERVER, or into a private PulseAudio server it starts;
// a recorder holds the sink's latency at 10 ms.
// Run: bench_sound [runs]

#include "decodedsound.h"
#include "playsound.h"
#include "soundplayer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <portaudio.h>
#include <sndfile.h>
#include <vector>

namespace {

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// `seconds` of 440 Hz, in stereo with 660 Hz on the right.
bool writeTone(const QString &path, int rate, int channels, int seconds)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<short> block(std::size_t(rate * channels));
    for (int i = 0; i < rate; ++i)
        for (int c = 0; c < channels; ++c)
            block[std::size_t(i * channels + c)] = short(8000 * std::sin(2 * M_PI * (c == 0 ? 440 : 660) * i / rate));
    bool ok = true;
    for (int s = 0; s < seconds && ok; ++s)
        ok = sf_writef_short(f, block.data(), rate) == rate;
    return sf_close(f) == 0 && ok;
}

long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

void resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir dir;
    QString serverDir;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        serverDir = dir.filePath(QStringLiteral("pulse"));
        if (QProcess::execute(QStringLiteral("bash"), {QStringLiteral(TOVI_PULSE_SERVER_SCRIPT), QStringLiteral("start"),
                                                       serverDir}) != 0) {
            std::fprintf(stderr, "cannot start the private PulseAudio server\n");
            return 1;
        }
        qputenv("PULSE_SERVER", ("unix:" + serverDir + "/socket").toLocal8Bit());
    }
    // A client that holds the sink's latency, as a hardware sink has one: a
    // null sink alone renders seconds ahead.
    QProcess holder;
    holder.setStandardOutputFile(QProcess::nullDevice());
    holder.setStandardErrorFile(QProcess::nullDevice());
    holder.start(QStringLiteral("parec"), {QStringLiteral("--device=@DEFAULT_MONITOR@"), QStringLiteral("--latency-msec=10")});
    holder.waitForStarted();

    // PortAudio's start-up.
    std::vector<double> init;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (Pa_Initialize() != paNoError)
            return 1;
        init.push_back(ms(t.nsecsElapsed()));
        Pa_Terminate();
    }
    const QString one = dir.filePath(QStringLiteral("1s.wav"));
    const QString sixty = dir.filePath(QStringLiteral("60s.wav"));
    const QString tenMinutes = dir.filePath(QStringLiteral("600s.wav"));
    if (!writeTone(one, 44100, 2, 1) || !writeTone(sixty, 44100, 2, 60) || !writeTone(tenMinutes, 44100, 2, 600)) {
        std::fprintf(stderr, "cannot write the sound files\n");
        return 1;
    }
    SoundPlayer &player = SoundPlayer::instance();
    QElapsedTimer t;
    t.start();
    player.initializeInBackground();
    const double backgroundCall = ms(t.nsecsElapsed());
    QThread::msleep(500); // the window would be showing meanwhile
    t.restart();
    playSound(one);
    const double firstAfterBackground = ms(t.nsecsElapsed());
    player.shutdown();
    t.restart();
    playSound(one); // initialises PortAudio on the spot
    const double firstLazy = ms(t.nsecsElapsed());
    player.stop();

    std::printf("PortAudio start-up (median of %d)\n", runs);
    std::printf("| %-52s | %9s |\n", "what", "ms");
    std::printf("|%s|%s|\n", std::string(54, '-').c_str(), std::string(11, '-').c_str());
    std::printf("| %-52s | %9.2f |\n", "Pa_Initialize", median(init));
    std::printf("| %-52s | %9.3f |\n", "initializeInBackground() on the calling thread", backgroundCall);
    std::printf("| %-52s | %9.2f |\n", "first playSound (1 s), PortAudio ready in background", firstAfterBackground);
    std::printf("| %-52s | %9.2f |\n", "first playSound (1 s), PortAudio initialised on it", firstLazy);

    // Peak memory while the 600 s file plays, above the idle size.
    playSound(one);
    QThread::msleep(100);
    player.stop();
    QThread::msleep(100);
    const long idleKb = statusKb("VmRSS:");
    resetPeakRss();
    playSound(tenMinutes);
    QThread::msleep(1000);
    const long peakKb = statusKb("VmHWM:");
    player.stop();
    const double decodedMb = 600.0 * 44100 * 2 * 2 / 1e6;

    std::printf("\nplaySound's return beside libsndfile's decode alone (median of %d, ms)\n", runs);
    std::printf("| %-6s | %10s | %10s | %10s | %-8s |\n", "file", "decode", "playSound", "target", "");
    std::printf("|--------|------------|------------|------------|----------|\n");
    for (const QString &path : {one, sixty, tenMinutes}) {
        std::vector<double> decode, play;
        const int n = path == tenMinutes ? std::min(runs, 3) : runs;
        for (int i = 0; i < n; ++i) {
            QElapsedTimer d;
            d.start();
            DecodedSound s = decodeSound(path);
            decode.push_back(ms(d.nsecsElapsed()));
            if (!s.ok())
                return 1;
        }
        for (int i = 0; i < n; ++i) {
            QElapsedTimer p;
            p.start();
            if (!playSound(path))
                return 1;
            play.push_back(ms(p.nsecsElapsed()));
            QThread::msleep(50);
        }
        player.stop();
        const double target = median(decode) * 1.05 + 5;
        std::printf("| %-6s | %10.2f | %10.2f | %10.2f | %-8s |\n", qPrintable(QFileInfo(path).baseName()),
                    median(decode), median(play), target, median(play) <= target ? "met" : "MISSED");
    }

    // From the call to the first callback; ending one sound and starting the next.
    std::vector<double> toCallback, endAndStart, endOnly;
    for (int i = 0; i < runs * 4; ++i) {
        QElapsedTimer c;
        c.start();
        playSound(one);
        while (!player.hasFedFirstBuffer() && c.elapsed() < 2000)
            QThread::usleep(20);
        toCallback.push_back(ms(c.nsecsElapsed()));
        QThread::msleep(150);
        DecodedSound next = decodeSound(one);
        QString error;
        c.restart();
        if (!player.start(std::move(next), &error))
            return 1;
        endAndStart.push_back(ms(c.nsecsElapsed()));
        QThread::msleep(150);
        c.restart();
        player.stop();
        endOnly.push_back(ms(c.nsecsElapsed()));
    }
    std::printf("\nStarting and ending (median of %d, ms)\n", runs * 4);
    std::printf("| %-56s | %9s |\n", "what", "ms");
    std::printf("|%s|%s|\n", std::string(58, '-').c_str(), std::string(11, '-').c_str());
    std::printf("| %-56s | %9.2f |\n", "playSound call to first callback (1 s file)", median(toCallback));
    std::printf("| %-56s | %9.2f |\n", "end a playing sound and start the next (decoded) [5 ms]", median(endAndStart));
    std::printf("| %-56s | %9.2f |\n", "  of which ending it (Pa_AbortStream + Pa_CloseStream)", median(endOnly));

    // Starting a sound while a long one plays: the old samples are freed by
    // the player's thread after start() has returned.
    const QString three = dir.filePath(QStringLiteral("3s.wav"));
    const QString monoOne = dir.filePath(QStringLiteral("1s-mono.wav"));
    if (!writeTone(three, 44100, 2, 3) || !writeTone(monoOne, 22050, 1, 1))
        return 1;
    std::printf("\nstart() while an older sound plays (median of %d, ms) [5 ms]\n", runs);
    std::printf("| %-8s | %-28s | %9s |\n", "playing", "next sound", "start()");
    std::printf("|----------|------------------------------|-----------|\n");
    for (const QString &old : {three, tenMinutes}) {
        for (const QString &next : {one, monoOne}) {
            std::vector<double> restart;
            for (int i = 0; i < runs; ++i) {
                playSound(old);
                QThread::msleep(300);
                DecodedSound s = decodeSound(next);
                QString error;
                QElapsedTimer c;
                c.start();
                if (!player.start(std::move(s), &error))
                    return 1;
                restart.push_back(ms(c.nsecsElapsed()));
                QThread::msleep(200);
            }
            std::printf("| %-8s | %-28s | %9.2f |\n", qPrintable(QFileInfo(old).baseName()),
                        next == one ? "same format (running stream)" : "other format (new stream)", median(restart));
        }
    }
    player.stop();

    std::printf("\nOutput latency (s)\n");
    std::printf("| %-8s | %10s | %12s | %12s |\n", "rate", "stream", "device low", "device high");
    std::printf("|----------|------------|--------------|--------------|\n");
    const PaDeviceInfo *device = Pa_GetDeviceInfo(Pa_GetDefaultOutputDevice());
    for (int rate : {8000, 44100, 48000}) {
        DecodedSound s;
        s.sampleRate = rate;
        s.channels = 2;
        s.samples.assign(std::size_t(rate) * 2 / 10, 0);
        QString error;
        if (!player.start(std::move(s), &error))
            return 1;
        std::printf("| %-8d | %10.4f | %12.4f | %12.4f |\n", rate, player.outputLatency(),
                    device ? device->defaultLowOutputLatency : 0, device ? device->defaultHighOutputLatency : 0);
        player.stop();
    }

    std::printf("\nPeak memory while the 600 s file plays (MB)\n");
    std::printf("| %-12s | %-12s | %-14s | %-12s | %-20s |\n", "idle RSS", "peak RSS", "peak - idle", "decoded",
                "over decoded [10 %]");
    std::printf("|--------------|--------------|----------------|--------------|----------------------|\n");
    const double over = (peakKb - idleKb) * 1024.0 / 1e6 - decodedMb;
    std::printf("| %12.1f | %12.1f | %14.1f | %12.1f | %13.1f (%4.1f %%) |\n", idleKb * 1024.0 / 1e6,
                peakKb * 1024.0 / 1e6, (peakKb - idleKb) * 1024.0 / 1e6, decodedMb, over, 100 * over / decodedMb);

    player.shutdown();
    holder.terminate();
    holder.waitForFinished();
    if (!serverDir.isEmpty())
        QProcess::execute(QStringLiteral("bash"), {QStringLiteral(TOVI_PULSE_SERVER_SCRIPT), QStringLiteral("stop"),
                                                   serverDir});
    return 0;
}

// Sound playback figures, printed as tables:
//   - playSound's return time beside libsndfile's bare decode, for 1 s, 60 s
//     and 600 s stereo 44.1 kHz files, in this process and through tovi-audio;
//   The other figures are of the player itself, in this process.
//   - the time from the call to the first audio callback;
//   - the time to end a playing sound and start the next, also while a 3 s
//     or a 10-minute sound plays;
//   - the stream's output latency beside the device's defaults;
//   - peak memory while the 600 s file plays, beside the decoded samples, and
//     while a 60 s sound is read right after another has ended;
//   - PortAudio's start-up, which the program keeps off the window's path.
// Plays into $PULSE_SERVER, or into a private PulseAudio server it starts;
// a recorder holds the sink's latency at 10 ms.
// Run: bench_sound [runs]

#include "benchsupport.h"
#include "audioprocess.h"
#include "decodedsound.h"
#include "playsound.h"
#include "soundplayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <portaudio.h>
#include <string>
#include <vector>

namespace {

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// `seconds` of 440 Hz, in stereo with 660 Hz on the right.
bool writeSound(const QString &path, int rate, int channels, int seconds)
{
    return writeTone(path, {rate, channels, double(seconds), 8000, 440, 660});
}

// The player itself, in this process, as tovi-audio runs it.
bool playInProcess(const QString &path)
{
    return playSoundFile(path, nullptr);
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

// Where the sounds go: $PULSE_SERVER, or a private server started here. A
// client holds the sink's latency, as a hardware sink has one: a null sink
// alone renders seconds ahead. The player lets go of its stream before the
// server stops.
class Output
{
public:
    bool start(const QString &serverDir)
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            if (QProcess::execute(QStringLiteral("bash"), {QStringLiteral(TOVI_PULSE_SERVER_SCRIPT),
                                                           QStringLiteral("start"), serverDir}) != 0)
                return false;
            serverDir_ = serverDir;
            qputenv("PULSE_SERVER", ("unix:" + serverDir + "/socket").toLocal8Bit());
        }
        holder_.setStandardOutputFile(QProcess::nullDevice());
        holder_.setStandardErrorFile(QProcess::nullDevice());
        holder_.start(QStringLiteral("parec"),
                      {QStringLiteral("--device=@DEFAULT_MONITOR@"), QStringLiteral("--latency-msec=10")});
        holder_.waitForStarted();
        return true;
    }
    ~Output()
    {
        SoundPlayer::instance().shutdown();
        holder_.terminate();
        holder_.waitForFinished();
        if (!serverDir_.isEmpty())
            QProcess::execute(QStringLiteral("bash"), {QStringLiteral(TOVI_PULSE_SERVER_SCRIPT), QStringLiteral("stop"),
                                                       serverDir_});
    }

private:
    QString serverDir_;
    QProcess holder_;
};

// The stereo 44.1 kHz files most figures play.
struct Sounds
{
    QString one, sixty, tenMinutes;
};

// Pa_Initialize alone, and the first playSound with PortAudio started in the
// background beforehand or on the spot.
bool startUp(int runs, const Sounds &sounds)
{
    std::vector<double> init;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (Pa_Initialize() != paNoError)
            return false;
        init.push_back(ms(t.nsecsElapsed()));
        Pa_Terminate();
    }
    SoundPlayer &player = SoundPlayer::instance();
    QElapsedTimer t;
    t.start();
    player.initializeInBackground();
    const double backgroundCall = ms(t.nsecsElapsed());
    QThread::msleep(500); // the window would be showing meanwhile
    t.restart();
    playInProcess(sounds.one);
    const double firstAfterBackground = ms(t.nsecsElapsed());
    player.shutdown();
    t.restart();
    playInProcess(sounds.one); // initialises PortAudio on the spot
    const double firstLazy = ms(t.nsecsElapsed());
    player.stop();
    player.shutdown(); // its stream closed while tovi-audio plays

    // The window's player process: started with the window, and a new one
    // in place of one that went wrong, played at once.
    AudioProcess &audio = AudioProcess::instance();
    t.restart();
    audio.launch();
    const double launchCall = ms(t.nsecsElapsed());
    QThread::msleep(500);
    t.restart();
    playSound(sounds.one);
    const double firstThroughHelper = ms(t.nsecsElapsed());
    std::vector<double> freshHelper;
    for (int i = 0; i < runs; ++i) {
        audio.shutdown();
        t.restart();
        playSound(sounds.one);
        freshHelper.push_back(ms(t.nsecsElapsed()));
    }
    audio.stop();

    std::printf("PortAudio start-up (median of %d)\n", runs);
    std::printf("| %-52s | %9s |\n", "what", "ms");
    std::printf("|%s|%s|\n", std::string(54, '-').c_str(), std::string(11, '-').c_str());
    std::printf("| %-52s | %9.2f |\n", "Pa_Initialize", median(init));
    std::printf("| %-52s | %9.3f |\n", "initializeInBackground() on the calling thread", backgroundCall);
    std::printf("| %-52s | %9.2f |\n", "first playSound (1 s), PortAudio ready in background", firstAfterBackground);
    std::printf("| %-52s | %9.2f |\n", "first playSound (1 s), PortAudio initialised on it", firstLazy);
    std::printf("| %-52s | %9.3f |\n", "tovi-audio started, on the window's thread", launchCall);
    std::printf("| %-52s | %9.2f |\n", "first playSound, tovi-audio started 0.5 s before", firstThroughHelper);
    std::printf("| %-52s | %9.2f |\n", "playSound that starts a new tovi-audio", median(freshHelper));
    return true;
}

struct Memory
{
    long idleKb = 0, peakKb = 0;
    long secondIdleKb = 0, secondPeakKb = 0; // around the second of two sounds, the first ended
};

// Peak memory while the 600 s file plays, above the idle size; measured
// before the other figures have played much, printed last.
Memory peakMemory(const Sounds &sounds)
{
    SoundPlayer &player = SoundPlayer::instance();
    playInProcess(sounds.one);
    QThread::msleep(100);
    player.stop();
    QThread::msleep(100);
    Memory m;
    m.idleKb = statusKb("VmRSS:");
    resetPeakRss();
    playInProcess(sounds.tenMinutes);
    QThread::msleep(1000);
    m.peakKb = statusKb("VmHWM:");
    player.stop();
    return m;
}

// Peak memory while a 60 s sound is read and played right after another has
// ended: the first sound's samples must be gone by then.
bool peakMemoryOfSecond(const QTemporaryDir &dir, Memory *m)
{
    const QString path = dir.filePath(QStringLiteral("60s-192k.wav"));
    if (!writeSound(path, 192000, 2, 60))
        return false;
    SoundPlayer &player = SoundPlayer::instance();
    player.stop();
    QThread::msleep(200);
    player.freeEndedSounds();
    m->secondIdleKb = statusKb("VmRSS:");
    if (!playInProcess(path))
        return false;
    while (player.isActive())
        QThread::msleep(50);
    resetPeakRss();
    if (!playInProcess(path))
        return false;
    QThread::msleep(500);
    m->secondPeakKb = statusKb("VmHWM:");
    player.stop();
    return true;
}

void printPeakMemory(const Memory &m)
{
    const double decodedMb = 600.0 * 44100 * 2 * 2 / 1e6;
    std::printf("\nPeak memory while the 600 s file plays (MB)\n");
    std::printf("| %-12s | %-12s | %-14s | %-12s | %-20s |\n", "idle RSS", "peak RSS", "peak - idle", "decoded",
                "over decoded [10 %]");
    std::printf("|--------------|--------------|----------------|--------------|----------------------|\n");
    const double over = (m.peakKb - m.idleKb) * 1024.0 / 1e6 - decodedMb;
    std::printf("| %12.1f | %12.1f | %14.1f | %12.1f | %13.1f (%4.1f %%) |\n", m.idleKb * 1024.0 / 1e6,
                m.peakKb * 1024.0 / 1e6, (m.peakKb - m.idleKb) * 1024.0 / 1e6, decodedMb, over, 100 * over / decodedMb);

    const double secondMb = 60.0 * 192000 * 2 * 2 / 1e6;
    std::printf("\nPeak memory while a 60 s 192 kHz stereo sound is read and played after one that ended (MB)\n");
    std::printf("| %-12s | %-12s | %-14s | %-12s | %-20s |\n", "before both", "peak RSS", "peak - before", "decoded",
                "held [one sound]");
    std::printf("|--------------|--------------|----------------|--------------|----------------------|\n");
    const double held = (m.secondPeakKb - m.secondIdleKb) * 1024.0 / 1e6;
    std::printf("| %12.1f | %12.1f | %14.1f | %12.1f | %15.2f sounds |\n", m.secondIdleKb * 1024.0 / 1e6,
                m.secondPeakKb * 1024.0 / 1e6, held, secondMb, held / secondMb);
}

bool playSoundBesideDecode(int runs, const Sounds &sounds)
{
    SoundPlayer &player = SoundPlayer::instance();
    std::printf("\nplaySound's return beside libsndfile's decode alone (median of %d, ms): the player in this\n"
                "process, and the window's call, which plays in tovi-audio\n", runs);
    std::printf("| %-6s | %10s | %10s | %10s | %10s | %-8s |\n", "file", "decode", "in process", "playSound", "target", "");
    std::printf("|--------|------------|------------|------------|------------|----------|\n");
    for (const QString &path : {sounds.one, sounds.sixty, sounds.tenMinutes}) {
        std::vector<double> decode, local, window;
        const int n = path == sounds.tenMinutes ? std::min(runs, 3) : runs;
        for (int i = 0; i < n; ++i) {
            QElapsedTimer d;
            d.start();
            DecodedSound s = decodeSound(path);
            decode.push_back(ms(d.nsecsElapsed()));
            if (!s.ok())
                return false;
        }
        // Each play's return, 50 ms into the sound before the next.
        auto plays = [&](bool (*play)(const QString &), std::vector<double> *times) {
            for (int i = 0; i < n; ++i) {
                QElapsedTimer p;
                p.start();
                if (!play(path))
                    return false;
                times->push_back(ms(p.nsecsElapsed()));
                QThread::msleep(50);
            }
            return true;
        };
        if (!plays(playInProcess, &local))
            return false;
        player.stop();
        if (!plays(playSound, &window))
            return false;
        AudioProcess::instance().stop();
        const double target = median(decode) * 1.05 + 5;
        std::printf("| %-6s | %10.2f | %10.2f | %10.2f | %10.2f | %-8s |\n", qPrintable(QFileInfo(path).baseName()),
                    median(decode), median(local), median(window), target, median(window) <= target ? "met" : "MISSED");
    }
    return true;
}

// From the call to the first callback; ending one sound and starting the next.
bool startAndEnd(int runs, const Sounds &sounds)
{
    SoundPlayer &player = SoundPlayer::instance();
    std::vector<double> toCallback, endAndStart, endOnly;
    for (int i = 0; i < runs * 4; ++i) {
        QElapsedTimer c;
        c.start();
        playInProcess(sounds.one);
        while (!player.hasFedFirstBuffer() && c.elapsed() < 2000)
            QThread::usleep(20);
        toCallback.push_back(ms(c.nsecsElapsed()));
        QThread::msleep(150);
        DecodedSound next = decodeSound(sounds.one);
        QString error;
        c.restart();
        if (!player.start(std::move(next), &error))
            return false;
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
    return true;
}

// Starting a sound while a long one plays: the old samples are freed by the
// player's thread after start() has returned.
bool startWhileOlderPlays(int runs, const QTemporaryDir &dir, const Sounds &sounds)
{
    const QString three = dir.filePath(QStringLiteral("3s.wav"));
    const QString monoOne = dir.filePath(QStringLiteral("1s-mono.wav"));
    if (!writeSound(three, 44100, 2, 3) || !writeSound(monoOne, 22050, 1, 1))
        return false;
    SoundPlayer &player = SoundPlayer::instance();
    std::printf("\nstart() while an older sound plays (median of %d, ms) [5 ms]\n", runs);
    std::printf("| %-8s | %-28s | %9s |\n", "playing", "next sound", "start()");
    std::printf("|----------|------------------------------|-----------|\n");
    for (const QString &old : {three, sounds.tenMinutes}) {
        for (const QString &next : {sounds.one, monoOne}) {
            std::vector<double> restart;
            for (int i = 0; i < runs; ++i) {
                playInProcess(old);
                QThread::msleep(300);
                DecodedSound s = decodeSound(next);
                QString error;
                QElapsedTimer c;
                c.start();
                if (!player.start(std::move(s), &error))
                    return false;
                restart.push_back(ms(c.nsecsElapsed()));
                QThread::msleep(200);
            }
            std::printf("| %-8s | %-28s | %9.2f |\n", qPrintable(QFileInfo(old).baseName()),
                        next == sounds.one ? "same format (running stream)" : "other format (new stream)",
                        median(restart));
        }
    }
    player.stop();
    return true;
}

bool outputLatency()
{
    SoundPlayer &player = SoundPlayer::instance();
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
            return false;
        std::printf("| %-8d | %10.4f | %12.4f | %12.4f |\n", rate, player.outputLatency(),
                    device ? device->defaultLowOutputLatency : 0, device ? device->defaultHighOutputLatency : 0);
        player.stop();
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("TOVI_AUDIO_PROGRAM"))
        qputenv("TOVI_AUDIO_PROGRAM", TOVI_AUDIO_PROGRAM_BUILT);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir dir;
    Output output;
    if (!output.start(dir.filePath(QStringLiteral("pulse")))) {
        std::fprintf(stderr, "cannot start the private PulseAudio server\n");
        return 1;
    }
    const Sounds sounds{dir.filePath(QStringLiteral("1s.wav")), dir.filePath(QStringLiteral("60s.wav")),
                        dir.filePath(QStringLiteral("600s.wav"))};
    if (!writeSound(sounds.one, 44100, 2, 1) || !writeSound(sounds.sixty, 44100, 2, 60)
        || !writeSound(sounds.tenMinutes, 44100, 2, 600)) {
        std::fprintf(stderr, "cannot write the sound files\n");
        return 1;
    }
    if (!startUp(runs, sounds))
        return 1;
    Memory memory = peakMemory(sounds);
    if (!peakMemoryOfSecond(dir, &memory))
        return 1;
    if (!playSoundBesideDecode(runs, sounds) || !startAndEnd(runs, sounds) || !startWhileOlderPlays(runs, dir, sounds)
        || !outputLatency())
        return 1;
    printPeakMemory(memory);
    return 0;
}

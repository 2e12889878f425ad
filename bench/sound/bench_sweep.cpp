// Measures how soon and how whole tovi's sounds reach the sink, against
// PulseAudio's paplay, while parec records the sink's monitor. Plays into the
// server that PULSE_SERVER and ALSA_CONFIG_PATH name (sweep.sh starts each
// set-up in turn and joins the rows).
//
// Onset is the time from the call to the first sample the sink rendered: the
// recorder's own delay (the rest of the block that sample arrived in) is
// taken off. A play is whole when its first to last sample is within 1 ms of
// the file's length and nothing inside is silent for over 2 ms.
//
//   running: a sound on a stream that is already open (the next sound of a trial)
//   new:     a sound on a new stream (the first sound of a session, or after the
//            idle stream was closed)
//   paplay:  paplay's own new stream, for comparison
//   load:    3-s sounds on a running stream while --load threads spin
//   paplay load: the same sounds through paplay under the same load, to tell
//            a gap of tovi's from one the server or the recorder makes
//
// Tones cycle through every common rate, both channel counts and lengths of
// 50 ms to 1 s. By default sounds go the window's way, AudioProcess::play
// through tovi-audio; --in-process plays them with SoundPlayer here.
//
// The recorder holds the sink's latency at --record-latency ms (10): a null
// sink left alone renders seconds ahead, which no hardware sink does.
//
// Prints one summary table; --verbose adds a line per play, --no-header
// leaves out the table's heading (for joining rows of several runs).
//
// Run: bench_sweep [--plays N] [--load-plays N] [--load THREADS] [--paplay-plays N] [--in-process]
//                  [--setup NAME] [--record-latency MS] [--verbose] [--no-header]

#include "audioprocess.h"
#include "benchsupport.h"
#include "decodedsound.h"
#include "soundplayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecordRate = 48000;
constexpr int kThreshold = 1500; // far above the resampler's ripple, far below the half-scale tone
constexpr double kGapMs = 2;
constexpr double kLengthSlackMs = 1;

double msSince(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The monitor of the default sink, recorded by parec in real time; every
// block read is stamped with the time it arrived.
class Monitor
{
public:
    bool start(int latencyMs)
    {
        const QByteArray latency = "--latency-msec=" + QByteArray::number(latencyMs);
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execlp("parec", "parec", "--device=@DEFAULT_MONITOR@", "--raw", "--format=s16le", "--rate=48000",
                   "--channels=1", latency.constData(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
        for (int i = 0; i < 500 && frames() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return frames() > 0;
    }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    ~Monitor() { stop(); }

    std::size_t frames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size();
    }
    // The frame recorded at (or the first after) `t`.
    std::size_t frameAt(Clock::time_point t)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &b : blocks_)
            if (b.first >= t)
                return b.second;
        return samples_.size();
    }
    // When the sink rendered `frame`: the block that holds it arrived once
    // its last frame was rendered, so the frames after `frame` in it are
    // taken off (the recorder's own delay, up to one block).
    Clock::time_point rendered(std::size_t frame)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &b : blocks_)
            if (b.second > frame)
                return b.first - std::chrono::microseconds(std::int64_t((b.second - frame) * 1e6 / kRecordRate));
        return Clock::now();
    }
    // The median block the recorder delivered, in ms.
    double medianBlockMs()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> sizes;
        for (std::size_t i = 1; i < blocks_.size(); ++i)
            sizes.push_back(double(blocks_[i].second - blocks_[i - 1].second) * 1000 / kRecordRate);
        return median(sizes);
    }
    std::vector<std::int16_t> copy(std::size_t from, std::size_t to)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        to = std::min(to, samples_.size());
        return from < to ? std::vector<std::int16_t>(samples_.begin() + long(from), samples_.begin() + long(to))
                         : std::vector<std::int16_t>();
    }

private:
    void read()
    {
        std::int16_t buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            const auto now = Clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.insert(samples_.end(), buffer, buffer + n / 2);
            blocks_.emplace_back(now, samples_.size()); // frames up to here had arrived by `now`
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<std::pair<Clock::time_point, std::size_t>> blocks_;
};

struct Heard
{
    bool any = false;
    double seconds = 0; // first to last sample above the threshold
    int gaps = 0;       // silent stretches over kGapMs inside
    double longestGapMs = 0;
    std::size_t firstFrame = 0;
};

Heard analyse(const std::vector<std::int16_t> &rec)
{
    Heard h;
    std::size_t first = 0, last = 0, previous = 0;
    for (std::size_t i = 0; i < rec.size(); ++i) {
        if (std::abs(int(rec[i])) <= kThreshold)
            continue;
        if (!h.any) {
            h.any = true;
            first = i;
        } else if (double(i - previous) * 1000 / kRecordRate > kGapMs) {
            ++h.gaps;
            h.longestGapMs = std::max(h.longestGapMs, double(i - previous) * 1000 / kRecordRate);
        }
        previous = last = i;
    }
    h.seconds = h.any ? double(last - first) / kRecordRate : 0;
    h.firstFrame = first;
    return h;
}

enum Kind { Running, New, Paplay, Load, PaplayLoad, kKinds };
const char *const kKindNames[] = {"running", "new", "paplay", "load", "paplay-load"};

struct Tally
{
    int plays = 0, whole = 0, gapPlays = 0;
    std::vector<double> onsetMs;
};

void busyLoop(std::atomic<bool> *stop)
{
    volatile double x = 1;
    while (!stop->load(std::memory_order_relaxed))
        x = x * 1.0000001 + 1e-9;
}

// The default sink's latency as the server reports it ("configured"), in ms;
// -1 when pactl does not say.
double sinkLatencyMs()
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
    if (!p.waitForFinished(3000))
        return -1;
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("configured (\\d+) usec")).match(out);
    return m.hasMatch() ? m.captured(1).toDouble() / 1000 : -1;
}

// PipeWire's default quantum and the latencies its nodes ask for (the graph
// runs at the least of them, none below clock.min-quantum), from pw-dump:
// "1024; asked: parec 441/44100, tovi-audio 1102/44100". Empty without
// PipeWire.
QString pipewireLatencies()
{
    if (qEnvironmentVariableIsEmpty("PIPEWIRE_RUNTIME_DIR"))
        return QString();
    QProcess p;
    p.start(QStringLiteral("pw-dump"), QStringList());
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return QStringLiteral("pw-dump?");
    }
    QString quantum = QStringLiteral("?");
    QStringList asked;
    for (const QJsonValue &v : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        const QJsonObject o = v.toObject();
        const QString type = o.value(QLatin1String("type")).toString();
        if (type.endsWith(QLatin1String("Metadata"))) {
            for (const QJsonValue &m : o.value(QLatin1String("metadata")).toArray())
                if (m.toObject().value(QLatin1String("key")).toString() == QLatin1String("clock.quantum"))
                    quantum = QString::number(m.toObject().value(QLatin1String("value")).toInt());
        } else if (type.endsWith(QLatin1String("Node"))) {
            const QJsonObject props = o.value(QLatin1String("info")).toObject().value(QLatin1String("props")).toObject();
            const QString latency = props.value(QLatin1String("node.latency")).toString();
            if (!latency.isEmpty())
                asked << props.value(QLatin1String("application.name")).toString() + QLatin1Char(' ') + latency;
        }
    }
    return quantum + QStringLiteral("; asked: ") + (asked.isEmpty() ? QStringLiteral("none") : asked.join(QLatin1String(", ")));
}

QString pair(const std::vector<double> &v)
{
    if (v.empty())
        return QStringLiteral("-");
    return QStringLiteral("%1 / %2").arg(percentile(v, 0.5), 0, 'f', 1).arg(percentile(v, 0.9), 0, 'f', 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int plays = 20, paplayPlays = -1, loadPlays = 0, load = 8, recordLatency = 10;
    bool inProcess = false, verbose = false, header = true;
    QString setup = qEnvironmentVariable("TOVI_SWEEP_SETUP");
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--plays") && i + 1 < argc)
            plays = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--paplay-plays") && i + 1 < argc)
            paplayPlays = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--load-plays") && i + 1 < argc)
            loadPlays = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--load") && i + 1 < argc)
            load = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--record-latency") && i + 1 < argc)
            recordLatency = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--in-process"))
            inProcess = true;
        else if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
        else if (!std::strcmp(argv[i], "--no-header"))
            header = false;
        else if (!std::strcmp(argv[i], "--setup") && i + 1 < argc)
            setup = QString::fromLocal8Bit(argv[++i]);
    }
    if (paplayPlays < 0)
        paplayPlays = plays;
    if (setup.isEmpty())
        setup = qEnvironmentVariable("PULSE_SERVER");
#ifdef TOVI_AUDIO_PROGRAM_BUILT
    if (qEnvironmentVariableIsEmpty("TOVI_AUDIO_PROGRAM"))
        qputenv("TOVI_AUDIO_PROGRAM", TOVI_AUDIO_PROGRAM_BUILT);
#endif

    QTemporaryDir dir;
    const double sinkBefore = sinkLatencyMs(); // before the recorder and tovi
    Monitor monitor;
    if (!monitor.start(recordLatency)) {
        std::fprintf(stderr, "parec records nothing: is PULSE_SERVER set?\n");
        return 1;
    }
    const double sinkWithRecorder = sinkLatencyMs();
    const QString graphBefore = pipewireLatencies();

    SoundPlayer &player = SoundPlayer::instance();
    AudioProcess &helper = AudioProcess::instance();
    if (inProcess)
        player.initializeInBackground();
    else
        helper.launch();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the audio library's start, as behind a shown window
    auto underflows = [&] { return inProcess ? player.stats().underflows : helper.stats().underflows; };
    auto streams = [&] { return inProcess ? player.stats().streamsOpened : helper.stats().streamsOpened; };

    Tally tally[kKinds];
    std::uint64_t underflowsSeen = 0;
    int failures = 0;
    const std::vector<int> rates{44100, 48000, 22050, 16000, 8000, 96000};
    const std::vector<double> lengths{0.25, 0.05, 1.0, 0.1, 0.5};

    auto tone = [&](int rate, int channels, double length) {
        const QString path = dir.filePath(QStringLiteral("t%1_%2_%3.wav").arg(rate).arg(channels).arg(length));
        if (!QFile::exists(path) && !writeTone(path, {rate, channels, length}))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return path;
    };
    // One play of `kind`, measured from the call to the last sample recorded.
    auto play = [&](Kind kind, int rate, int channels, double length) {
        const QString path = tone(rate, channels, length);
        const std::uint64_t underflowsBefore = underflows();
        const std::uint64_t streamsBefore = streams();
        const auto click = Clock::now();
        const std::size_t from = monitor.frameAt(click);
        if (kind == Paplay || kind == PaplayLoad) {
            const QByteArray cmd = "paplay " + QFile::encodeName(path);
            if (std::system(cmd.constData()) != 0)
                std::fprintf(stderr, "paplay failed\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } else {
            QString error;
            const bool ok = inProcess ? playSoundFile(path, &error) : helper.play(path, &error);
            if (!ok) {
                ++failures;
                std::fprintf(stderr, "play: %s\n", qPrintable(error));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(int(length * 1000) + 600));
        }
        const Heard h = analyse(monitor.copy(from, monitor.frames()));
        const bool ours = kind != Paplay && kind != PaplayLoad;
        const std::uint64_t under = ours ? underflows() - underflowsBefore : 0;
        underflowsSeen += under;
        const double errorMs = (h.seconds - length) * 1000;
        const bool whole = h.any && std::abs(errorMs) <= kLengthSlackMs && h.gaps == 0;
        // A sound that came on a stream other than the one meant is counted
        // where it belongs: the helper may have closed an idle stream.
        Kind counted = kind;
        if (kind == Running && streams() != streamsBefore)
            counted = New;
        Tally &t = tally[counted];
        ++t.plays;
        t.whole += whole;
        t.gapPlays += h.gaps > 0;
        double onset = -1;
        if (h.any) {
            onset = msSince(click, monitor.rendered(from + h.firstFrame));
            t.onsetMs.push_back(onset);
        }
        if (verbose)
            std::printf("%-7s %5d Hz %d ch %.2f s: heard %.4f s, %s, %d gaps (longest %.1f ms), %llu underflows, onset %.1f ms\n",
                        kKindNames[counted], rate, channels, length, h.seconds, !h.any ? "lost" : whole ? "whole" : "NOT WHOLE",
                        h.gaps, h.longestGapMs, static_cast<unsigned long long>(under), onset);
        std::fflush(stdout);
    };
    auto stopTovi = [&] {
        if (inProcess)
            player.stop();
        else
            helper.stop();
    };

    // Running: the first sound opens the stream, the next ones find it open.
    for (int i = 0; i <= plays && plays > 0; ++i)
        play(i == 0 ? New : Running, 44100, 1, lengths[std::size_t(i) % lengths.size()]);
    const double sinkWithTovi = sinkLatencyMs(); // tovi's idle stream still open
    const QString graphWithTovi = pipewireLatencies();
    // New: every sound on a stream of its own, at every rate.
    for (int i = 0; i < plays; ++i) {
        stopTovi();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        play(New, rates[std::size_t(i) % rates.size()], 1 + (i / int(rates.size())) % 2, lengths[std::size_t(i) % lengths.size()]);
    }
    stopTovi();
    for (int i = 0; i < paplayPlays; ++i)
        play(Paplay, rates[std::size_t(i) % rates.size()], 1 + (i / int(rates.size())) % 2, lengths[std::size_t(i) % lengths.size()]);

    if (loadPlays > 0) {
        std::atomic<bool> stopLoad{false};
        std::vector<std::thread> loaders;
        for (int i = 0; i < load; ++i)
            loaders.emplace_back(busyLoop, &stopLoad);
        for (int i = 0; i < loadPlays; ++i)
            play(Load, 44100, 2, 3.0);
        stopTovi();
        for (int i = 0; i < loadPlays; ++i)
            play(PaplayLoad, 44100, 2, 3.0);
        stopLoad = true;
        for (auto &t : loaders)
            t.join();
    }
    if (inProcess)
        player.shutdown();
    else
        helper.shutdown();
    monitor.stop();

    int whole = 0, total = 0;
    for (const Kind k : {Running, New, Load}) {
        whole += tally[k].whole;
        total += tally[k].plays;
    }
    auto latency = [](double ms) { return ms < 0 ? QStringLiteral("?") : QString::number(ms, 'f', 1); };
    QString server = QStringLiteral("%1 / %2 / %3 ms").arg(latency(sinkBefore), latency(sinkWithRecorder), latency(sinkWithTovi));
    if (!graphBefore.isEmpty())
        server = QStringLiteral("quantum %1; with tovi: %2").arg(graphBefore, graphWithTovi);
    if (header) {
        std::printf("\nonset ms from the call to the sink, p50 / p90 (recorder's block, median: %.1f ms, taken off); "
                    "whole: within %.0f ms of the length, no gap over %.0f ms\n\n",
                    monitor.medianBlockMs(), kLengthSlackMs, kGapMs);
        std::printf("| set-up | path | tovi running | tovi new | paplay new | whole/total tovi (paplay) | gaps under load "
                    "(paplay; threads) | underflows | failed plays | server latency: sink alone / +recorder / +tovi; or PipeWire quantum, asked |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    }
    const QString loadCell = loadPlays > 0 ? QStringLiteral("%1 of %2 plays (paplay %3 of %4; %5)")
                                                 .arg(tally[Load].gapPlays)
                                                 .arg(tally[Load].plays)
                                                 .arg(tally[PaplayLoad].gapPlays)
                                                 .arg(tally[PaplayLoad].plays)
                                                 .arg(load)
                                           : QStringLiteral("-");
    std::printf("| %s | %s | %s | %s | %s | %d/%d (%d/%d) | %s | %llu | %d | %s |\n", qPrintable(setup),
                inProcess ? "SoundPlayer" : "tovi-audio", qPrintable(pair(tally[Running].onsetMs)),
                qPrintable(pair(tally[New].onsetMs)), qPrintable(pair(tally[Paplay].onsetMs)), whole, total,
                tally[Paplay].whole, tally[Paplay].plays, qPrintable(loadCell),
                static_cast<unsigned long long>(underflowsSeen), failures, qPrintable(server));
    return 0;
}

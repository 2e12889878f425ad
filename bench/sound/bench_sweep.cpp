// Plays tones of every common rate, both channel counts and lengths from
// 50 ms to 3 s through tovi's player, and the same files through PulseAudio's
// paplay, while parec records the sink's monitor; prints per play whether
// the tone arrived whole (first to last sample within 5 ms of its length),
// cut or lost, its dropouts, the underflows the audio callback saw (each one
// a stream restart) and the time from the call to the first sample recorded.
// Plays into the server that PULSE_SERVER and ALSA_CONFIG_PATH name (see
// sweep.sh, which starts each server in turn).
//
// The recorder holds the sink's latency at --record-latency ms (10): a null
// sink left alone renders seconds ahead, which no hardware sink does.
//
// --new-streams closes the stream before each play, so that every play is
// the first of a new stream, as the first sound of a session is.
//
// --rate R plays only tones at R Hz; --plays N stops after N plays of tovi's.
//
// Run: bench_sweep [--reps N] [--load N] [--record-latency MS] [--quick] [--new-streams] [--no-paplay]
//                  [--rate R] [--plays N] [--label TEXT]

#include "benchsupport.h"
#include "decodedsound.h"
#include "soundplayer.h"

#include <QCoreApplication>
#include <QFile>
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
    Clock::time_point arrival(std::size_t frame)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &b : blocks_)
            if (b.second > frame)
                return b.first;
        return Clock::now();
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
    double seconds = 0;       // first to last sample above the threshold
    int dropouts = 0;         // silent stretches over 4 ms inside
    double longestDropoutMs = 0;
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
        } else if (i - previous > std::size_t(kRecordRate * 0.004)) {
            ++h.dropouts;
            h.longestDropoutMs = std::max(h.longestDropoutMs, double(i - previous) * 1000 / kRecordRate);
        }
        previous = last = i;
    }
    h.seconds = h.any ? double(last - first) / kRecordRate : 0;
    h.firstFrame = first;
    return h;
}

struct Tally
{
    int whole = 0, cut = 0, lost = 0, dropouts = 0;
    std::uint64_t underflows = 0, maxUnderflows = 0;
    std::vector<double> onsetMs, returnMs, errorMs;
};

void busyLoop(std::atomic<bool> *stop)
{
    volatile double x = 1;
    while (!stop->load(std::memory_order_relaxed))
        x = x * 1.0000001 + 1e-9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int reps = 2, load = 0, recordLatency = 10;
    bool quick = false, paplay = true, newStreams = false;
    int onlyRate = 0, maxPlays = 0;
    const char *label = "";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--load") && i + 1 < argc)
            load = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--record-latency") && i + 1 < argc)
            recordLatency = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc)
            onlyRate = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--plays") && i + 1 < argc)
            maxPlays = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--new-streams"))
            newStreams = true;
        else if (!std::strcmp(argv[i], "--no-paplay"))
            paplay = false;
        else if (!std::strcmp(argv[i], "--label") && i + 1 < argc)
            label = argv[++i];
    }
    const std::vector<int> rates = onlyRate > 0 ? std::vector<int>{onlyRate}
                                   : quick      ? std::vector<int>{8000, 44100, 96000}
                                                : std::vector<int>{8000, 16000, 22050, 44100, 48000, 96000};
    const std::vector<double> lengths =
        quick ? std::vector<double>{0.05, 0.25, 1.0} : std::vector<double>{0.05, 0.1, 0.25, 0.5, 1.0, 3.0};

    QTemporaryDir dir;
    Monitor monitor;
    if (!monitor.start(recordLatency)) {
        std::fprintf(stderr, "parec records nothing: is PULSE_SERVER set?\n");
        return 1;
    }
    std::atomic<bool> stopLoad{false};
    std::vector<std::thread> loaders;
    for (int i = 0; i < load; ++i)
        loaders.emplace_back(busyLoop, &stopLoad);

    SoundPlayer &player = SoundPlayer::instance();
    player.initializeInBackground();
    Tally tovi, reference;
    std::printf("| who | rate | ch | length s | heard s | result | dropouts | underflows | onset ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (int r = 0; r < reps; ++r)
        for (const int rate : rates)
            for (const int channels : {1, 2})
                for (const double length : lengths) {
                    if (maxPlays > 0 && tovi.whole + tovi.cut + tovi.lost >= maxPlays)
                        break;
                    const QString path = dir.filePath(QStringLiteral("t%1_%2_%3.wav").arg(rate).arg(channels).arg(length));
                    if (!QFile::exists(path) && !writeTone(path, {rate, channels, length}))
                        return 1;
                    for (int who = 0; who < (paplay ? 2 : 1); ++who) {
                        const auto before = player.stats();
                        const auto click = Clock::now();
                        const std::size_t from = monitor.frameAt(click);
                        double returnMs = 0;
                        if (who == 0) {
                            if (newStreams)
                                player.stop();
                            DecodedSound sound = decodeSound(path);
                            QString error;
                            if (!player.start(std::move(sound), &error))
                                std::fprintf(stderr, "start: %s\n", qPrintable(error));
                            returnMs = msSince(click, Clock::now());
                            std::this_thread::sleep_for(std::chrono::milliseconds(int(length * 1000) + 500));
                        } else {
                            const QByteArray cmd = "paplay " + QFile::encodeName(path);
                            if (std::system(cmd.constData()) != 0)
                                std::fprintf(stderr, "paplay failed\n");
                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        }
                        const auto after = player.stats();
                        const std::size_t to = monitor.frames();
                        const Heard h = analyse(monitor.copy(from, to));
                        Tally &t = who == 0 ? tovi : reference;
                        const double errorMs = (h.seconds - length) * 1000;
                        const char *result = !h.any ? "lost" : std::abs(errorMs) <= 5 ? "whole" : "cut";
                        (!h.any ? t.lost : std::abs(errorMs) <= 5 ? t.whole : t.cut) += 1;
                        t.dropouts += h.dropouts;
                        const std::uint64_t under = after.underflows - before.underflows;
                        t.underflows += under;
                        t.maxUnderflows = std::max(t.maxUnderflows, under);
                        double onset = -1;
                        if (h.any && who == 0) {
                            onset = msSince(click, monitor.arrival(from + h.firstFrame));
                            t.onsetMs.push_back(onset);
                            t.returnMs.push_back(returnMs);
                        }
                        if (h.any)
                            t.errorMs.push_back(errorMs);
                        std::printf("| %s | %d | %d | %.2f | %.4f | %s | %d | %llu | %.1f |\n", who == 0 ? "tovi" : "paplay",
                                    rate, channels, length, h.seconds, result, h.dropouts,
                                    static_cast<unsigned long long>(under), onset);
                        std::fflush(stdout);
                    }
                }
    player.shutdown();
    stopLoad = true;
    for (auto &t : loaders)
        t.join();
    monitor.stop();

    std::printf("\n%s (load: %d busy threads, sink latency held at %d ms)\n\n", label, load, recordLatency);
    std::printf("| who | plays | whole | cut | lost | dropouts | underflows (max per play) | length error ms p10/p50/p90 | "
                "onset ms p50/p90/max | start() ms p50/max |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (int who = 0; who < (paplay ? 2 : 1); ++who) {
        const Tally &t = who == 0 ? tovi : reference;
        std::printf("| %s | %d | %d | %d | %d | %d | %llu (%llu) | %.1f / %.1f / %.1f |", who == 0 ? "tovi" : "paplay",
                    t.whole + t.cut + t.lost, t.whole, t.cut, t.lost, t.dropouts,
                    static_cast<unsigned long long>(t.underflows), static_cast<unsigned long long>(t.maxUnderflows),
                    percentile(t.errorMs, 0.1), percentile(t.errorMs, 0.5), percentile(t.errorMs, 0.9));
        if (who == 0)
            std::printf(" %.1f / %.1f / %.1f | %.2f / %.2f |\n", percentile(t.onsetMs, 0.5), percentile(t.onsetMs, 0.9),
                        percentile(t.onsetMs, 1.0), percentile(t.returnMs, 0.5), percentile(t.returnMs, 1.0));
        else
            std::printf(" | |\n");
    }
    return 0;
}

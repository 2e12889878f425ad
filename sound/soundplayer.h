#pragma once

#include "decodedsound.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// PortAudio probes every ALSA device and a JACK server when it starts, and
// the libraries print each failed probe to stderr (about 100 lines on a
// desktop): noise that reads as a failure. Call before Pa_Initialize; the
// program reports its own failures.
void silenceAudioLibraryProbes();

// The output device a stream of `rate` and `channels` plays on, with
// PortAudio initialised: WASAPI's default output where PortAudio has WASAPI
// (Windows) and that device takes the format, else the default output device
// (MME on Windows). Under Wine, sounds through MME lost 5 to 40 ms in their
// middle in one run of a dozen sounds in three, those through WASAPI in none
// on an idle machine. WASAPI's shared mode takes only the system mixer's
// sample rate; other rates go to MME. -1 (paNoDevice) when there is none.
int outputDeviceFor(int rate, int channels);

// What the player opens that device with (device paNoDevice when there is
// none), so that a check of the device asks what the player will ask.
struct PaStreamParameters;
PaStreamParameters outputParametersFor(int rate, int channels);

// The player's own (soundfeed.h).
struct PlayProgress;
class SoundBin;
struct FedSound;

// The one playback of the process on PortAudio's default output device.
//
// Every PortAudio call runs on one thread of the player's own, so that an
// audio server that does not answer never holds up the window for more than
// kWaitMs. Sounds are fed from PortAudio's audio thread. A stream stays open
// between sounds of the same rate and channel count and plays silence while
// no sound is due: sound servers lose or cut the start of a new stream (about
// one server latency) and restart a stream that runs dry, throwing away what
// was queued, so a running stream keeps every sound whole. It is closed after
// kIdleCloseMs without a sound: kept across the sounds of one trial and the
// answer, not left playing silence through a pause.
//
// Three threads:
// - the caller's (tovi-audio's main thread, or a benchmark's): the calls
//   that start and end sounds, each handed to the player's thread as a job
//   and waited for at most kWaitMs;
// - the player's own: every PortAudio call, and the streams;
// - PortAudio's audio thread: fills each buffer from the stream's SoundFeed.
// The queries (isActive and the like) read counters the other two keep and
// may be called from any thread.
class SoundPlayer
{
public:
    static SoundPlayer &instance();

    // The longest the window waits for the audio library in one call.
    static constexpr int kWaitMs = 2000;
    // A stream without a sound for this long is closed. A trial's three
    // sounds and the answer take about 10 s and stay on one stream; after a
    // longer pause the next sound starts a new one (on PulseAudio sooner
    // than a running stream's 100-120 ms, on PipeWire's ALSA plugin about
    // 60 ms later), rather than the server mixing silence for minutes.
    static constexpr int kIdleCloseMs = 15000;
    // A stream with no callback for this long has stopped.
    static constexpr int kStallMs = 500;
    // The reason given when the audio library or the device did not answer
    // within kWaitMs. Here, not in soundplayer.cpp, so that the window can
    // give it without linking the audio library.
    static QString notAnswering()
    {
        return QStringLiteral("音訊伺服器沒有回應（等了 %1 秒）").arg(kWaitMs / 1000);
    }

    // The caller's thread.

    // Starts the player's thread, which initialises PortAudio at once, so that
    // its slow start does not hold up the first sound.
    void initializeInBackground();

    // Ends the sound still playing and starts `sound` on the default output
    // device at its own rate and channel count. Returns without waiting for any
    // sound to drain; false with `error` (the reason, in the window's language)
    // when no sound could be started.
    bool start(DecodedSound &&sound, QString *error);

    // The current sound, handed to a stream that was already running and
    // not asked for since, starts on a new stream instead once that
    // stream's callback has stopped (none for kStallMs): a server killed
    // moments ago leaves a stream that counted as running when the sound
    // was handed over, and never asks again. Waits at most `waitMs`; false with `error` when
    // the new stream did not start.
    bool moveUnfedToNewStream(int waitMs, QString *error);

    // Ends the sound still playing, if any, and closes its stream.
    void stop();

    // stop(), then PortAudio is terminated; a later start() initialises it
    // again, unless the player's thread was stuck in the audio library.
    void shutdown();
    // shutdown() left the player's thread behind in the audio library.
    bool leftThreadBehind() const { return detached_; }

    // Any thread.

    // Frees the samples of every sound that has ended (without waiting for
    // the player's thread): called before the next sound is read, so that
    // two long sounds are never held at once.
    void freeEndedSounds();

    // True from a successful start() until the sound has ended: the audio
    // thread has handed over its last sample, and a restart of the stream
    // would no longer play it again.
    bool isActive() const;
    // True once the audio thread has asked the current sound for samples.
    bool hasFedFirstBuffer() const;
    // True once the device has taken the current sound's first sample: it
    // has asked for more than it holds beyond it. A frozen server may take
    // the first buffer and never ask again.
    bool hasReachedDevice() const;
    // The current sound is given up on: it is never played, however late the
    // device asks for it.
    void abandon();
    // The current stream's output latency in seconds (0 without a stream).
    double outputLatency() const;
    // The player's thread has been in one call of the audio library for
    // longer than kWaitMs (kInitStuckMs for PortAudio's first start, which
    // probes every device and takes seconds on some machines): it may never
    // come back.
    bool isStuck() const;
    static constexpr int kInitStuckMs = 15000;

    // Counters since the program started, for the benchmarks and tests.
    struct Stats
    {
        std::uint64_t underflows = 0;       // callbacks told of an output underflow (each one a stream restart)
        std::uint64_t streamsOpened = 0;    // output streams opened
        std::uint64_t reinitialisations = 0; // PortAudio restarts after a failed open
    };
    Stats stats() const;

private:
    struct Stream;

    SoundPlayer();
    ~SoundPlayer();

    // Shared by all three threads (the audio thread through each stream's
    // SoundFeed): how far each sound has got, and the sounds that have ended.
    // Made with the player and never replaced.
    const std::unique_ptr<PlayProgress> progress_;
    const std::unique_ptr<SoundBin> bin_; // freed by the caller before it reads the next sound, or by housekeeping

    // The caller's thread: hands jobs to the player's thread.

    // Runs `job` on the player's thread; false when it did not finish within
    // `waitMs` (a job that has begun then finishes later, told that nobody
    // waits for it, and `undo` runs after it; one that has not begun does
    // nothing).
    bool runOnWorker(const std::function<void(const std::atomic<bool> &abandoned)> &job,
                     const std::function<void()> &undo = {}, int waitMs = kWaitMs);
    void ensureWorker();
    std::thread worker_;
    bool detached_ = false; // a stuck thread was left behind

    // Between the caller's thread and the player's.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;       // the job waiting to run, guarded by mutex_
    bool busy_ = false;               // a job is waiting or running, guarded by mutex_
    bool quit_ = false;               // guarded by mutex_
    std::atomic<std::int64_t> busySinceMs_{-1}; // when the player's thread began its current call, -1 between calls
    std::atomic<bool> initialising_{false};     // that call is PortAudio's first start

    // The player's thread only.
    void workerMain();
    void workerLoop();
    bool workerInitialize(QString *error);
    bool workerStart(std::unique_ptr<FedSound> sound, QString *error);
    bool workerOpen(int rate, int channels, std::unique_ptr<FedSound> sound, QString *error);
    bool workerMoveUnfed(QString *error);
    // Closes the stream; the sound handed over last goes to `unfed` if none
    // of it was asked for.
    void workerClose(std::unique_ptr<FedSound> *unfed = nullptr);
    void workerHousekeeping();
    bool streamRuns() const; // the stream is active and its callback recently ran
    bool initialized_ = false;
    int initError_ = 0;
    std::unique_ptr<Stream> stream_;
    std::vector<std::unique_ptr<Stream>> trash_; // closed, freed once the window has its answer
    std::int64_t idleSinceMs_ = -1;
};

// Reads the whole sound file at `path` and starts it on the player, ending
// the sound still playing. Returns once the device has taken its first
// sample, within kWaitMs from the start; false with `error` (the reason, in
// the window's language) when the file cannot be read or the sound was not
// started, or not taken in time (then it is never played).
bool playSoundFile(const QString &path, QString *error);

// The same for a sound already in memory (made, not read from a file).
bool playDecodedSound(DecodedSound &&sound, QString *error);

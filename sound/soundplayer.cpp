#include "soundplayer.h"

#include "soundfeed.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <portaudio.h>
#include <vector>
#ifdef TOVI_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#ifdef TOVI_HAVE_JACK
#include <jack/jack.h>
#endif

// The file runs on three threads, one section each:
//   1. the caller's thread (tovi-audio's main thread): start, stop,
//      shutdown, playSoundFile; each hands a job to the player's thread and
//      waits for it at most kWaitMs. The queries read only atomics and may
//      run on any thread.
//   2. the player's thread: every PortAudio call; owns the stream.
//   3. PortAudio's audio thread: feedCallback, which leaves each buffer to
//      the stream's SoundFeed (soundfeed.cpp) and must never wait.
// The choice of device and the parameters it is opened with come first:
// they run wherever PortAudio is called, the player's thread here.

namespace {

// Output latency asked of PortAudio. At 30 ms a busy machine (bench_sweep
// --load 15) ran PulseAudio dry in cascades of restarts and lost whole
// sounds; 50 and 70 ms held. 100 ms keeps twice that margin, and asks
// PipeWire for no shorter block than its default.
constexpr double kLatency = 0.1;
// Silence at the start of a new stream: a server takes a new stream in at its
// own latency and drops that much of what comes first.
constexpr double kLeadIn = 0.045;
// A restart of the stream (after an underflow) drops up to about two
// latencies of queued output; a sound that began that recently is played
// again from its start, after kSettle of silence.
constexpr double kReplayWithin = 2 * kLatency;
constexpr double kSettle = 0.03;

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString paText(PaError err)
{
    return QString::fromLocal8Bit(Pa_GetErrorText(err));
}

// Errors where starting PortAudio afresh may help: the device list it made at
// start-up no longer matches what the system has (a server that went away
// and came back, or one that started late).
bool mayHelpToReinitialise(PaError err)
{
    return err != paInvalidChannelCount && err != paInvalidSampleRate && err != paSampleFormatNotSupported &&
           err != paInsufficientMemory;
}

// The stream's callback, in section 3.
int feedCallback(const void *, void *output, unsigned long frameCount, const PaStreamCallbackTimeInfo *,
                 PaStreamCallbackFlags flags, void *userData);

#ifdef TOVI_HAVE_ALSA
void silentAlsa(const char *, int, const char *, int, const char *, ...) {}
#endif
#ifdef TOVI_HAVE_JACK
void silentJack(const char *) {}
#endif

} // namespace

void silenceAudioLibraryProbes()
{
#ifdef TOVI_HAVE_ALSA
    snd_lib_error_set_handler(silentAlsa);
#endif
#ifdef TOVI_HAVE_JACK
    jack_set_error_function(silentJack);
    jack_set_info_function(silentJack);
#endif
    // Asking for JACK must never start a JACK server.
    if (!qEnvironmentVariableIsSet("JACK_NO_START_SERVER"))
        qputenv("JACK_NO_START_SERVER", "1");
}

namespace {

PaStreamParameters parametersOn(PaDeviceIndex device, int channels)
{
    PaStreamParameters out{};
    out.device = device;
    const PaDeviceInfo *info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (!info) {
        out.device = paNoDevice;
        return out;
    }
    out.channelCount = channels;
    out.sampleFormat = paInt16;
    out.suggestedLatency = std::max(kLatency, info->defaultLowOutputLatency);
    return out;
}

} // namespace

int outputDeviceFor(int rate, int channels)
{
    const PaHostApiIndex wasapi = Pa_HostApiTypeIdToHostApiIndex(paWASAPI);
    const PaHostApiInfo *api = wasapi < 0 ? nullptr : Pa_GetHostApiInfo(wasapi);
    if (api && api->defaultOutputDevice != paNoDevice) {
        const PaStreamParameters out = parametersOn(api->defaultOutputDevice, channels);
        if (out.device != paNoDevice && Pa_IsFormatSupported(nullptr, &out, rate) == paFormatIsSupported)
            return out.device;
    }
    return Pa_GetDefaultOutputDevice();
}

PaStreamParameters outputParametersFor(int rate, int channels)
{
    return parametersOn(outputDeviceFor(rate, channels), channels);
}

// The player's thread only, but for the feed, which the audio thread uses
// while the stream runs.
struct SoundPlayer::Stream
{
    PaStream *pa = nullptr;
    int rate = 0;
    int channels = 0;
    std::unique_ptr<SoundFeed> feed;
    std::uint64_t openedFor = 0; // the sound it was opened with
};

// ===========================================================================
// 1. The caller's thread
//
// Never calls PortAudio and never touches the stream: every such call is a
// job that runOnWorker hands to the player's thread (the jobs' bodies, in the
// lambdas below, run there). Waits for a job at most kWaitMs, or the time it
// is given; a sound started by a job that finishes after that is closed
// again there.
// ===========================================================================

SoundPlayer::SoundPlayer() : progress_(std::make_unique<PlayProgress>()), bin_(std::make_unique<SoundBin>()) {}

SoundPlayer &SoundPlayer::instance()
{
    // Never destroyed: a player's thread stuck in a sound server that does
    // not answer may still use it while the process ends.
    static SoundPlayer *player = new SoundPlayer;
    return *player;
}

SoundPlayer::~SoundPlayer()
{
    shutdown();
}

void SoundPlayer::ensureWorker()
{
    if (worker_.joinable() || detached_)
        return;
    // It sets an environment variable: never while another thread may read one.
    silenceAudioLibraryProbes();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = true; // initialising
        quit_ = false;
        job_ = nullptr;
    }
    worker_ = std::thread([this] { workerMain(); });
}

void SoundPlayer::initializeInBackground()
{
    ensureWorker();
}

bool SoundPlayer::runOnWorker(const std::function<void(const std::atomic<bool> &)> &job,
                              const std::function<void()> &undo, int waitMs)
{
    ensureWorker();
    if (detached_)
        return false;
    struct State
    {
        bool done = false; // guarded by mutex_
        std::atomic<bool> abandoned{false};
    };
    auto state = std::make_shared<State>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    // An earlier job may still be stuck in the audio library.
    if (!wake_.wait_until(lock, deadline, [this] { return !busy_; }))
        return false;
    busy_ = true;
    // Runs on the player's thread.
    job_ = [this, state, job, undo] {
        job(state->abandoned);
        bool late = false;
        {
            // Done or abandoned, decided once under the lock the window waits with.
            std::lock_guard<std::mutex> g(mutex_);
            late = state->abandoned;
            state->done = true;
        }
        if (late && undo)
            undo();
    };
    wake_.notify_all();
    if (!wake_.wait_until(lock, deadline, [&] { return state->done; })) {
        state->abandoned = true; // under the lock: the job's end sees it
        return false;
    }
    return true;
}

bool SoundPlayer::start(DecodedSound &&sound, QString *error)
{
    auto s = std::make_shared<std::unique_ptr<FedSound>>(new FedSound);
    (*s)->frames = sound.frames();
    (*s)->decoded = std::move(sound);
    struct Result
    {
        bool ok = false;
        QString error;
    };
    auto result = std::make_shared<Result>();
    const bool answered = runOnWorker(
        [this, s, result](const std::atomic<bool> &abandoned) {
            if (abandoned)
                return; // the window reported a failure before this could begin
            result->ok = workerStart(std::move(*s), &result->error);
        },
        [this, result] {
            // Started after the window had reported a failure: nobody waits for it.
            if (result->ok)
                workerClose();
        });
    if (!answered) {
        if (error)
            *error = notAnswering();
        return false;
    }
    if (!result->ok && error)
        *error = result->error;
    return result->ok;
}

bool SoundPlayer::moveUnfedToNewStream(int waitMs, QString *error)
{
    struct Result
    {
        bool ok = false;
        QString error;
    };
    auto result = std::make_shared<Result>();
    const bool answered = runOnWorker(
        [this, result](const std::atomic<bool> &abandoned) {
            if (!abandoned)
                result->ok = workerMoveUnfed(&result->error);
        },
        [this, result] {
            if (result->ok)
                workerClose();
        },
        waitMs);
    if (!answered) {
        if (error)
            *error = notAnswering();
        return false;
    }
    if (!result->ok && error)
        *error = result->error;
    return result->ok;
}

void SoundPlayer::stop()
{
    if (worker_.joinable())
        runOnWorker([this](const std::atomic<bool> &) { workerClose(); });
}

void SoundPlayer::shutdown()
{
    if (!worker_.joinable())
        return;
    const bool answered = runOnWorker([this](const std::atomic<bool> &) {
        workerClose();
        trash_.clear();
        if (initialized_) {
            Pa_Terminate();
            initialized_ = false;
        }
    });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (answered) {
        worker_.join();
    } else {
        // Stuck in the audio library: the process goes on without sound
        // rather than start a second thread beside it.
        worker_.detach();
        detached_ = true;
    }
}

bool playSoundFile(const QString &path, QString *error)
{
    // A file that cannot be read leaves the sound that is playing alone. One
    // that has ended gives back its memory first.
    SoundPlayer::instance().freeEndedSounds();
    DecodedSound sound = decodeSound(path);
    if (!sound.ok()) {
        if (error)
            *error = sound.error;
        return false;
    }
    return playDecodedSound(std::move(sound), error);
}

bool playDecodedSound(DecodedSound &&sound, QString *error)
{
    SoundPlayer &player = SoundPlayer::instance();
    player.freeEndedSounds();
    // Played once the device has taken the first sample, within the player's
    // bound from the start: a server that stopped answering may still take
    // the first buffer. On a server that answers this is the lead-in and
    // about one buffer, 0.05 to 0.2 s.
    const std::int64_t started = nowMs();
    if (!player.start(std::move(sound), error))
        return false;
    bool moved = false;
    while (!player.hasReachedDevice()) {
        const std::int64_t waited = nowMs() - started;
        if (waited >= SoundPlayer::kWaitMs) {
            player.abandon();
            if (error)
                *error = SoundPlayer::notAnswering();
            return false;
        }
        // Not asked for in a stall's time: the stream stopped (once).
        if (!moved && waited >= SoundPlayer::kStallMs && !player.hasFedFirstBuffer()) {
            moved = true;
            if (!player.moveUnfedToNewStream(int(SoundPlayer::kWaitMs - waited), error)) {
                player.abandon();
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// ---------------------------------------------------------------------------
// The queries: any thread. They read atomics only.
// ---------------------------------------------------------------------------

void SoundPlayer::freeEndedSounds()
{
    bin_->freeAll();
}

bool SoundPlayer::isActive() const
{
    return progress_->finished.load(std::memory_order_acquire) < progress_->handed.load(std::memory_order_acquire);
}

bool SoundPlayer::hasReachedDevice() const
{
    const std::uint64_t handed = progress_->handed.load(std::memory_order_acquire);
    return handed > 0 && progress_->reached.load(std::memory_order_acquire) >= handed;
}

void SoundPlayer::abandon()
{
    progress_->abandoned.store(progress_->handed.load(std::memory_order_acquire), std::memory_order_release);
}

bool SoundPlayer::hasFedFirstBuffer() const
{
    const std::uint64_t handed = progress_->handed.load(std::memory_order_acquire);
    return handed > 0 && progress_->firstFed.load(std::memory_order_acquire) >= handed;
}

double SoundPlayer::outputLatency() const
{
    return progress_->latency.load(std::memory_order_relaxed);
}

bool SoundPlayer::isStuck() const
{
    const std::int64_t since = busySinceMs_.load();
    return since >= 0 && nowMs() - since > (initialising_.load() ? kInitStuckMs : kWaitMs);
}

SoundPlayer::Stats SoundPlayer::stats() const
{
    Stats s;
    s.underflows = progress_->underflows.load(std::memory_order_relaxed);
    s.streamsOpened = progress_->streamsOpened.load(std::memory_order_relaxed);
    s.reinitialisations = progress_->reinitialisations.load(std::memory_order_relaxed);
    return s;
}

// ===========================================================================
// 2. The player's thread
//
// Makes every PortAudio call, one job at a time, and owns stream_, trash_,
// initialized_ and idleSinceMs_. Hands sounds to the stream's feed and numbers
// them in progress_->handed; ends them in progress_->finished when it closes
// the stream. After each job and at least once a second it frees what has
// ended and closes a stream that stopped or has been idle for kIdleCloseMs.
// ===========================================================================

void SoundPlayer::workerMain()
{
    busySinceMs_.store(nowMs());
    initialising_.store(true);
    workerInitialize(nullptr);
    initialising_.store(false);
    busySinceMs_.store(-1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }
    wake_.notify_all();
    workerLoop();
}

void SoundPlayer::workerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return bool(job_) || quit_; });
        if (job_) {
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            lock.unlock();
            busySinceMs_.store(nowMs());
            job();
            busySinceMs_.store(-1);
            lock.lock();
            busy_ = false;
            wake_.notify_all();
        } else if (quit_) {
            return;
        }
        lock.unlock();
        busySinceMs_.store(nowMs());
        workerHousekeeping();
        busySinceMs_.store(-1);
        lock.lock();
    }
}

bool SoundPlayer::workerInitialize(QString *error)
{
    if (!initialized_) {
        initError_ = Pa_Initialize();
        initialized_ = initError_ == paNoError;
    }
    if (!initialized_ && error)
        *error = QStringLiteral("音訊系統無法啟動（%1）").arg(paText(initError_));
    return initialized_;
}

bool SoundPlayer::streamRuns() const
{
    return Pa_IsStreamActive(stream_->pa) == 1 &&
           nowMs() - stream_->feed->lastCallbackMs.load(std::memory_order_relaxed) < kStallMs;
}

bool SoundPlayer::workerStart(std::unique_ptr<FedSound> sound, QString *error)
{
    const int rate = sound->decoded.sampleRate;
    const int channels = sound->decoded.channels;
    if (stream_) {
        const bool sameFormat = stream_->rate == rate && stream_->channels == channels;
        if (!sameFormat || !streamRuns())
            workerClose();
    }
    if (!stream_)
        return workerOpen(rate, channels, std::move(sound), error);

    // The running stream takes the sound at its next callback.
    sound->generation = progress_->handed.load(std::memory_order_relaxed) + 1;
    progress_->handed.store(sound->generation, std::memory_order_release);
    delete stream_->feed->handOver(sound.release()); // one never played
    return true;
}

bool SoundPlayer::workerOpen(int rate, int channels, std::unique_ptr<FedSound> sound, QString *error)
{
    QString reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!workerInitialize(error))
            return false;
        PaError err = paNoError;
        const PaStreamParameters out = outputParametersFor(rate, channels);
        if (out.device == paNoDevice) {
            err = paDeviceUnavailable;
            reason = QStringLiteral("找不到音訊輸出裝置：沒有音效卡，或音訊伺服器沒有執行");
        } else {
            auto stream = std::make_unique<Stream>();
            stream->rate = rate;
            stream->channels = channels;
            stream->feed = std::make_unique<SoundFeed>(channels, std::size_t(kReplayWithin * rate),
                                                       std::size_t(kSettle * rate), progress_.get(), bin_.get());
            // Primed from the callback: the first buffer holds the sound, not
            // a buffer of silence before it.
            err = Pa_OpenStream(&stream->pa, nullptr, &out, rate, paFramesPerBufferUnspecified,
                                paPrimeOutputBuffersUsingStreamCallback, feedCallback, stream->feed.get());
            if (err != paNoError) {
                reason = QStringLiteral("輸出裝置不能播放這個格式（%1 Hz，%2 聲道）：%3").arg(rate).arg(channels).arg(paText(err));
            } else {
                sound->position = 0;
                sound->generation = progress_->handed.load(std::memory_order_relaxed) + 1;
                progress_->handed.store(sound->generation, std::memory_order_release);
                const PaStreamInfo *opened = Pa_GetStreamInfo(stream->pa);
                const double latency = opened ? opened->outputLatency : out.suggestedLatency;
                stream->openedFor = sound->generation;
                stream->feed->begin(sound.release(), std::size_t(kLeadIn * rate), std::size_t(latency * rate));
                stream->feed->lastCallbackMs.store(nowMs(), std::memory_order_relaxed);
                err = Pa_StartStream(stream->pa);
                if (err == paNoError) {
                    progress_->latency.store(latency, std::memory_order_relaxed);
                    progress_->streamsOpened.fetch_add(1, std::memory_order_relaxed);
                    stream_ = std::move(stream);
                    return true;
                }
                Pa_CloseStream(stream->pa);
                sound.reset(stream->feed->takeCurrent());
                progress_->finished.store(progress_->handed.load(std::memory_order_relaxed), std::memory_order_release);
                reason = QStringLiteral("音訊輸出無法開始（%1）").arg(paText(err));
            }
        }
        if (attempt > 0 || !mayHelpToReinitialise(err))
            break;
        Pa_Terminate();
        initialized_ = false;
        progress_->reinitialisations.fetch_add(1, std::memory_order_relaxed);
    }
    if (error)
        *error = reason;
    return false;
}

bool SoundPlayer::workerMoveUnfed(QString *error)
{
    // A stream opened for the sound is only slow to start; one fed meanwhile,
    // or whose callback still runs, plays it.
    if (!stream_ || stream_->openedFor == progress_->handed.load(std::memory_order_relaxed) || hasFedFirstBuffer()
        || streamRuns())
        return true;
    const int rate = stream_->rate, channels = stream_->channels;
    std::unique_ptr<FedSound> sound;
    workerClose(&sound);
    if (!sound)
        return true; // asked for just before the stream stopped: it plays, or times out
    return workerOpen(rate, channels, std::move(sound), error);
}

void SoundPlayer::workerClose(std::unique_ptr<FedSound> *unfed)
{
    if (!stream_)
        return;
    // Abort drops what is buffered at once; stopping would wait for it.
    Pa_AbortStream(stream_->pa);
    Pa_CloseStream(stream_->pa);
    stream_->pa = nullptr;
    if (unfed)
        unfed->reset(stream_->feed->takeUnfed());
    stream_->feed->retireAll();
    progress_->finished.store(progress_->handed.load(std::memory_order_relaxed), std::memory_order_release);
    progress_->latency.store(0, std::memory_order_relaxed);
    trash_.push_back(std::move(stream_)); // its samples are freed after the window has its answer
    idleSinceMs_ = -1;
}

void SoundPlayer::workerHousekeeping()
{
    trash_.clear();
    bin_->freeAll();
    if (!stream_)
        return;
    if (!streamRuns()) {
        workerClose(); // the server went away or stopped answering
        return;
    }
    if (isActive()) {
        idleSinceMs_ = -1;
    } else if (idleSinceMs_ < 0) {
        idleSinceMs_ = nowMs();
    } else if (nowMs() - idleSinceMs_ > kIdleCloseMs) {
        workerClose();
        trash_.clear();
    }
}

// ===========================================================================
// 3. PortAudio's audio thread
//
// Touches only the stream's SoundFeed (soundfeed.cpp), which takes the next
// sound from the player's thread and notes in progress_ how far each sound
// has got, without a lock: it must never wait.
// ===========================================================================

namespace {

int feedCallback(const void *, void *output, unsigned long frameCount, const PaStreamCallbackTimeInfo *,
                 PaStreamCallbackFlags flags, void *userData)
{
    auto *feed = static_cast<SoundFeed *>(userData);
    feed->lastCallbackMs.store(nowMs(), std::memory_order_relaxed);
    feed->fill(static_cast<std::int16_t *>(output), frameCount, flags & paOutputUnderflow);
    return paContinue;
}

} // namespace

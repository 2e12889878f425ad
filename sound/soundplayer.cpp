#include "soundplayer.h"

#include <cmath>
#include <cstring>
#include <portaudio.h>

struct SoundPlayer::Playback
{
    DecodedSound sound;
    std::size_t frames = 0;
    std::size_t position = 0;     // next frame to play; audio thread only
    std::size_t silenceAfter = 0; // silent frames to feed after the last one
    std::size_t silenceFed = 0;   // audio thread only
    std::atomic<bool> fed{false};
    PaStream *stream = nullptr;
};

namespace {

QString paError(const char *what, PaError err)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(Pa_GetErrorText(err)));
}

// PortAudio's audio thread: copies the next samples, then silence. After the
// last sample it goes on with silence for a while (see silenceAfter), because
// ALSA drops what is still buffered when the stream completes.
int feed(const void *, void *output, unsigned long frameCount, const PaStreamCallbackTimeInfo *,
         PaStreamCallbackFlags, void *userData)
{
    auto *p = static_cast<SoundPlayer::Playback *>(userData);
    const std::size_t channels = std::size_t(p->sound.channels);
    auto *out = static_cast<std::int16_t *>(output);
    const std::size_t left = p->frames - p->position;
    const std::size_t n = left < frameCount ? left : std::size_t(frameCount);
    if (n > 0) {
        std::memcpy(out, p->sound.samples.data() + p->position * channels, n * channels * sizeof(std::int16_t));
        p->position += n;
    }
    const std::size_t silent = std::size_t(frameCount) - n;
    if (silent > 0)
        std::memset(out + n * channels, 0, silent * channels * sizeof(std::int16_t));
    p->fed.store(true, std::memory_order_relaxed);
    if (p->position < p->frames)
        return paContinue;
    p->silenceFed += silent;
    return p->silenceFed >= p->silenceAfter ? paComplete : paContinue;
}

} // namespace

SoundPlayer &SoundPlayer::instance()
{
    static SoundPlayer player;
    return player;
}

SoundPlayer::~SoundPlayer()
{
    shutdown();
}

void SoundPlayer::initializeInBackground()
{
    if (initialized_ || initThread_.joinable())
        return;
    initThread_ = std::thread([this] { initResult_ = Pa_Initialize(); });
}

bool SoundPlayer::ensureInitialized(QString *error)
{
    if (initThread_.joinable()) {
        initThread_.join();
        initialized_ = initResult_ == paNoError;
    } else if (!initialized_) {
        initResult_ = Pa_Initialize();
        initialized_ = initResult_ == paNoError;
    }
    if (!initialized_ && error)
        *error = paError("PortAudio cannot start", initResult_);
    return initialized_;
}

bool SoundPlayer::start(DecodedSound &&sound, QString *error)
{
    stop();
    if (!ensureInitialized(error))
        return false;

    auto playback = std::make_unique<Playback>();
    playback->sound = std::move(sound);
    playback->frames = playback->sound.frames();
    const int channels = playback->sound.channels;
    const double rate = playback->sound.sampleRate;

    PaStreamParameters out{};
    out.device = Pa_GetDefaultOutputDevice();
    if (out.device == paNoDevice) {
        if (error)
            *error = QStringLiteral("no audio output device");
        return false;
    }
    const PaDeviceInfo *device = Pa_GetDeviceInfo(out.device);
    if (!device) {
        if (error)
            *error = QStringLiteral("the audio output device cannot be queried");
        return false;
    }
    out.channelCount = channels;
    out.sampleFormat = paInt16;
    out.suggestedLatency = device->defaultLowOutputLatency;
    out.hostApiSpecificStreamInfo = nullptr;

    // Opening checks the channel count and rate against the device.
    PaError err = Pa_OpenStream(&playback->stream, nullptr, &out, rate, paFramesPerBufferUnspecified, paNoFlag,
                                feed, playback.get());
    if (err != paNoError) {
        if (error)
            *error = paError("the output device refuses the sound", err);
        return false;
    }
    // Silence after the last sample for twice the output latency: the device's
    // buffer and the one being filled when the stream completes (one latency
    // alone still cut up to the last 5 ms at 8 kHz on PulseAudio).
    const PaStreamInfo *info = Pa_GetStreamInfo(playback->stream);
    const double latency = info ? info->outputLatency : device->defaultLowOutputLatency;
    playback->silenceAfter = std::size_t(std::ceil(2 * latency * rate));

    err = Pa_StartStream(playback->stream);
    if (err != paNoError) {
        if (error)
            *error = paError("the output stream does not start", err);
        Pa_CloseStream(playback->stream);
        return false;
    }
    current_ = std::move(playback);
    return true;
}

void SoundPlayer::stop()
{
    if (!current_)
        return;
    // Abort drops the buffered audio at once; Pa_StopStream would wait for it.
    Pa_AbortStream(current_->stream);
    Pa_CloseStream(current_->stream);
    current_.reset(); // the samples go only now that the audio thread is done with them
}

void SoundPlayer::shutdown()
{
    if (initThread_.joinable()) {
        initThread_.join();
        initialized_ = initResult_ == paNoError;
    }
    stop();
    if (initialized_) {
        Pa_Terminate();
        initialized_ = false;
    }
}

bool SoundPlayer::isActive() const
{
    return current_ && Pa_IsStreamActive(current_->stream) == 1;
}

bool SoundPlayer::hasFedFirstBuffer() const
{
    return current_ && current_->fed.load(std::memory_order_relaxed);
}

double SoundPlayer::outputLatency() const
{
    if (!current_)
        return 0;
    const PaStreamInfo *info = Pa_GetStreamInfo(current_->stream);
    return info ? info->outputLatency : 0;
}

AudioSession::AudioSession()
{
    SoundPlayer::instance().initializeInBackground();
}

AudioSession::~AudioSession()
{
    SoundPlayer::instance().shutdown();
}

#pragma once

#include "decodedsound.h"

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

typedef void PaStream;

// The one playback of the process on PortAudio's default output device. Used
// from the window's thread only; the sound itself is fed from PortAudio's
// audio thread, which touches nothing but the current playback.
class SoundPlayer
{
public:
    static SoundPlayer &instance();

    // Starts initialising PortAudio on a thread of its own, so that the 60-170 ms
    // it takes do not hold up the window. start() waits for it if it has not
    // finished yet, and initialises PortAudio itself if this was never called.
    void initializeInBackground();

    // Ends the sound still playing (at once, without waiting for it) and starts
    // `sound` on the default output device at its own rate and channel count.
    // Returns false with `error` set when no stream could be started; the old
    // sound has then ended too.
    bool start(DecodedSound &&sound, QString *error);

    // Ends the sound still playing, if any, and frees its samples.
    void stop();

    // stop(), then PortAudio is terminated; a later start() initialises it again.
    void shutdown();

    // True while the current playback's stream is still running.
    bool isActive() const;
    // True once the audio thread has asked the current playback for samples.
    bool hasFedFirstBuffer() const;
    // The current stream's output latency in seconds (0 without a stream).
    double outputLatency() const;

    struct Playback;

private:
    SoundPlayer() = default;
    ~SoundPlayer();
    bool ensureInitialized(QString *error);

    std::thread initThread_;
    int initResult_ = 0;   // PaError of Pa_Initialize, written by whoever ran it
    bool initialized_ = false;
    std::unique_ptr<Playback> current_;
};

// Keeps PortAudio for the lifetime of the program: initialises it in the
// background from construction on and ends the playback and PortAudio when
// destroyed. Create it once the window is shown.
class AudioSession
{
public:
    AudioSession();
    ~AudioSession();
    AudioSession(const AudioSession &) = delete;
    AudioSession &operator=(const AudioSession &) = delete;
};

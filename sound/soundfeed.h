#pragma once

#include "decodedsound.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// What the audio thread does with the sounds the player hands it: the
// lead-in, each sound's samples, and silence between sounds. Kept apart from
// PortAudio so that what a stream is fed can be checked buffer by buffer.

// Shared by the caller's, the player's and the audio thread. Sounds are
// numbered in the order they are handed over; each counter holds the number
// of the last sound that got that far.
//
// A sound's life:
//
//   handed    The player's thread gives it to the stream's feed: begin() on
//             a new stream, after a lead-in of silence; handOver() on a
//             running one, at its next buffer. From here isActive().
//      |
//   firstFed  The audio thread puts its first samples in a buffer.
//      |      hasFedFirstBuffer().
//      |
//   reached   The audio thread sees that the device asked for more than it
//      |      holds beyond the first sample: it has taken it.
//      |      hasReachedDevice(); playSoundFile returns.
//      |
//   finished  The audio thread has fed the last sample, the sound has
//             reached the device, and it began too long ago for a stream
//             restart to play it again; its samples go to the bin.
//             isActive() is false again.
//
// A sound without samples passes all four at once.
//
// Off that path:
// - Between handed and reached the caller may give up (abandon(), or
//   playSoundFile after kWaitMs): `abandoned` takes the number, and the next
//   buffer ends the sound (finished) without playing any more of it.
// - Between handed and firstFed, a sound handed to a stream that was already
//   running and not asked for within kStallMs is moved
//   (moveUnfedToNewStream): the player's thread closes that stream, takes the
//   sound back whole (takeUnfed) and opens a new stream with it, where it is
//   handed over again under a new number.
// - A sound handed over ends the one playing at the next buffer; one the
//   audio thread had not taken yet is never played.
// - Closing the stream (stop, a new format, a stream that stopped or did
//   not start) ends every sound it held: finished takes the last number
//   handed.
// - An underflow restarts the stream; a sound that began within the span the
//   restart drops plays again from its start, and so is not yet finished.
struct PlayProgress
{
    std::atomic<std::uint64_t> handed{0};   // the last sound handed to the audio thread
    std::atomic<std::uint64_t> firstFed{0}; // the last sound whose first samples were fed
    // The last sound whose first sample the device has taken: it has asked
    // for more than it can hold beyond that sample.
    std::atomic<std::uint64_t> reached{0};
    // The last sound the window gave up on: never played late.
    std::atomic<std::uint64_t> abandoned{0};
    // The last sound that has ended: its last sample was fed and a restart of
    // the stream can no longer make it play again.
    std::atomic<std::uint64_t> finished{0};
    std::atomic<std::uint64_t> underflows{0};
    std::atomic<std::uint64_t> streamsOpened{0};
    std::atomic<std::uint64_t> reinitialisations{0};
    std::atomic<double> latency{0};
};

struct FedSound
{
    DecodedSound decoded;
    std::size_t frames = 0;
    std::size_t position = 0; // next frame to play; audio thread only
    std::uint64_t firstAt = 0; // the stream's frame that holds the first sample; audio thread only
    std::uint64_t generation = 0;
    FedSound *nextRetired = nullptr;
};

// Sounds the audio thread is done with, freed by whichever thread next wants
// the memory: pushed and taken without a lock, as the audio thread must never
// wait.
class SoundBin
{
public:
    ~SoundBin() { freeAll(); }
    void push(FedSound *s);
    void freeAll();

private:
    std::atomic<FedSound *> top_{nullptr};
};

// The feed of one output stream.
class SoundFeed
{
public:
    // A stream restart (after an underflow) drops up to about two latencies
    // of queued output: a sound that began within `replayWithin` frames of it
    // is played again from its start, after `settle` frames of silence.
    SoundFeed(int channels, std::size_t replayWithin, std::size_t settle, PlayProgress *progress, SoundBin *bin);
    ~SoundFeed();
    SoundFeed(const SoundFeed &) = delete;
    SoundFeed &operator=(const SoundFeed &) = delete;

    // Player's thread, before the stream starts: the first sound after
    // `leadIn` frames of silence. The device holds up to `queued` frames
    // before it asks for more (PortAudio's output latency).
    void begin(FedSound *sound, std::size_t leadIn, std::size_t queued);
    // Player's thread, while the stream runs: the sound the next buffer
    // starts with. A sound handed over earlier and not yet taken is returned,
    // never played.
    FedSound *handOver(FedSound *sound);
    // Player's thread, after the stream has stopped: the sound it held.
    FedSound *takeCurrent();
    // Player's thread, after the stream has stopped: the sound handed over
    // last, if no buffer has asked for any of it (else null).
    FedSound *takeUnfed();
    // Player's thread, after the stream has stopped: every sound it holds
    // goes to the bin.
    void retireAll();

    // Audio thread: fills `frames` frames of `out`; `underflow` when the
    // device ran dry before this buffer.
    void fill(std::int16_t *out, std::size_t frames, bool underflow);

    std::atomic<std::int64_t> lastCallbackMs{0};

private:
    void noteReached(FedSound *s);
    void finishIfPast(FedSound *s);

    const std::size_t channels_;
    const std::size_t replayWithin_;
    const std::size_t settle_;
    PlayProgress *const progress_;
    SoundBin *const bin_;
    std::atomic<FedSound *> pending_{nullptr}; // the next sound, handed over by the player's thread
    // Audio thread only while the stream runs.
    FedSound *current_ = nullptr;
    std::size_t leadIn_ = 0;     // silent frames still to play before the current sound
    std::size_t sinceStart_ = 0; // frames played since the current sound began
    std::uint64_t written_ = 0;  // frames handed to the device
    std::uint64_t queued_ = 0;
};

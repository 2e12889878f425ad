#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <optional>

// The messages between the window and tovi-audio, the process that owns the
// audio library: the window asks over the helper's standard input, the helper
// answers and reports over its standard output. Each message is one frame: its
// length (4 bytes, little-endian), then its body. Both ends are built
// together, so there is no version to agree on.

// What the helper's player has done with the sounds it was given.
struct PlayerState
{
    bool active = false;      // a sound is playing (SoundPlayer::isActive)
    bool fedFirst = false;    // the current sound's first samples were fed
    bool reached = false;     // the device has taken the current sound's first sample
    bool stuck = false;       // the player's thread has not come back from the audio library
    double latency = 0;       // the stream's output latency in seconds
    std::uint64_t underflows = 0;
    std::uint64_t streamsOpened = 0;
    std::uint64_t reinitialisations = 0;

    bool operator==(const PlayerState &o) const;
    bool operator!=(const PlayerState &o) const { return !(*this == o); }
};

struct AudioMessage
{
    enum Kind : std::uint8_t {
        // window -> helper
        Play = 1, // `text`: the absolute path of the sound file
        Stop = 2,
        Quit = 3,
        // helper -> window
        State = 10,  // `state` changed, or the helper is still there
        Result = 11, // the answer to Play or Stop: `ok`, else `text` says why; with `state`
    };
    Kind kind = State;
    bool ok = false;
    QString text;
    PlayerState state;
};

// The longest body either end accepts: a path or a reason, never a sound.
constexpr std::uint32_t kMaxAudioMessageBytes = 64 * 1024;

QByteArray encodeAudioMessage(const AudioMessage &m);

// Splits the bytes read from a pipe into messages.
class AudioMessageReader
{
public:
    void append(const QByteArray &bytes) { buffer_.append(bytes); }
    // The next whole message, if one has arrived. A frame that cannot be one
    // of ours (too long, an unknown kind, a body that does not parse) sets
    // failed(): the other end is not the program it should be.
    std::optional<AudioMessage> next();
    bool failed() const { return failed_; }

private:
    QByteArray buffer_;
    bool failed_ = false;
};

// The helper's side, on its standard streams: blocks until a whole message
// has come; none at the end of the input or when what came cannot be one.
std::optional<AudioMessage> readAudioMessage(std::FILE *in);
// Writes and flushes one message; the caller keeps two threads from
// writing at once.
void writeAudioMessage(std::FILE *out, const AudioMessage &m);

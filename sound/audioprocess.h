#pragma once

#include "audiolink.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdint>
#include <deque>

class QObject;
class QProcess;

// The window's side of the player: sounds play in tovi-audio, a process of
// their own, so that an audio library that hangs or spins (PortAudio's ALSA
// thread after a PipeWire restart) holds that process and never the window.
// A helper that does not answer, floods its error output or ends is replaced
// by a new one, which finds the audio server afresh; at most kRestartLimit
// times in kRestartWindowMs, then the reason is given instead. The window's
// thread only.
class AudioProcess
{
public:
    static AudioProcess &instance();

    static constexpr int kRestartLimit = 3;
    static constexpr int kRestartWindowMs = 10000;
    // A helper that sends nothing for this long has stopped.
    static constexpr int kSilentMs = 2000;
    // The longest a request may take although the helper keeps saying it is
    // there: a file on a disk or share that stopped answering.
    static constexpr int kRequestLimitMs = 30000;
    // More error output than this within a second is a library thread gone
    // wrong, not a report; and at most kForwardedLines of each helper's
    // lines are passed on to the window's own error output.
    static constexpr qint64 kFloodBytesPerSecond = 32 * 1024;
    static constexpr int kForwardedLines = 5;

    // Starts the helper, which starts the audio library at once, if none runs.
    void launch();

    // Plays the sound file at `path` as playSoundFile() does in the helper:
    // true once the device has taken its first sample; false with `error`.
    bool play(const QString &path, QString *error);

    // Ends the sound still playing, if any, and closes its stream.
    void stop();

    // Ends the helper (asked, then killed if it does not end in time).
    void shutdown();

    // The helper's player, as last heard.
    bool isActive();

    struct Stats
    {
        // Summed over every helper of this window.
        std::uint64_t underflows = 0;
        std::uint64_t streamsOpened = 0;
        std::uint64_t reinitialisations = 0;
        std::uint64_t helpersStarted = 0;
        std::uint64_t helpersReplaced = 0; // ended by the window: hung, stuck, flooding
        // Ended by themselves, unasked (a crash), or asked but with a failing
        // status (a sanitizer's report at the end).
        std::uint64_t helpersFailed = 0;
    };
    Stats stats();
    // The last error lines the helpers wrote, all of them, for a test's message.
    QStringList errorLines() const { return QStringList(lastLines_.begin(), lastLines_.end()); }

    // tovi-audio beside this program, or where the install puts it beside
    // (../libexec/tovi); TOVI_AUDIO_PROGRAM names another.
    static QString programPath();

private:
    AudioProcess() = default;

    enum Outcome { Answered, NoHelper, HelperFailed };
    bool ensureRunning(QString *error);
    Outcome request(const AudioMessage &m, AudioMessage *answer, QString *error);
    void readMessages();
    void readErrors();
    void end(bool ask);
    void replace();
    void replaceSoon();
    qint64 msSinceStart() const;

    QProcess *process_ = nullptr;
    std::uint64_t serial_ = 0;    // counts the helpers started
    QObject *context_ = nullptr;  // of the window's thread, for replaceSoon()
    bool ending_ = false; // this window ends the helper: its exit is no failure
    bool restartDue_ = false; // the next helper replaces one that went wrong
    AudioMessageReader reader_;
    PlayerState state_;
    std::optional<AudioMessage> result_;
    qint64 lastHeardMs_ = 0;
    Stats done_; // the helpers that ended
    std::deque<qint64> restarts_;

    qint64 errorWindowMs_ = 0;
    qint64 errorBytesInWindow_ = 0;
    bool flooding_ = false;
    int linesForwarded_ = 0;
    int linesHeld_ = 0;
    QByteArray partialLine_;
    std::deque<QString> lastLines_;
};

// Keeps the helper for the lifetime of the program and ends it when
// destroyed. Now: started on construction (the audio library's slow start
// then happens before the first sound); WhenAsked: by launch() or the first
// sound, so that the window can be on the screen first.
class AudioSession
{
public:
    enum Start { Now, WhenAsked };
    explicit AudioSession(Start start = Now);
    ~AudioSession();
    AudioSession(const AudioSession &) = delete;
    AudioSession &operator=(const AudioSession &) = delete;
};

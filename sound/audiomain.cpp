// tovi-audio: the one process of tovi that calls the audio library. The
// window starts it, asks on its standard input and reads the answers and the
// player's state on its standard output (audiolink.h). A call into PortAudio
// that never comes back, or a library thread that spins, then holds only this
// process, which the window ends and replaces.

#include "audiolink.h"
#include "soundplayer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// The window takes a helper that says nothing for its bound as hung: the
// state goes out when it changes and at least this often.
constexpr auto kStillThere = std::chrono::milliseconds(200);
// Polled often while a sound plays, so that its end is seen at once; rarely
// between sounds.
constexpr auto kStatePoll = std::chrono::milliseconds(2);
constexpr auto kIdlePoll = std::chrono::milliseconds(50);

std::mutex outputMutex;

void send(const AudioMessage &m)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    writeAudioMessage(stdout, m);
}

PlayerState currentState()
{
    const SoundPlayer &player = SoundPlayer::instance();
    PlayerState s;
    s.active = player.isActive();
    s.fedFirst = player.hasFedFirstBuffer();
    s.reached = player.hasReachedDevice();
    s.stuck = player.isStuck();
    s.latency = player.outputLatency();
    const SoundPlayer::Stats stats = player.stats();
    s.underflows = stats.underflows;
    s.streamsOpened = stats.streamsOpened;
    s.reinitialisations = stats.reinitialisations;
    return s;
}

void sendResult(bool ok, const QString &text = QString())
{
    AudioMessage m;
    m.kind = AudioMessage::Result;
    m.ok = ok;
    m.text = text;
    m.state = currentState();
    send(m);
}

// Sends the player's state as it changes, so that the window sees a sound
// start and end without asking.
class StateReporter
{
public:
    StateReporter()
        : thread_([this] { run(); })
    {
    }
    ~StateReporter()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run()
    {
        PlayerState last;
        auto lastSent = std::chrono::steady_clock::time_point{};
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, last.active ? kStatePoll : kIdlePoll, [this] { return quit_; })) {
            const PlayerState now = currentState();
            const auto t = std::chrono::steady_clock::now();
            if (now != last || t - lastSent >= kStillThere) {
                AudioMessage m;
                m.kind = AudioMessage::State;
                m.state = now;
                send(m);
                last = now;
                lastSent = t;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

int main()
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    SoundPlayer &player = SoundPlayer::instance();
    player.initializeInBackground();
    {
        StateReporter reporter;
        while (const std::optional<AudioMessage> m = readAudioMessage(stdin)) {
            if (m->kind == AudioMessage::Play) {
                QString error;
                const bool ok = playSoundFile(m->text, &error);
                sendResult(ok, error);
            } else if (m->kind == AudioMessage::Stop) {
                player.stop();
                sendResult(true);
            } else {
                break; // Quit, or not a request
            }
        }
    }
    player.shutdown();
    // A thread left in the audio library must not meet the library's and
    // the C++ runtime's clean-up.
    if (player.leftThreadBehind()) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    return 0;
}

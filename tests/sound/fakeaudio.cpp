// A stand-in for tovi-audio that goes wrong on purpose. TOVI_FAKE_AUDIO lists
// what each helper started in turn does (the last goes on for every later
// one); TOVI_FAKE_AUDIO_COUNT names the file that counts them.
//   ok        answers every request: played
//   refuses   answers every Play: the server did not answer
//   hangs     reads, never answers, sends nothing
//   busy      says it is there every 200 ms, never answers (a read that never ends)
//   floods    on Play, writes lines to its error output without end
//   garbage   answers Play with bytes that are no message
//   stuck     reports a player stuck in the audio library, answers nothing
//   crashes   ends at once with status 3

#include "audiolink.h"
#include "soundplayer.h"

#include <QFile>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void send(AudioMessage::Kind kind, bool ok, const QString &text, const PlayerState &state = {})
{
    AudioMessage m;
    m.kind = kind;
    m.ok = ok;
    m.text = text;
    m.state = state;
    writeAudioMessage(stdout, m);
}

QString myMode()
{
    QFile count(qEnvironmentVariable("TOVI_FAKE_AUDIO_COUNT"));
    int started = 0;
    if (count.open(QIODevice::ReadOnly))
        started = count.readAll().toInt();
    count.close();
    if (count.open(QIODevice::WriteOnly | QIODevice::Truncate))
        count.write(QByteArray::number(started + 1));
    const QStringList modes = qEnvironmentVariable("TOVI_FAKE_AUDIO").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return modes.isEmpty() ? QStringLiteral("ok") : modes.at(std::min(started, int(modes.size()) - 1));
}

} // namespace

int main()
{
    const QString mode = myMode();
    if (mode == QLatin1String("crashes"))
        return 3;
    if (mode == QLatin1String("stuck")) {
        PlayerState stuck;
        stuck.stuck = true;
        send(AudioMessage::State, false, QString(), stuck);
    }
    while (const std::optional<AudioMessage> m = readAudioMessage(stdin)) {
        if (m->kind == AudioMessage::Quit)
            return 0;
        if (mode == QLatin1String("hangs") || mode == QLatin1String("stuck"))
            continue;
        if (mode == QLatin1String("busy") && m->kind == AudioMessage::Play) {
            for (;;) {
                send(AudioMessage::State, false, QString());
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        if (m->kind == AudioMessage::Stop) {
            send(AudioMessage::Result, true, QString());
        } else if (mode == QLatin1String("floods")) {
            for (long i = 0;; ++i)
                std::fprintf(stderr, "Expression 'ready' failed in 'fake.c', line: %ld\n", i);
        } else if (mode == QLatin1String("garbage")) {
            std::fwrite("\x05\0\0\0\x7fnope", 1, 9, stdout);
            std::fflush(stdout);
        } else {
            PlayerState playing;
            playing.active = playing.fedFirst = playing.reached = true;
            playing.streamsOpened = 1;
            const bool ok = mode == QLatin1String("ok");
            send(AudioMessage::Result, ok, ok ? QString() : SoundPlayer::notAnswering(), ok ? playing : PlayerState());
        }
    }
    return 0;
}

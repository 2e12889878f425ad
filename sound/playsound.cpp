#include "playsound.h"

#include "decodedsound.h"
#include "soundplayer.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <cstdio>

namespace {

// The line and the box every failure gives; the box names the file and the
// reason, so that the examiner knows what to put right.
void reportFailure(const QString &path, const QString &reason)
{
    const char *text = "cannot find the wav file";
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    QMessageBox box(QMessageBox::Information, QStringLiteral("error!"), QString::fromLatin1(text), QMessageBox::Ok);
    box.setInformativeText(QStringLiteral("%1\n%2").arg(path, reason));
    box.exec();
}

} // namespace

bool playSound(const QString &path)
{
    // A file that cannot be read leaves the sound that is playing alone. One
    // that has ended gives back its memory first.
    SoundPlayer::instance().freeEndedSounds();
    DecodedSound sound = decodeSound(path);
    if (!sound.ok()) {
        reportFailure(path, sound.error);
        return false;
    }
    // Played once the device has taken the first sample, within the player's
    // bound from the start: a server that stopped answering may still take
    // the first buffer. On a server that answers this is the lead-in and
    // about one buffer, 0.1 to 0.2 s.
    SoundPlayer &player = SoundPlayer::instance();
    QElapsedTimer clock;
    clock.start();
    QString error;
    if (!player.start(std::move(sound), &error)) {
        reportFailure(path, error);
        return false;
    }
    while (!player.hasReachedDevice()) {
        if (clock.elapsed() >= SoundPlayer::kWaitMs) {
            player.abandon();
            reportFailure(path, SoundPlayer::notAnswering());
            return false;
        }
        QThread::msleep(2);
    }
    return true;
}

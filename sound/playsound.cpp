#include "playsound.h"

#include "decodedsound.h"
#include "soundplayer.h"

#include <QMessageBox>
#include <cstdio>

namespace {

void reportFailure()
{
    const char *text = "cannot find the wav file";
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    QMessageBox::information(nullptr, QStringLiteral("error!"), QString::fromLatin1(text));
}

} // namespace

bool playSound(const QString &path)
{
    // A file that cannot be read leaves the sound that is playing alone.
    DecodedSound sound = decodeSound(path);
    QString error;
    if (sound.ok() && SoundPlayer::instance().start(std::move(sound), &error))
        return true;
    reportFailure();
    return false;
}

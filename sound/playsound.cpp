#include "playsound.h"

bool playSound(const QString &)
{
    return false; // filled in by the playback work
}

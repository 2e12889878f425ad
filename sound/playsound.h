#pragma once

#include <QString>

// Reads the whole sound file at `path` and starts playing it on the default
// output device, ending the sound still playing. Returns at once; false after
// a failure, which has already been reported to the user.
bool playSound(const QString &path);

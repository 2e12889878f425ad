#pragma once

// What the system parts of fileio share.

#include <QString>

namespace fileio {

// A new name beside `path` for the file that is to replace it:
// "<path>.tmp-<this process's id>-<random>".
QString temporaryBeside(const QString &path);

// Removes what isStaleTemporary() finds beside `path`; what cannot be
// removed is left for the next time.
void removeStaleTemporaries(const QString &path);

} // namespace fileio

#pragma once

// Files whose reads fail as on a failing disk: from a given offset on, every
// pread of them gives EIO, for the rest of the test process. The program's own
// reads go through pread, which this test library puts in front of the C
// library's; every other file reads as usual. POSIX only.

#include <QString>
#include <QtGlobal>

// Makes the reads of the existing file at `path` that reach `offset` or past
// it fail. False when the file cannot be marked (missing, or too many marked).
bool failReadsFrom(const QString &path, qint64 offset);

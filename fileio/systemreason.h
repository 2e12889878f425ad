#pragma once

// What the system says when a file cannot be had, as the window says it:
// the common reasons in Traditional Chinese with the system's own words after
// them, so that both the examiner and a technician can read them; any other
// reason in the system's words alone. Reasons are errno values on every
// system (fileio.h turns the others' codes into them).

#include <QString>

// "沒有權限（Permission denied）" for EACCES; the system's text alone for an
// errno without a Chinese wording.
QString systemReason(int errnoValue);

// Whether a failed look at a path (stat, open) means that nothing is there: no
// such name, a link to nowhere, a path through a file as if it were a folder,
// a name too long to exist. A link loop or a folder that may not be searched
// leaves open what is there.
bool meansNothingThere(int errnoValue);

// Whether nothing is at `path`, in the sense of meansNothingThere().
bool nothingAt(const QString &path);

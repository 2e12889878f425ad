#pragma once

// The file and folder names the program falls back on when the examiner has
// chosen none, all relative to the working directory. Test folders are laid
// out by these names, so they must not change.

#include <QString>

namespace fixednames {

// The sound folder until one is chosen.
inline const QString kSoundFolder = QStringLiteral("./stiw");
// The table read when none is chosen, or the chosen one does not exist.
inline const QString kTable = QStringLiteral("toviq.csv");
// Where the table is written in random order, and then read from.
inline const QString kShuffledTable = QStringLiteral("output.csv");
// The result file when the save chooser is cancelled.
inline const QString kResultFile = QStringLiteral("resp.txt");
// The pictures on the left and the right candidate's button.
inline const QString kLeftPicture = QStringLiteral("mon1.jpg");
inline const QString kRightPicture = QStringLiteral("mon3.jpg");

} // namespace fixednames

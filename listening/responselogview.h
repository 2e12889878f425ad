#pragma once

// The one way text enters the response log's widget. Kept apart from
// responselog.h so that the window-free code needs no widgets.

#include <QString>
#include <QStringList>

class QTextBrowser;

namespace responselog {

// Appends `text` as a new paragraph, always as plain text: each "\n" starts a
// further paragraph, markup is shown literally. A log scrolled to its end stays there.
void appendLine(QTextBrowser *log, const QString &text);
// The same for each of `texts`, in one insertion.
void appendLines(QTextBrowser *log, const QStringList &texts);

} // namespace responselog

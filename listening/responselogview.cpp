#include "responselogview.h"

#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace responselog {

void appendLine(QTextBrowser *log, const QString &text)
{
    // As QTextEdit::append does, but never reading the text as markup.
    QScrollBar *bar = log->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextDocument *doc = log->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = log->textCursor().charFormat();
    if (!doc->isEmpty())
        cursor.insertBlock(log->textCursor().blockFormat(), format);
    else
        cursor.setCharFormat(format);
    cursor.insertText(text); // each "\n" becomes a paragraph break
    cursor.endEditBlock();
    if (atBottom)
        bar->setValue(bar->maximum());
}

void appendLines(QTextBrowser *log, const QStringList &texts)
{
    // An empty text appended to an empty log leaves it empty.
    int first = 0;
    if (log->document()->isEmpty())
        while (first < texts.size() && texts.at(first).isEmpty())
            ++first;
    if (first < texts.size())
        appendLine(log, texts.mid(first).join(QLatin1Char('\n')));
}

} // namespace responselog

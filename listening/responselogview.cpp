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
    QTextDocument *doc = log->document();
    if (!doc->isEmpty()) {
        appendLine(log, texts.join(QLatin1Char('\n')));
        return;
    }
    // An empty text appended to an empty log leaves it empty.
    int first = 0;
    while (first < texts.size() && texts.at(first).isEmpty())
        ++first;
    if (first == texts.size())
        return;
    // Into a log in view, each paragraph would be laid out as it comes in
    // (a long log took seconds): filled apart, with the empty log's settings,
    // the whole text is laid out once, as far as it is shown.
    QTextDocument *filled = doc->clone(log);
    filled->setUndoRedoEnabled(doc->isUndoRedoEnabled()); // a clone keeps its own
    QTextCursor cursor(filled);
    cursor.movePosition(QTextCursor::End);
    cursor.setCharFormat(log->textCursor().charFormat());
    cursor.insertText(texts.mid(first).join(QLatin1Char('\n')));
    const bool earlierFill = doc->parent() == log; // the widget deletes only its own first one
    log->setDocument(filled);
    if (earlierFill)
        delete doc;
    QScrollBar *bar = log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

} // namespace responselog

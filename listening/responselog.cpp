#include "responselog.h"

#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace responselog {

QString headerLine()
{
    return QString::fromUtf8("題號,題目, Lwavefile, Rwavefile, 反應");
}

QString listenerIdLine(const QString &id)
{
    return QString::fromUtf8("受試者編號/ID: ") + id + QLatin1Char('\n');
}

QString answerLine(int item, const QString &question, const QString &left, const QString &right, bool answeredLeft)
{
    return QString::number(item) + QLatin1Char(',') + question + QLatin1Char(',') + left + QLatin1Char(',') + right
        + QLatin1Char(',') + (answeredLeft ? QStringLiteral("resp: L") : QStringLiteral("resp: R"));
}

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

} // namespace responselog

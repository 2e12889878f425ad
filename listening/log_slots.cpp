// The window's response-log operations: listener ID, saving, Reset, and the
// question before an unsaved log would be lost with the window.
#include <QCloseEvent>
#include <QFileInfo>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "fixednames.h"
#include "responselog.h"
#include "responselogview.h"
#include "tovi.h"

void ListenUi::appendToLog(const QString &line)
{
    letGoAtEnd_ = false; // a line the examiner has not let go
    responselog::appendLine(textBrowser, line);
    if (!journal_.appended(line))
        journalFailed();
}

void ListenUi::appendLinesToLog(const QStringList &lines, bool journaled)
{
    if (!journaled) {
        for (const QString &line : lines)
            appendToLog(line);
        return;
    }
    responselog::appendLines(textBrowser, lines);
}

void ListenUi::Listener_IDset()
{
    bool ok = false;
    const QString id = QInputDialog::getText(this, tr("輸入受試者編號/ID"), tr("Enter Listeners ID:"),
                                             QLineEdit::Normal, QString(), &ok);
    if (ok)
        appendToLog(responselog::listenerIdLine(id));
}

void ListenUi::savefile()
{
    saveLog();
}

bool ListenUi::saveLog()
{
    if (!saveText(textBrowser->toPlainText(), &journal_))
        return false;
    textBrowser->document()->setModified(false);
    return true;
}

bool ListenUi::saveText(const QString &text, Journal *journal)
{
    QString path = QFileDialog::getSaveFileName(nullptr, tr("結果存檔"), QStringLiteral("/"),
                                                tr("Text Files (*.txt)"));
    // The chooser was closed because the program is ending (a signal): no
    // save the examiner did not choose; the journal keeps the answers.
    if (quitting_)
        return false;
    // The default name lies in a folder that may come from anyone: a link
    // planted there is not followed. What the examiner picked is followed.
    const responselog::Link link = path.isEmpty() ? responselog::Link::Refuse : responselog::Link::Follow;
    if (path.isEmpty())
        path = fixednames::kResultFile;
    QString error;
    // What is about to be appended, so that a window ended during the save
    // is not offered again what the file then holds.
    QByteArray bytes;
    if (journal && !text.isEmpty() && responselog::encodeLogText(path, text, &bytes, &error)
        && !journal->saving(QFileInfo(path).absoluteFilePath(), bytes) && journal == &journal_)
        journalFailed();
    if (!responselog::saveLogText(path, text, &error, link)) {
        QMessageBox::information(this, tr("存檔失敗"), error);
        return false;
    }
    if (journal && !journal->saved() && journal == &journal_)
        journalFailed();
    return true;
}

void ListenUi::Reset()
{
    // Unsaved answers are not let go without a question.
    const QTextDocument *log = textBrowser->document();
    if (log->isModified() && !log->isEmpty()) {
        const LogChoice choice = askAboutUnsavedLog(tr("反應紀錄有尚未存檔的資料，清除後就會遺失。\n要先存檔再清除嗎？"),
                                                    tr("不存檔，清除"));
        if (choice == LogChoice::Cancelled)
            return;
    }
    textBrowser->clear();
    textBrowser->document()->setModified(false);
    disableTestControls();
    item = 0;
    itemno->setText(QStringLiteral("0"));
    comboBox->setCurrentIndex(0);
    if (!journal_.cleared())
        journalFailed();
    journalPosition();
}

ListenUi::LogChoice ListenUi::askAboutUnsavedLog(const QString &question, const QString &discardLabel)
{
    QMessageBox box(QMessageBox::Question, tr("反應紀錄尚未存檔"), question,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.button(QMessageBox::Save)->setText(tr("存檔"));
    box.button(QMessageBox::Discard)->setText(discardLabel);
    box.button(QMessageBox::Cancel)->setText(tr("取消"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (quitting_)
        return LogChoice::Cancelled; // ended at a signal: the journal keeps the answers
    switch (answer) {
    case QMessageBox::Save:
        return saveLog() ? LogChoice::Saved : LogChoice::Cancelled;
    case QMessageBox::Discard:
        return LogChoice::Discarded;
    default:
        return LogChoice::Cancelled;
    }
}

ListenUi::LogChoice ListenUi::askAboutClosing()
{
    return askAboutUnsavedLog(tr("反應紀錄有尚未存檔的資料，關閉視窗後就會遺失。\n要先存檔再關閉嗎？"),
                              tr("不存檔，直接關閉"));
}

void ListenUi::closeEvent(QCloseEvent *event)
{
    const QTextDocument *log = textBrowser->document();
    if (!log->isModified() || log->isEmpty()) {
        event->accept();
        return;
    }
    const LogChoice choice = askAboutClosing();
    if (choice == LogChoice::Cancelled) {
        event->ignore();
        return;
    }
    // The examiner let the answers go as the window closes: the journal need not keep them.
    if (choice == LogChoice::Discarded && !journal_.cleared())
        journalFailed();
    event->accept();
}

void ListenUi::commitData(QSessionManager &manager)
{
    const QTextDocument *log = textBrowser->document();
    if (!log->isModified() || log->isEmpty())
        return;
    // Without interaction the journal keeps the answers for the next start.
    if (manager.allowsInteraction()) {
        const LogChoice choice = askAboutClosing();
        manager.release();
        if (choice == LogChoice::Cancelled)
            manager.cancel();
        // Let go as at a close, once the session really ends: another
        // program may still stop it, and the window then goes on.
        letGoAtEnd_ = choice == LogChoice::Discarded;
    }
}

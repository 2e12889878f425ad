// The window's response-log operations: listener ID, saving, Reset, and the
// question before an unsaved log would be lost with the window.
#include <QCloseEvent>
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
    responselog::appendLine(textBrowser, line);
    if (!journal_.appended(line))
        journalFailed();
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
    QString path = QFileDialog::getSaveFileName(nullptr, tr("結果存檔"), QStringLiteral("/"),
                                                tr("Text Files (*.txt)"));
    // The chooser was closed because the program is ending (a signal): no
    // save the examiner did not choose; the journal keeps the answers.
    if (quitting_)
        return false;
    if (path.isEmpty())
        path = fixednames::kResultFile;
    QString error;
    if (!responselog::saveLogText(path, textBrowser->toPlainText(), &error)) {
        QMessageBox::information(this, tr("存檔失敗"), error);
        return false;
    }
    textBrowser->document()->setModified(false);
    if (!journal_.saved())
        journalFailed();
    return true;
}

void ListenUi::Reset()
{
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

ListenUi::LogChoice ListenUi::askAboutUnsavedLog()
{
    QMessageBox box(QMessageBox::Question, tr("反應紀錄尚未存檔"),
                    tr("反應紀錄有尚未存檔的資料，關閉視窗後就會遺失。\n要先存檔再關閉嗎？"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.button(QMessageBox::Save)->setText(tr("存檔"));
    box.button(QMessageBox::Discard)->setText(tr("不存檔，直接關閉"));
    box.button(QMessageBox::Cancel)->setText(tr("取消"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return saveLog() ? LogChoice::Saved : LogChoice::Cancelled;
    case QMessageBox::Discard:
        return LogChoice::Discarded;
    default:
        return LogChoice::Cancelled;
    }
}

void ListenUi::closeEvent(QCloseEvent *event)
{
    const QTextDocument *log = textBrowser->document();
    if (!log->isModified() || log->isEmpty()) {
        event->accept();
        return;
    }
    const LogChoice choice = askAboutUnsavedLog();
    if (choice == LogChoice::Cancelled) {
        event->ignore();
        return;
    }
    // The examiner let the answers go as the window closes: the journal need not keep them.
    if (choice == LogChoice::Discarded)
        journal_.cleared();
    event->accept();
}

void ListenUi::commitData(QSessionManager &manager)
{
    const QTextDocument *log = textBrowser->document();
    if (!log->isModified() || log->isEmpty())
        return;
    // Without interaction the journal keeps the answers for the next start.
    if (manager.allowsInteraction()) {
        const LogChoice choice = askAboutUnsavedLog();
        manager.release();
        if (choice == LogChoice::Cancelled)
            manager.cancel();
    }
}

// The window's journal: every change of the response log on disk at once,
// and the answers of a window that did not end cleanly offered at start-up.
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>

#include "journal.h"
#include "responselog.h"
#include "responselogview.h"
#include "stimulustable.h"
#include "tovi.h"

void ListenUi::startJournal(const QString &folder)
{
    QString error;
    if (!journal_.open(folder, &error)) {
        QMessageBox::information(this, tr("無法寫入反應紀錄的備份"),
                                 error + tr("\n\n測驗可以照常進行，但反應只保留在視窗中，直到存檔為止。"));
        journalFailureShown_ = true;
        return;
    }
    journalPosition();
}

void ListenUi::endAtSignal()
{
    quitting_ = true;
}

void ListenUi::journalPosition()
{
    if (!journal_.isOpen())
        return;
    journal::Position p;
    p.table = csvfile.isEmpty() ? QString() : QFileInfo(csvfile).absoluteFilePath();
    p.tableHash = tableHash_;
    p.soundFolder = QFileInfo(wavpath).absoluteFilePath(); // the same folder from wherever tovi starts next
    p.item = item;
    p.randomOrder = comboBox->currentIndex() == 1;
    p.open = nextButton->isEnabled();
    if (!journal_.position(p))
        journalFailed();
}

void ListenUi::journalFailed()
{
    if (journalFailureShown_)
        return;
    journalFailureShown_ = true;
    QMessageBox::information(this, tr("無法寫入反應紀錄的備份"),
                             journal_.lastError()
                                 + tr("\n\n測驗可以照常進行，但從現在起反應只保留在視窗中，直到存檔為止。"));
}

void ListenUi::closeJournal()
{
    if (letGoAtEnd_)
        journal_.cleared(); // let go at the logout's question
    else if (!textBrowser->document()->isModified() || textBrowser->document()->isEmpty())
        journal_.saved();
    journal_.close();
}

void ListenUi::offerRecovery(const QString &folder)
{
    // One journal's log fits the window; the others are saved on their own
    // or left for the next start.
    bool logRestored = false;
    if (!journal::linkedFolder(folder).isEmpty())
        return; // said by startJournal: nothing is taken from there
    for (journal::Orphan &orphan : journal::takeOrphans(folder)) {
        const journal::ReadResult read = journal::readFile(orphan.path);
        if (read.incomplete) {
            // Cut before its first record was whole: it holds nothing.
            journal::discard(orphan);
            continue;
        }
        if (!read.ok) {
            QMessageBox::information(this, tr("無法讀取上次的反應紀錄"), read.error + QLatin1Char('\n') + orphan.path);
            if (quitting_)
                return;
            continue;
        }
        const journal::Contents &c = read.contents;
        const journal::Summary summary = journal::summarize(c);
        if (summary.nothingToLose) {
            journal::discard(orphan);
            continue;
        }
        const OrphanChoice choice = askAboutOrphan(summary, logRestored);
        // Ended at a signal while the box was open: the journal stays as it
        // is, for the next start.
        if (quitting_)
            return;
        switch (choice) {
        case OrphanChoice::Discard:
            journal::discard(orphan);
            break;
        case OrphanChoice::SaveNow:
            if (logRestored) {
                saveOrphan(orphan, c);
                break;
            }
            putBackLog(orphan, c);
            if (saveLog()) {
                textBrowser->clear();
                textBrowser->document()->setModified(false);
                if (!journal_.cleared())
                    journalFailed();
            } else {
                // The answers stay in the window, unsaved.
                textBrowser->document()->setModified(true);
                logRestored = true;
            }
            break;
        case OrphanChoice::Restore:
            restoreFrom(orphan, c);
            logRestored = true;
            break;
        case OrphanChoice::Later:
            break;
        }
        if (quitting_)
            return;
    }
}

ListenUi::OrphanChoice ListenUi::askAboutOrphan(const journal::Summary &s, bool logRestored)
{
    const QString summary = tr("受試者編號/ID：%1\n反應：%2 行\n最後一筆寫於：%3")
                                .arg(s.hasListenerId ? s.listenerId : tr("（沒有輸入）"))
                                .arg(s.answers)
                                .arg(s.lastAppended.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QMessageBox box(QMessageBox::Question, tr("上次的反應紀錄沒有存檔"), QString(), QMessageBox::NoButton, this);
    QPushButton *restore = nullptr;
    QPushButton *later = nullptr;
    if (!logRestored) {
        box.setText(tr("上次的測驗沒有正常結束，留下尚未存檔的反應紀錄：\n") + summary);
        restore = box.addButton(tr("還原"), QMessageBox::AcceptRole);
    } else {
        box.setText(tr("還有一份上次沒有正常結束的測驗留下的反應紀錄：\n") + summary
                    + tr("\n\n視窗中已經還原了另一份反應紀錄；這一份可以立即存檔，或留到下次啟動時再處理。"));
    }
    QPushButton *save = box.addButton(tr("立即存檔"), QMessageBox::ActionRole);
    QPushButton *discard = box.addButton(tr("捨棄"), QMessageBox::DestructiveRole);
    if (logRestored)
        later = box.addButton(tr("留到下次"), QMessageBox::RejectRole);
    box.setDefaultButton(restore ? restore : save);
    box.setEscapeButton(restore ? restore : later); // closing the box loses nothing
    box.exec();
    if (box.clickedButton() == discard)
        return OrphanChoice::Discard;
    if (box.clickedButton() == save)
        return OrphanChoice::SaveNow;
    if (box.clickedButton() == later)
        return OrphanChoice::Later;
    // Closed without a button (as at a signal): what loses nothing.
    return logRestored ? OrphanChoice::Later : OrphanChoice::Restore;
}

void ListenUi::putBackLog(journal::Orphan &orphan, const journal::Contents &c)
{
    Journal taken;
    QString error;
    const bool adopted = taken.adopt(orphan, c, &error);
    if (adopted) {
        journal_.close(); // it holds nothing unsaved yet
        journal_ = std::move(taken);
    }
    appendLinesToLog(c.appended, adopted);
    // Where the old journal could not be taken over, its answers went into
    // this window's journal: it goes once they are safe there.
    if (!adopted && journal_.isOpen())
        journal::discard(orphan);
}

void ListenUi::saveOrphan(journal::Orphan &orphan, const journal::Contents &c)
{
    // The log as the window would show it, without touching the window's own.
    QTextBrowser scratch;
    for (const QString &text : c.appended)
        responselog::appendLine(&scratch, text);
    Journal taken;
    QString error;
    const bool adopted = taken.adopt(orphan, c, &error);
    if (!saveText(scratch.toPlainText(), adopted ? &taken : nullptr))
        return; // it stays for the next start
    if (adopted)
        taken.close(); // saved: it goes
    else
        journal::discard(orphan);
}

void ListenUi::restoreFrom(journal::Orphan &orphan, const journal::Contents &c)
{
    putBackLog(orphan, c);
    textBrowser->document()->setModified(true);
    if (!c.hasPosition || !c.position.open)
        return;
    const journal::Position &p = c.position;
    QString why;
    TableResult loaded;
    loaded = loadStimulusTable(p.table);
    if (loaded.hash != p.tableHash)
        why = tr("題目表「%1」已經改變或不見了。").arg(p.table);
    else if (!QDir(p.soundFolder).exists())
        why = tr("音檔資料夾「%1」不見了。").arg(p.soundFolder);
    else if (!loaded.ok())
        why = loaded.error.message;
    else if (p.item < 0 || p.item > loaded.table.size())
        why = tr("題號 %1 不在題目表裡。").arg(p.item);
    if (!why.isEmpty()) {
        QMessageBox::information(this, tr("只還原了反應紀錄"),
                                 why + tr("\n測驗無法接著上次的位置進行；請重新載入題目表。"));
        journalPosition();
        return;
    }
    csvfile = p.table;
    tableHash_ = p.tableHash;
    filelist = loaded.table.questions;
    left_filelist = loaded.table.lefts;
    right_filelist = loaded.table.rights;
    totalitem = left_filelist.size();
    wavpath = p.soundFolder;
    comboBox->setCurrentIndex(p.randomOrder ? 1 : 0);
    nextButton->setEnabled(true);
    item = p.item;
    itemno->setText(QString::number(item));
    Current_dir->setText(wavpath);
    if (item > 0) {
        showItem(item); // as Next left it, without playing
        preButton->setEnabled(true);
        againButton->setEnabled(true);
        left_Button->setEnabled(true);
        right_Button->setEnabled(true);
    }
    journalPosition();
}

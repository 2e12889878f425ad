// The window's trial operations: stepping through items, playing the
// question and candidate sounds, answering, and choosing the sound folder.
#include <QFileDialog>
#include <QMessageBox>

#include "fixednames.h"
#include "playsound.h"
#include "responselog.h"
#include "stimulustable.h"
#include "tovi.h"

namespace {

// Also shown when a replay is asked for without a valid current item, not only at either end of
// the list.
void showEndOfList()
{
    QMessageBox::information(nullptr, ListenUi::tr("題目"), ListenUi::tr("沒有了!   "));
}

} // namespace

QString ListenUi::soundPath(const QString &name) const
{
    // The leading :: picks the free function; without it the name would find this one-argument
    // member and not compile.
    return ::soundPath(wavpath, name);
}

// Needs 1 <= number <= totalitem, which callers check first: items count from 1 and the lists from
// 0, so item 3 reads index 2.
void ListenUi::showItem(int number)
{
    item = number;
    current_w = filelist.at(item - 1);
    pfilename = soundPath(current_w);
    current_L = left_filelist.at(item - 1);
    Lpfilename = soundPath(current_L);
    current_R = right_filelist.at(item - 1);
    Rpfilename = soundPath(current_R);
    Current_dir->setText(pfilename);
    itemno->setText(QString::number(item));
}

// showItem() must come first, since wavplay() plays the pfilename it sets.
void ListenUi::enterItem(int number)
{
    showItem(number);
    journalPosition();
    wavplay();
}

void ListenUi::nextone()
{
    if (item >= totalitem) {
        showEndOfList();
        return;
    }
    enterItem(item + 1);
    preButton->setEnabled(true);
    againButton->setEnabled(true);
    left_Button->setEnabled(true);
    right_Button->setEnabled(true);
    // Moving to another item locks the answers until a candidate sound plays or the question is
    // replayed.
    Button_1->setEnabled(false);
    Button_2->setEnabled(false);
}

// With 5 items loaded, item 9 stops here because 8 > 5, while item 6 still steps back to 5.
void ListenUi::preone()
{
    // After a shorter table was loaded mid-test the item before may lie past its end.
    if (item <= 1 || item - 1 > totalitem) {
        showEndOfList();
        return;
    }
    enterItem(item - 1);
    preButton->setEnabled(true);
    left_Button->setEnabled(true);
    right_Button->setEnabled(true);
    Button_1->setEnabled(false);
    Button_2->setEnabled(false);
}

void ListenUi::playagain()
{
    if (item < 1 || item > totalitem) {
        showEndOfList();
        return;
    }
    // Built again from the list and wavpath, so a table or folder chosen since the item was shown
    // applies to the question.
    current_w = filelist.at(item - 1);
    pfilename = soundPath(current_w);
    Current_dir->setText(pfilename);
    itemno->setText(QString::number(item));
    wavplay();
    preButton->setEnabled(true);
    Button_1->setEnabled(true);
    Button_2->setEnabled(true);
}

void ListenUi::wavplay()
{
    playSound(pfilename); // a failure has been reported; the step stands either way
}

void ListenUi::leftButton_play()
{
    // Either candidate is enough to unlock both answers; a failed play leaves them as they were.
    if (playSound(Lpfilename)) {
        Button_1->setEnabled(true);
        Button_2->setEnabled(true);
    }
}

void ListenUi::rightButton_play()
{
    if (playSound(Rpfilename)) {
        Button_1->setEnabled(true);
        Button_2->setEnabled(true);
    }
}

void ListenUi::judge1()
{
    appendToLog(responselog::answerLine(item, current_w, current_L, current_R, responselog::Side::Left));
    // Locked at once so that a second click cannot log the same answer again.
    Button_1->setEnabled(false);
    Button_2->setEnabled(false);
}

void ListenUi::judge2()
{
    appendToLog(responselog::answerLine(item, current_w, current_L, current_R, responselog::Side::Right));
    Button_1->setEnabled(false);
    Button_2->setEnabled(false);
}

void ListenUi::setwavdir()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select Folder"));
    // Cancel gives an empty string and falls through to the default folder, replacing one chosen
    // earlier.
    if (!folder.isEmpty()) {
        wavpath = folder;
        Current_dir->setText(wavpath);
        journalPosition();
        return;
    }
    QMessageBox::information(this, tr("error!"), tr("音檔目錄沒有重新設定，預設為%1").arg(fixednames::kSoundFolder));
    wavpath = fixednames::kSoundFolder;
    journalPosition();
}

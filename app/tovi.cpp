/*
 * Builds the listening-test window from its Designer form and connects the buttons and menu
 * entries to the slots that run the test. The constructor leaves the window at its starting state:
 * item 0, an empty log, the default sound folder and the test controls off. The Help and About
 * slots only show a message box and change no test state.
 */
#include "tovi.h"

#include <QIcon>
#include <QMessageBox>

#include "about.h"
#include "fixednames.h"

ListenUi::ListenUi()
    : QMainWindow(nullptr)
{
    // Must come first: it creates the widgets and actions that all the code below uses.
    setupUi(this);
    // uic makes a form's actions before its widgets, which a .ui cannot
    // change; the window's children keep their order of old, the seven
    // actions after the status bar (the order they are listed and deleted in).
    for (QAction *a : {actionwave_Directory, actionHelp, actionAbout, actionListener_ID, actionSave_textFile,
                       actionClear_textBox, actiondir}) {
        // Qt ignores setParent() with the parent an object already has, so each action is detached
        // first; setting the window again then appends it after the existing children.
        a->setParent(nullptr);
        a->setParent(this);
    }

    connect(preButton, &QPushButton::clicked, this, &ListenUi::preone);
    connect(nextButton, &QPushButton::clicked, this, &ListenUi::nextone);
    connect(againButton, &QPushButton::clicked, this, &ListenUi::playagain);
    connect(left_Button, &QPushButton::clicked, this, &ListenUi::leftButton_play);
    connect(right_Button, &QPushButton::clicked, this, &ListenUi::rightButton_play);
    connect(Button_2, &QPushButton::clicked, this, &ListenUi::judge2);
    connect(Button_1, &QPushButton::clicked, this, &ListenUi::judge1);
    connect(actionwave_Directory, &QAction::triggered, this, &ListenUi::readcsv);
    connect(actionListener_ID, &QAction::triggered, this, &ListenUi::Listener_IDset);
    connect(actionSave_textFile, &QAction::triggered, this, &ListenUi::savefile);
    connect(actionHelp, &QAction::triggered, this, &ListenUi::showhelp);
    connect(actionAbout, &QAction::triggered, this, &ListenUi::showAbout);
    connect(actiondir, &QAction::triggered, this, &ListenUi::setwavdir);
    connect(actionClear_textBox, &QAction::triggered, this, &ListenUi::Reset);

    disableTestControls();

    item = 0;
    wavpath = fixednames::kSoundFolder;
    Current_dir->setText(wavpath);
    textBrowser->clear();
    // The log starts out unmodified, whatever filling and clearing it did to the flag.
    textBrowser->document()->setModified(false);
    comboBox->setCurrentIndex(0);

    // Looked up relative to the working directory; a missing picture leaves the button blank.
    pic1 = fixednames::kLeftPicture;
    pic2 = fixednames::kRightPicture;
    left_Button->setIcon(QIcon(pic1));
    // An upper bound: a larger picture is scaled down in proportion, a smaller one is not
    // enlarged.
    left_Button->setIconSize(QSize(450, 350));
    right_Button->setIcon(QIcon(pic2));
    right_Button->setIconSize(QSize(450, 350));
}

// Leaves the menu actions alone, so they stay usable while the test buttons are off.
void ListenUi::disableTestControls()
{
    nextButton->setEnabled(false);
    preButton->setEnabled(false);
    Button_1->setEnabled(false);
    Button_2->setEnabled(false);
    left_Button->setEnabled(false);
    right_Button->setEnabled(false);
    againButton->setEnabled(false);
}

void ListenUi::showhelp()
{
    const QString text = QString::fromUtf8(
        "1.首先要先編好csv檔(格式請參照原附檔注意不能有空格)，\n"
        "2.檢查喇叭音量並於[設定]設定好csv檔和音檔目錄位置，再按下[下一題]按鈕即開始播放題目音，"
        "再分別按下左右兩隻動物播放聲音，之後判斷題目音是和左右哪一隻聲音一樣，"
        "再按下下方的[是他]按鈕完成該題作答，之後再按[下一題]繼續，\n"
        " 3.全部完成後可將文字框的反應資料存檔(.txt檔案),\n"
        " 4.若要隨機順序，需要一開始時即選擇隨機'Yes'，之後再設置csv檔");
    // Without a parent the box does not inherit the window's style sheet; the call returns once
    // the box is closed.
    QMessageBox::information(nullptr, QString::fromUtf8("Welcome!"), text);
}

// Credit "A" with contact "b" gives "A", a line break, then " 敬請指教，b"; with an empty contact just
// "A".
QString aboutText(const QString &credit, const QString &contact)
{
    if (contact.isEmpty())
        return credit;
    return credit + QString::fromUtf8("\n 敬請指教，") + contact;
}

void ListenUi::showAbout()
{
    const QString text = aboutText(QString::fromUtf8(TOVI_ABOUT_CREDIT), QString::fromUtf8(TOVI_ABOUT_CONTACT));
    QMessageBox::information(nullptr, QString::fromUtf8("開發"), text);
}

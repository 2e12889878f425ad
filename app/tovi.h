#pragma once

#include <QMainWindow>
#include <QSessionManager>
#include <QString>
#include <QStringList>

#include "journal.h"
#include "stimulustable.h"
#include "ui_tovi.h" // the form, drawn in Qt Designer (tovi.ui)

// The About box's text: the credit line, then " 敬請指教，" and the contact
// address; the credit line alone when the build names no contact.
QString aboutText(const QString &credit, const QString &contact);

// The one window of the listening test. It owns the state of the test in
// progress; every operation is a slot fired by a button or a menu entry.
class ListenUi : public QMainWindow, public Ui_MainWindow
{
    Q_OBJECT

public:
    ListenUi();

    // State of the test in progress.
    QString csvfile;
    int item = 0;
    int totalitem = 0;
    QString wavpath;
    QStringList filelist;
    QStringList left_filelist;
    QStringList right_filelist;
    QString current_w;
    QString current_L;
    QString current_R;
    QString pfilename;
    QString Lpfilename;
    QString Rpfilename;
    QString pic1;
    QString pic2;

public slots:
    void preone();
    void nextone();
    void playagain();
    void leftButton_play();
    void rightButton_play();
    void judge2();
    void judge1();
    void readcsv();
    void Listener_IDset();
    void savefile();
    void showhelp();
    void showAbout();
    void setwavdir();
    void Reset();

public:
    void wavplay();
    // Writes the table named by csvfile in random order to "output.csv" and
    // makes that the table in use; on failure nothing is written or changed.
    TableError Randomseq();

    // Keeps every change of the response log in a journal in `folder`, so
    // that a crash loses no answer; says so once when it cannot be written.
    void startJournal(const QString &folder);
    // Offers the unsaved answers that windows which did not end cleanly left
    // in `folder`: restore them (and the test where it stood), save them, or
    // discard them. Call after startJournal: a journal taken over replaces
    // this window's new one, which holds nothing yet.
    void offerRecovery(const QString &folder);
    // At the program's end: the journal goes when nothing is unsaved.
    void closeJournal();
    // The session ends (logout): the same question as at a close when the
    // session allows it; the journal keeps the answers when it does not.
    void commitData(QSessionManager &manager);
    // The program ends at a signal: nothing more is saved or asked; the
    // journal keeps what is unsaved for the next start.
    void endAtSignal();
    bool endingAtSignal() const { return quitting_; }

protected:
    // Asks before a log with unsaved lines is lost with the window.
    void closeEvent(QCloseEvent *event) override;

private:
    enum class LogChoice { Saved, Discarded, Cancelled };
    // Save / discard / cancel for a log with unsaved lines, about to be lost
    // as `question` says; the discard button reads `discardLabel`.
    LogChoice askAboutUnsavedLog(const QString &question, const QString &discardLabel);
    // The question before the window closes.
    LogChoice askAboutClosing();
    // Where the test stands, into the journal.
    void journalPosition();
    // A journal write failed: said once, the test goes on.
    void journalFailed();
    // Puts a journal's log back, and the test where it stood when its table
    // and sound folder are unchanged; says why when only the log came back.
    void restoreFrom(journal::Orphan &orphan, const journal::Contents &contents);
    // A journal's log into the window, the journal taken over as the window's.
    void putBackLog(journal::Orphan &orphan, const journal::Contents &contents);
    // A journal's log saved to a result file without entering the window.
    void saveOrphan(journal::Orphan &orphan, const journal::Contents &contents);
    // The examiner's answer to a journal left behind. Once another journal's
    // log is in the window, this one can only be saved, discarded or left.
    enum class OrphanChoice { Restore, SaveNow, Discard, Later };
    OrphanChoice askAboutOrphan(const journal::Summary &summary, bool logRestored);

    Journal journal_;
    bool journalFailureShown_ = false;
    bool quitting_ = false; // ending at a signal
    bool letGoAtEnd_ = false; // 不存檔 at a logout: the journal goes if it ends
    QByteArray tableHash_; // of csvfile, taken when it was loaded

    // The seven test controls off, as at start-up and after Reset.
    void disableTestControls();
    // Every line enters the response log through here, as plain text.
    void appendToLog(const QString &line);
    // Lines into the log at once; `journaled`: the journal has them already.
    void appendLinesToLog(const QStringList &lines, bool journaled);
    // The save of "Save textFile": chooser, fallback "resp.txt", message on failure.
    bool saveLog();
    // The same for `text`, the save recorded in `journal` when there is one.
    bool saveText(const QString &text, Journal *journal);
    // wavpath + "/" + name, the sound path of a name at this moment.
    QString soundPath(const QString &name) const;
    // Makes item `number` current: names, sound paths, labels.
    void showItem(int number);
    // showItem(), then the question sound.
    void enterItem(int number);
    // The box for a table that cannot be loaded: what is wrong, and what still holds.
    void reportTableFailure(const QString &message);
};

#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "stimulustable.h"
#include "tovi_UI.h"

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

protected:
    // Asks before a log with unsaved lines is lost with the window.
    void closeEvent(QCloseEvent *event) override;

private:
    // The seven test controls off, as at start-up and after Reset.
    void disableTestControls();
    // Every line enters the response log through here, as plain text.
    void appendToLog(const QString &line);
    // The save of "Save textFile": chooser, fallback "resp.txt", message on failure.
    bool saveLog();
    // wavpath + "/" + name, the sound path of a name at this moment.
    QString soundPath(const QString &name) const;
    // Makes item `number` current: names, sound paths, labels, question sound.
    void enterItem(int number);
    // The box for a table that cannot be loaded: what is wrong, and what still holds.
    void reportTableFailure(const QString &message);
};

#pragma once

// Drives the real modal boxes and choosers that an operation opens: while the
// operation runs, each window that becomes QApplication::activeModalWidget()
// is read into a ModalSeen and answered with the next ModalAnswer.

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

struct ModalSeen
{
    QString className;      // "QMessageBox", "QInputDialog", "QFileDialog", ...
    QString title;          // window title (the caption of a chooser)
    QString text;           // message text, or the label of an input box
    QString informativeText; // a message box's informative text
    QString textValue;      // the input box's text before it was answered
    QString parentName;     // object name of the parent window; empty without one
    bool hasParent = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;    // button texts of a message box
    QString directory;      // start directory of a chooser
    QStringList nameFilters;
    int fileMode = -1;      // QFileDialog::FileMode
    int acceptMode = -1;    // QFileDialog::AcceptMode
};

class ModalAnswer
{
public:
    static ModalAnswer accept();                          // OK, or the default "accept"
    static ModalAnswer reject();                          // Cancel / Escape
    static ModalAnswer text(const QString &value);        // type into an input box, then OK
    static ModalAnswer file(const QString &path);         // select a path in a chooser, then accept
    static ModalAnswer button(QMessageBox::StandardButton which); // click one button of a message box
    static ModalAnswer custom(std::function<void(QWidget *)> answer);

    std::function<void(QWidget *)> act;
    QString description;
};

// Runs `operation`; answers every modal window it opens in turn. Records a
// QTest failure when a window opens with no answer left (it is then rejected
// so the test goes on) or when fewer windows opened than answers were given.
QList<ModalSeen> runWithModals(const std::function<void()> &operation, const QList<ModalAnswer> &answers,
                               int timeoutMs = 10000);

// Reads a modal window without answering it.
ModalSeen readModal(QWidget *w);

// True when no top-level window other than `except` is visible.
bool noOtherWindowOpen(const QWidget *except = nullptr);

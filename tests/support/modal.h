#pragma once

// Drives the real modal boxes and choosers that an operation opens: while the
// operation runs, each window that becomes QApplication::activeModalWidget()
// is read into a ModalSeen and answered with the next ModalAnswer.

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTest>
#include <functional>
#include <type_traits>

class QPushButton;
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

// One answer to a modal window. Its act gives what went wrong (the window was
// not the kind it answers, a button was missing), empty when it answered.
class ModalAnswer
{
public:
    static ModalAnswer accept();                          // OK, or the default "accept"
    static ModalAnswer reject();                          // Cancel / Escape
    static ModalAnswer text(const QString &value);        // type into an input box, then OK
    static ModalAnswer file(const QString &path);         // select a path in a chooser, then accept
    static ModalAnswer button(QMessageBox::StandardButton which); // click one button of a message box
    // `answer(QWidget *)` returns nothing, or a QString: what went wrong.
    template <typename Answer>
    static ModalAnswer custom(Answer answer)
    {
        if constexpr (std::is_void_v<std::invoke_result_t<Answer &, QWidget *>>)
            return {[answer](QWidget *w) mutable {
                        answer(w);
                        return QString();
                    },
                    QStringLiteral("custom")};
        else
            return {std::move(answer), QStringLiteral("custom")};
    }

    std::function<QString(QWidget *)> act;
    QString description;
};

// What runWithModals saw, and what went otherwise than its answers said:
// a window with no answer left (rejected so the test goes on), an answer that
// failed (its window rejected), a window still open after its answer, one
// answered only after the time limit, fewer windows than answers. Empty fault:
// every window opened in turn and took its answer.
struct ModalRun
{
    QList<ModalSeen> seen;
    QString fault;
};

// Runs `operation`; answers every modal window it opens in turn.
[[nodiscard]] ModalRun runWithModals(const std::function<void()> &operation, const QList<ModalAnswer> &answers,
                                     int timeoutMs = 10000);

// Clicks `b` with the mouse and answers the windows the click opens; a
// disabled `b` is not clicked, and the fault says so.
[[nodiscard]] ModalRun click(QPushButton *b, const QList<ModalAnswer> &answers = {});

// Fails the test, on the line that says it, when `run` (a ModalRun) has a fault.
#define VERIFY_MODALS(run)                                                                                             \
    do {                                                                                                               \
        const QString modalFault_ = (run).fault;                                                                       \
        if (!modalFault_.isEmpty())                                                                                    \
            QFAIL(qPrintable(modalFault_));                                                                            \
    } while (false)

// Reads a modal window without answering it.
ModalSeen readModal(QWidget *w);

// True when no top-level window other than `except` is visible.
bool noOtherWindowOpen(const QWidget *except = nullptr);

/*
 * Lets a test call an operation that blocks in modal windows, and answers those windows in order.
 * runWithModals() starts a short timer and then calls the operation; the event loop of the open
 * window fires the timer, which records the window through readModal() and queues the next answer.
 * An answer works on the window and returns an empty string, or what was wrong with it. These
 * texts, with those for missing, extra, late or stuck windows, make up the run's fault.
 */
#include "modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <memory>

ModalAnswer ModalAnswer::accept()
{
    return {[](QWidget *w) {
                if (auto *box = qobject_cast<QMessageBox *>(w)) {
                    QAbstractButton *b = box->defaultButton();
                    if (!b)
                        b = box->button(QMessageBox::Ok);
                    if (!b && !box->buttons().isEmpty())
                        b = box->buttons().first();
                    if (b) {
                        // A click, unlike accept(), makes the box report this button as the one
                        // chosen.
                        b->click();
                        return QString();
                    }
                }
                // A message box without buttons gets here too, being a QDialog. A window that is
                // no dialog stays open, and runWithModals() closes it after the time limit.
                if (auto *d = qobject_cast<QDialog *>(w))
                    d->accept();
                return QString();
            },
            QStringLiteral("accept")};
}

ModalAnswer ModalAnswer::reject()
{
    return {[](QWidget *w) {
                if (auto *box = qobject_cast<QMessageBox *>(w)) {
                    // A box that names no escape button goes on to reject() below, like other
                    // dialogs.
                    if (QAbstractButton *b = box->escapeButton()) {
                        b->click();
                        return QString();
                    }
                }
                if (auto *d = qobject_cast<QDialog *>(w))
                    d->reject();
                else
                    w->close();
                return QString();
            },
            QStringLiteral("reject")};
}

ModalAnswer ModalAnswer::text(const QString &value)
{
    return {[value](QWidget *w) {
                auto *d = qobject_cast<QInputDialog *>(w);
                if (!d)
                    return QStringLiteral("expected an input box");
                d->setTextValue(value);
                d->accept();
                return QString();
            },
            QStringLiteral("text %1").arg(value)};
}

ModalAnswer ModalAnswer::file(const QString &path)
{
    return {[path](QWidget *w) {
                auto *d = qobject_cast<QFileDialog *>(w);
                if (!d)
                    return QStringLiteral("expected a file chooser");
                d->selectFile(path);
                // As if typed: the name field takes the whole path, whatever folder the chooser shows.
                if (auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    edit->setText(path);
                // accept() is protected in QFileDialog but public in QDialog; being virtual, the
                // call still runs the chooser's version.
                static_cast<QDialog *>(d)->accept(); // runs the chooser's own checks, as a click on its button does
                return QString();
            },
            QStringLiteral("file %1").arg(path)};
}

ModalAnswer ModalAnswer::button(QMessageBox::StandardButton which)
{
    return {[which](QWidget *w) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (!box)
                    return QStringLiteral("expected a message box");
                QAbstractButton *b = box->button(which);
                // The returned text makes runWithModals() reject the box, so the operation does
                // not hang on it.
                if (!b)
                    return QStringLiteral("the message box lacks the requested button");
                b->click();
                return QString();
            },
            QStringLiteral("button %1").arg(int(which))};
}

// Reads the window while it is still open, as the answer may destroy it. Other kinds of window
// fill in only class, title and parent.
ModalSeen readModal(QWidget *w)
{
    ModalSeen seen;
    seen.className = QString::fromLatin1(w->metaObject()->className());
    seen.title = w->windowTitle();
    QWidget *parent = w->parentWidget();
    seen.hasParent = parent != nullptr;
    // The parent may be a widget deep inside a window; window() climbs to the top-level one, whose
    // name is recorded.
    if (parent)
        seen.parentName = parent->window()->objectName();
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.icon = box->icon();
        for (QAbstractButton *b : box->buttons())
            seen.buttons << b->text();
    } else if (auto *in = qobject_cast<QInputDialog *>(w)) {
        seen.text = in->labelText();
        seen.textValue = in->textValue();
    } else if (auto *fd = qobject_cast<QFileDialog *>(w)) {
        seen.directory = fd->directory().absolutePath();
        seen.nameFilters = fd->nameFilters();
        seen.fileMode = int(fd->fileMode());
        seen.acceptMode = int(fd->acceptMode());
    }
    return seen;
}

namespace {

// Closes `w` as Cancel or Escape would, after the current timer slot returns.
void rejectLater(QWidget *w)
{
    QPointer<QWidget> target(w);
    QTimer::singleShot(0, w, [target] {
        if (target)
            ModalAnswer::reject().act(target);
    });
}

} // namespace

ModalRun runWithModals(const std::function<void()> &operation, const QList<ModalAnswer> &answers, int timeoutMs)
{
    ModalRun run;
    // Shared with the answers, which may run after this returns when an operation leaves its window open.
    const auto faults = std::make_shared<QStringList>();
    // A destroyed window's QPointer turns null, so a new window at the same address is not taken
    // for one already answered.
    QList<QPointer<QWidget>> handled;
    int next = 0;
    bool timedOut = false;
    bool stuck = false;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer answeredAt;
    answeredAt.start();

    QTimer poll;
    poll.setInterval(5);
    // Capturing by reference works here because poll dies with this function. The queued answers
    // may outlive it, so they hold copies.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        // When a nested window closes, the outer one is active again; it is found here and not
        // answered twice.
        for (const QPointer<QWidget> &h : handled)
            if (h == w) {
                // Answered but still open: the answer did not work. Close it so the test ends.
                if (answeredAt.elapsed() > timeoutMs) {
                    stuck = true;
                    // A window that refuses to close is asked again only after another full
                    // timeoutMs, not at every tick.
                    answeredAt.restart();
                    if (auto *d = qobject_cast<QDialog *>(w))
                        d->reject();
                    else
                        w->close();
                }
                return;
            }
        // The clock runs from the start of the operation, not from the window's opening. A late
        // window still gets its answer, so that the operation can return, and the lateness is
        // reported at the end.
        if (clock.elapsed() > timeoutMs)
            timedOut = true;
        answeredAt.restart();
        handled << QPointer<QWidget>(w);
        run.seen << readModal(w);
        QString window = QStringLiteral("modal window \"%1\"").arg(run.seen.last().title);
        if (!run.seen.last().text.isEmpty())
            window += QStringLiteral(" (%1)").arg(run.seen.last().text);
        // With no answer left, the window is a fault, but it is still closed so that operation()
        // returns. An empty list thus means that no window may open.
        if (next >= answers.size()) {
            *faults << QStringLiteral("unexpected ") + window;
            rejectLater(w);
            return;
        }
        const ModalAnswer &a = answers.at(next++);
        // Answer after this timer slot returns, from the box's own event loop.
        QPointer<QWidget> target(w);
        auto act = a.act;
        const QString answer = a.description;
        QTimer::singleShot(0, w, [target, act, answer, window, faults] {
            if (!target)
                return;
            // The answer may close or even destroy the window, which is why target is tested again
            // below.
            const QString fault = act(target);
            if (fault.isEmpty())
                return;
            *faults << QStringLiteral("answer \"%1\" to %2: %3").arg(answer, window, fault);
            if (target && target->isVisible())
                ModalAnswer::reject().act(target); // so the test goes on to report it
        });
    });
    // The timer has to run before operation() blocks, and it fires only while the operation runs
    // an event loop, as a dialog's exec() does.
    poll.start();
    operation();
    poll.stop();

    if (stuck)
        *faults << QStringLiteral("a modal window stayed open after its answer and was closed");
    if (timedOut)
        *faults << QStringLiteral("a modal window was answered only after the time limit");
    // Two answers and one window give "2 modal window(s) expected, 1 opened"; extra windows were
    // already noted above.
    if (next < answers.size())
        *faults << QStringLiteral("%1 modal window(s) expected, %2 opened").arg(answers.size()).arg(run.seen.size());
    run.fault = faults->join(QStringLiteral("; "));
    return run;
}

ModalRun click(QPushButton *b, const QList<ModalAnswer> &answers)
{
    // A disabled button ignores the click; saying so is clearer than a report of windows that
    // never opened.
    if (!b->isEnabled())
        return {{}, b->objectName() + QStringLiteral(" is disabled")};
    return runWithModals([b] { QTest::mouseClick(b, Qt::LeftButton); }, answers);
}

bool noOtherWindowOpen(const QWidget *except)
{
    // Hidden top-level widgets and menus do not count. With a null `except`, each other visible
    // window does.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != except && w->isVisible() && !qobject_cast<QMenu *>(w))
            return false;
    return true;
}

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
#include <QTest>
#include <QTimer>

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
                        b->click();
                        return;
                    }
                }
                if (auto *d = qobject_cast<QDialog *>(w))
                    d->accept();
            },
            QStringLiteral("accept")};
}

ModalAnswer ModalAnswer::reject()
{
    return {[](QWidget *w) {
                if (auto *box = qobject_cast<QMessageBox *>(w)) {
                    if (QAbstractButton *b = box->escapeButton()) {
                        b->click();
                        return;
                    }
                }
                if (auto *d = qobject_cast<QDialog *>(w))
                    d->reject();
                else
                    w->close();
            },
            QStringLiteral("reject")};
}

ModalAnswer ModalAnswer::text(const QString &value)
{
    return {[value](QWidget *w) {
                auto *d = qobject_cast<QInputDialog *>(w);
                QVERIFY2(d, "expected an input box");
                d->setTextValue(value);
                d->accept();
            },
            QStringLiteral("text %1").arg(value)};
}

ModalAnswer ModalAnswer::file(const QString &path)
{
    return {[path](QWidget *w) {
                auto *d = qobject_cast<QFileDialog *>(w);
                QVERIFY2(d, "expected a file chooser");
                d->selectFile(path);
                // As if typed: the name field takes the whole path, whatever folder the chooser shows.
                if (auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    edit->setText(path);
                static_cast<QDialog *>(d)->accept(); // runs the chooser's own checks, as a click on its button does
            },
            QStringLiteral("file %1").arg(path)};
}

ModalAnswer ModalAnswer::button(QMessageBox::StandardButton which)
{
    return {[which](QWidget *w) {
                auto *box = qobject_cast<QMessageBox *>(w);
                QVERIFY2(box, "expected a message box");
                QAbstractButton *b = box->button(which);
                QVERIFY2(b, "the message box lacks the requested button");
                b->click();
            },
            QStringLiteral("button %1").arg(int(which))};
}

ModalAnswer ModalAnswer::custom(std::function<void(QWidget *)> answer)
{
    return {std::move(answer), QStringLiteral("custom")};
}

ModalSeen readModal(QWidget *w)
{
    ModalSeen seen;
    seen.className = QString::fromLatin1(w->metaObject()->className());
    seen.title = w->windowTitle();
    QWidget *parent = w->parentWidget();
    seen.hasParent = parent != nullptr;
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

QList<ModalSeen> runWithModals(const std::function<void()> &operation, const QList<ModalAnswer> &answers,
                               int timeoutMs)
{
    QList<ModalSeen> seen;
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
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        for (const QPointer<QWidget> &h : handled)
            if (h == w) {
                // Answered but still open: the answer did not work. Close it so the test ends.
                if (answeredAt.elapsed() > timeoutMs) {
                    stuck = true;
                    answeredAt.restart();
                    if (auto *d = qobject_cast<QDialog *>(w))
                        d->reject();
                    else
                        w->close();
                }
                return;
            }
        if (clock.elapsed() > timeoutMs)
            timedOut = true;
        answeredAt.restart();
        handled << QPointer<QWidget>(w);
        seen << readModal(w);
        if (next < answers.size()) {
            const ModalAnswer &a = answers.at(next++);
            // Answer after this timer slot returns, from the box's own event loop.
            QPointer<QWidget> target(w);
            auto act = a.act;
            QTimer::singleShot(0, w, [target, act] {
                if (target)
                    act(target);
            });
        } else {
            QTest::qFail(qPrintable(QStringLiteral("unexpected modal window \"%1\": %2")
                                        .arg(seen.last().title, seen.last().text)),
                         __FILE__, __LINE__);
            QPointer<QWidget> target(w);
            QTimer::singleShot(0, w, [target] {
                if (target)
                    ModalAnswer::reject().act(target);
            });
        }
    });
    poll.start();
    operation();
    poll.stop();

    if (stuck)
        QTest::qFail("a modal window stayed open after its answer and was closed", __FILE__, __LINE__);
    if (timedOut)
        QTest::qFail("a modal window was answered only after the time limit", __FILE__, __LINE__);
    if (next < answers.size())
        QTest::qFail(qPrintable(QStringLiteral("%1 modal window(s) expected, %2 opened")
                                    .arg(answers.size())
                                    .arg(seen.size())),
                     __FILE__, __LINE__);
    return seen;
}

bool noOtherWindowOpen(const QWidget *except)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != except && w->isVisible() && !qobject_cast<QMenu *>(w))
            return false;
    return true;
}

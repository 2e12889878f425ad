#pragma once

// The listening window's state as a test reads it: what a person sees of it
// (each widget's enabled and visible flags, its labels, the log) and what the
// next step reads (the table, the item, the sound names). One operation that
// must change nothing is checked by comparing two of these.

#include <QList>
#include <QString>
#include <QStringList>

class ListenUi;
class QPushButton;

// The seven test controls in the window's order: Next, Previous, Replay,
// left and right animal, left and right answer.
QList<QPushButton *> testControls(ListenUi &w);

struct WindowState
{
    QStringList lists[3]; // questions, lefts, rights
    int totalitem = 0, item = 0;
    QString csvfile, log, itemno, currentDir, wavpath, order, title;
    QString names;       // current question, left, right and their sound paths
    QString enabled;     // the test controls as 0/1, in testControls' order
    QStringList widgets; // every widget but the menus: name, enabled, visible

    static WindowState of(ListenUi &w);
};

// The first field in which `b` differs from `a`, shown with both values;
// empty when they agree. The test asserts on it where it calls.
QString firstDifference(const WindowState &a, const WindowState &b);

#pragma once

#include <QByteArray>
#include <QList>
#include <QTest>

#include "modal.h"
#include "playsound.h"
#include "stdoutcapture.h"

// Everything the failure report must be, after one failing playSound: the
// line on standard output, the box (no parent, "error!", one button, the path
// and `reason` in its informative text), false.
inline void checkReportedFailure(const QString &path, const QString &reason = QString())
{
    bool started = true;
    QByteArray out;
    QList<ModalSeen> seen;
    {
        StdoutCapture capture;
        seen = runWithModals([&] { started = playSound(path); }, {ModalAnswer::accept()});
        out = capture.text();
    }
    QCOMPARE(started, false);
    QCOMPARE(out, QByteArray("cannot find the wav file\n"));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].className, QStringLiteral("QMessageBox"));
    QCOMPARE(seen[0].title, QStringLiteral("error!"));
    QCOMPARE(seen[0].text, QStringLiteral("cannot find the wav file"));
    QCOMPARE(seen[0].hasParent, false);
    QCOMPARE(seen[0].icon, QMessageBox::Information);
    QCOMPARE(seen[0].buttons.size(), 1);
    QVERIFY2(seen[0].informativeText.startsWith(path + QLatin1Char('\n')), qPrintable(seen[0].informativeText));
    QVERIFY2(seen[0].informativeText.size() > path.size() + 1, "no reason given");
    QVERIFY2(seen[0].informativeText.contains(reason), qPrintable(seen[0].informativeText));
}

// True when a sound of `seconds` was heard for `heard` seconds: none of it cut
// (within a period of the test tones), and at most a few dropouts longer, as
// an underrun on a busy machine leaves them.
inline bool heardWhole(double heard, double seconds)
{
    return heard > seconds - 0.004 && heard < seconds + 0.03;
}

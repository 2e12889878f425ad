#pragma once

#include <QByteArray>
#include <QList>
#include <QTest>

#include "audioprocess.h"
#include "modal.h"
#include "playsound.h"
#include "stdoutcapture.h"

// Everything the failure report must be, after one failing playSound: the
// line on standard output, the box (no parent, "error!", one button, the path
// and `reason` in its informative text), false. Returns what is wrong, empty
// when nothing is; the test asserts on it where it calls.
inline QString failureReportFault(const QString &path, const QString &reason = QString())
{
    bool started = true;
    QByteArray out;
    ModalRun run;
    {
        StdoutCapture capture;
        run = runWithModals([&] { started = playSound(path); }, {ModalAnswer::accept()});
        out = capture.text();
    }
    if (started)
        return QStringLiteral("playSound returned true");
    if (out != "cannot find the wav file\n")
        return QStringLiteral("standard output: \"%1\"").arg(QString::fromUtf8(out));
    if (!run.fault.isEmpty())
        return run.fault;
    if (run.seen.size() != 1)
        return QStringLiteral("%1 boxes, not 1").arg(run.seen.size());
    const ModalSeen &box = run.seen[0];
    if (box.className != QLatin1String("QMessageBox") || box.title != QLatin1String("error!")
        || box.text != QLatin1String("cannot find the wav file") || box.hasParent || box.icon != QMessageBox::Information
        || box.buttons.size() != 1)
        return QStringLiteral("the box: %1 \"%2\" \"%3\", parent %4, icon %5, %6 buttons")
            .arg(box.className, box.title, box.text)
            .arg(box.hasParent)
            .arg(int(box.icon))
            .arg(box.buttons.size());
    if (!box.informativeText.startsWith(path + QLatin1Char('\n')) || box.informativeText.size() <= path.size() + 1
        || !box.informativeText.contains(reason))
        return QStringLiteral("informative text \"%1\", not the path and \"%2\"").arg(box.informativeText, reason);
    return QString();
}

// True when a sound of `seconds` was heard for `heard` seconds: none of it cut
// (within a period of the test tones), and at most a few dropouts longer, as
// an underrun on a busy machine leaves them.
inline bool heardWhole(double heard, double seconds)
{
    return heard > seconds - 0.004 && heard < seconds + 0.03;
}

// What went wrong in this test program's player processes: one that ended by
// itself (a crash, a sanitizer's report) or with a failing status. Empty when
// none did.
inline QString helperFault()
{
    const AudioProcess::Stats s = AudioProcess::instance().stats();
    if (s.helpersFailed == 0)
        return QString();
    return QStringLiteral("%1 player processes failed; their last lines:\n%2")
        .arg(s.helpersFailed)
        .arg(AudioProcess::instance().errorLines().join(QLatin1Char('\n')));
}

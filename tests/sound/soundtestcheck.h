#pragma once

#include <QByteArray>
#include <QList>

// What the program itself wrote to standard output, without the lines of
// QTest's own log, which goes there too (e.g. the offscreen platform's warning
// when a message box opens).
inline QByteArray programOutput(const QByteArray &out)
{
    QByteArray kept;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("QWARN") || line.startsWith("QDEBUG") || line.startsWith("QINFO") ||
            line.startsWith("QSYSTEM") || line.startsWith("   Loc: ["))
            continue;
        kept += line + '\n';
    }
    kept.chop(1);
    return kept;
}

// True when a sound of `seconds` was heard for `heard` seconds: none of it cut
// (within a period of the test tones), and at most a few dropouts longer, as
// an underrun on a busy machine leaves them.
inline bool heardWhole(double heard, double seconds)
{
    return heard > seconds - 0.004 && heard < seconds + 0.03;
}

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

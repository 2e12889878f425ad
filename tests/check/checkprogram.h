#pragma once

// Runs the built tovi-check program.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct CheckRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json() const; // stdout parsed; empty (and a test failure message) when it is not JSON
};

// Runs tovi-check with `args` in the working directory `dir`. A run that
// does not end normally has exit code -1 and says so in `err`.
CheckRun runCheck(const QStringList &args, const QString &dir);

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

// Runs tovi-check with `args` in the working directory `dir`.
CheckRun runCheck(const QStringList &args, const QString &dir);

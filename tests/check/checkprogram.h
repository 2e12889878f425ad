#pragma once

// Runs the built tovi-check program.

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct CheckRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 ms = -1; // from start to end
    QJsonObject json() const; // stdout parsed; empty (and a test failure message) when it is not JSON
};

// Runs tovi-check with `args` in the working directory `dir` and the
// environment `env`. A run that does not end normally within `waitMs` is
// killed; it has exit code -1 and says so in `err`.
CheckRun runCheck(const QStringList &args, const QString &dir,
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), int waitMs = 120000);

/*
 * Starts the program under test as a child process, waits for it with a time limit, and hands back
 * its exit code, both output streams and the elapsed time. Parsing stdout as JSON is a separate
 * step on the result.
 */
#include "checkprogram.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>

CheckRun runCheck(const QStringList &args, const QString &dir, const QProcessEnvironment &env, int waitMs)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(TOVI_CHECK_PROGRAM), args);
    CheckRun run;
    // waitForFinished() also returns false when the program could not be started, so a missing
    // binary ends up here as well.
    if (!process.waitForFinished(waitMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.err = "tovi-check did not finish normally";
        return run; // exit code -1: the caller's check of it fails
    }
    run.ms = clock.elapsed();
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QJsonObject CheckRun::json() const
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning("not JSON (%s): %s", qPrintable(error.errorString()), out.left(400).constData());
        return QJsonObject();
    }
    return doc.object();
}

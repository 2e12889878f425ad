#pragma once

#include <QByteArray>
#include <QTemporaryFile>
#include <QtGlobal>

// Redirects the process's standard output (file descriptor 1) into a
// temporary file. text() ends the capture and returns what was written; the
// captured text is also copied to standard error, so that test messages
// written meanwhile are never lost. While capturing, Qt's messages (which
// QTest prints on standard output) go to standard error instead.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    QByteArray text();

private:
    void stop();
    QTemporaryFile file_;
    QByteArray captured_;
    int saved_ = -1;
    QtMessageHandler previousHandler_ = nullptr;
};

#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Redirects the process's standard output (file descriptor 1) into a
// temporary file for the lifetime of the object; text() returns what was
// written so far.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    QByteArray text();

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

/*
 * Swaps descriptor 1 itself, so output that bypasses stdio is caught too; text() and the
 * destructor both end the swap through stop().
 */
#include "stdoutcapture.h"

#include <cstdio>
#include <unistd.h>

namespace {
void messagesToStderr(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
}
} // namespace

StdoutCapture::StdoutCapture()
{
    previousHandler_ = qInstallMessageHandler(messagesToStderr);
    // Text buffered before the capture would otherwise land in the file.
    std::fflush(stdout);
    if (file_.open()) {
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_.handle(), STDOUT_FILENO);
    }
}

StdoutCapture::~StdoutCapture()
{
    stop();
}

void StdoutCapture::stop()
{
    // After text(), the destructor's call ends here and captured_ stays as it was.
    if (saved_ < 0)
        return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    qInstallMessageHandler(previousHandler_);
    QFile reader(file_.fileName());
    if (reader.open(QIODevice::ReadOnly))
        captured_ = reader.readAll();
    std::fwrite(captured_.constData(), 1, size_t(captured_.size()), stderr);
}

QByteArray StdoutCapture::text()
{
    stop();
    return captured_;
}

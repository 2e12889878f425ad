#include "playsound.h"

#include "audioprocess.h"

#include <QMessageBox>
#include <cstdio>

namespace {

// The line and the box every failure gives; the box names the file and the
// reason, so that the examiner knows what to put right.
void reportFailure(const QString &path, const QString &reason)
{
    const char *text = "cannot find the wav file";
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    QMessageBox box(QMessageBox::Information, QStringLiteral("error!"), QString::fromLatin1(text), QMessageBox::Ok);
    box.setInformativeText(QStringLiteral("%1\n%2").arg(path, reason));
    box.exec();
}

} // namespace

bool playSound(const QString &path)
{
    // Read and started in the player's process; true once the device has
    // taken the first sample (on a server that answers, the lead-in and about
    // one buffer: 0.05 to 0.2 s).
    QString error;
    if (!AudioProcess::instance().play(path, &error)) {
        reportFailure(path, error);
        return false;
    }
    return true;
}

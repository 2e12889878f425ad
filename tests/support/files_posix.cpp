/*
 * Makes links, counts descriptors through /proc and caps file size with POSIX calls; the cap holds
 * for the whole process.
 */
#include "files.h"

#include <QDir>
#include <QFile>
#include <csignal>

bool makeFolderLink(const QString &target, const QString &link)
{
    return QFile::link(target, link);
}

int openFileCount()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System keeps entries such as pipes and sockets, whose links lead to no path.
    return fds.exists() ? int(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()) : -1;
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    if (getrlimit(RLIMIT_FSIZE, &saved_) != 0)
        return;
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    // Only the soft limit drops, so the destructor can raise it again without root.
    small.rlim_cur = rlim_t(bytes);
    ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (ok_)
        setrlimit(RLIMIT_FSIZE, &saved_);
    if (oldHandler_)
        std::signal(SIGXFSZ, oldHandler_);
}

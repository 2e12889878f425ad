/*
 * Sets up Linux conditions under which file access fails. inOwnFileSystem() forks a child, mounts
 * a tmpfs of a given size there, runs the caller's functions in it and brings the answer back
 * through a pipe. The two classes instead change the current thread or one file in their
 * constructor and undo it in their destructor, so the condition lasts as long as the object.
 */
#include "systemfaults.h"

#include <QDataStream>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

QString failed(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// One write to a file under /proc, whose content counts only when written whole.
bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// In the child: a mount namespace of its own (inside a user namespace when
// not root), and a tmpfs of `bytes` on `folder`. Empty, or why it failed.
QString mountOwnFileSystem(const QByteArray &folder, qint64 bytes)
{
    if (geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return failed("unshare(CLONE_NEWNS)");
    } else {
        // The ids are read before unshare(), because in a new user namespace without a mapping
        // they show up as the overflow id.
        const QByteArray uid = QByteArray::number(geteuid()), gid = QByteArray::number(getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failed("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        // An unprivileged process may write gid_map only after setgroups is denied. For user id
        // 1000 the uid map is "0 1000 1": 0 inside stands for 1000 outside, for one id.
        if (!writeProcFile("/proc/self/setgroups", "deny") || !writeProcFile("/proc/self/uid_map", "0 " + uid + " 1")
            || !writeProcFile("/proc/self/gid_map", "0 " + gid + " 1"))
            return failed("user namespace mapping");
    }
    // Where mounts are shared, the tmpfs would otherwise appear outside the child too.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("mount --make-rprivate /");
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        return failed("mount tmpfs");
    return QString();
}

} // namespace

OwnFileSystemRun inOwnFileSystem(const QString &folder, qint64 bytes, bool readOnly,
                                 const std::function<bool()> &setup, const std::function<QStringList()> &work)
{
    OwnFileSystemRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.why = failed("pipe");
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        run.why = failed("fork");
        ::close(fds[0]);
        ::close(fds[1]);
        return run;
    }
    if (child == 0) {
        ::close(fds[0]);
        const QByteArray name = QFile::encodeName(folder);
        QString why = mountOwnFileSystem(name, bytes);
        bool made = why.isEmpty();
        QStringList result;
        // A failed setup leaves made true, so it counts as a result and not as a limit of the
        // machine. Setup runs before the read-only remount because it could write nothing there
        // afterwards.
        if (made && !setup())
            result << QStringLiteral("<setup failed>");
        else if (made && readOnly
                 && ::mount(nullptr, name.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
            why = failed("mount -o remount,ro");
            made = false;
        } else if (made) {
            result = work();
        }
        QByteArray out;
        QDataStream(&out, QIODevice::WriteOnly) << made << why << result;
        for (qint64 done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.constData() + done, size_t(out.size() - done));
            if (n <= 0)
                _exit(1);
            done += n;
        }
        // _exit() skips the exit handlers and the buffered output copied from the parent.
        _exit(0);
    }
    ::close(fds[1]);
    QByteArray in;
    char chunk[4096];
    // The pipe is emptied before waitpid(); a child with more output than the pipe holds would
    // otherwise block while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        in.append(chunk, int(n));
    }
    ::close(fds[0]);
    int status = -1;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.made = true; // a fault of the code under test, not of the machine
        run.result << QStringLiteral("<the child process ended abnormally (status %1)>").arg(status);
        return run;
    }
    QDataStream(in) >> run.made >> run.why >> run.result;
    return run;
}

OrdinaryUser::OrdinaryUser()
{
    if (geteuid() != 0) {
        ok_ = true; // permissions stop this process as they are
        return;
    }
    // Leaving fsuid 0 also drops the capabilities that let root past permissions.
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    changed_ = true;
    // Both calls return the previous id whether or not they succeed. The invalid id -1 changes
    // nothing, so it reads back the current one.
    ok_ = ::setfsuid(uid_t(-1)) == kNobody && ::setfsgid(gid_t(-1)) == kNobody;
}

OrdinaryUser::~OrdinaryUser()
{
    if (changed_) {
        ::setfsuid(0);
        ::setfsgid(0);
    }
}

Unchangeable::Unchangeable(const QString &path)
{
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return;
    bool set = ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) == 0;
    if (set) {
        // FS_IOC_SETFLAGS replaces the whole set, so the flags already there are kept in.
        int immutable = flags_ | FS_IMMUTABLE_FL;
        set = ::ioctl(fd_, FS_IOC_SETFLAGS, &immutable) == 0;
    }
    if (!set) {
        ::close(fd_);
        fd_ = -1;
    }
}

Unchangeable::~Unchangeable()
{
    // The flags go back as they were found, so a file that was immutable before stays so.
    if (fd_ >= 0) {
        ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        ::close(fd_);
    }
}

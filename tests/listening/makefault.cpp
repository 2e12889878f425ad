/*
 * Turns a fault kind into a real obstacle on disk, in two stages. makeFault() first asks whether
 * the machine can make the kind at all, then puts files, folders, links or permissions in place
 * and reports through skip (cannot be made here) or failed (preparing went wrong). What belongs to
 * the running thread, or would hinder the preparation, waits for an InForce object made from that
 * result. A caller therefore looks at skip and failed before making InForce, which checks neither.
 */
#include "systemfaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "files.h"

namespace {

constexpr qint64 kSizeLimit = 4096;

const QFileDevice::Permissions kOwner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
const QFileDevice::Permissions kPassable = kOwner | QFileDevice::ReadOther | QFileDevice::ExeOther;

// These faults rest on permission bits, which root passes by, so InForce gives them an
// OrdinaryUser. The immutable kinds are left out because that attribute stops root too.
bool asOrdinaryUser(Fault kind)
{
    return kind == Fault::UnreadableFile || kind == Fault::ReadOnlyFile || kind == Fault::UnsearchableFolder
        || kind == Fault::UnwritableFolder;
}

bool inItsFolder(Fault kind)
{
    return kind == Fault::UnsearchableFolder || kind == Fault::UnwritableFolder || kind == Fault::UnchangeableFolder;
}

// Why this machine cannot make `kind`; empty when it can.
QString cannotMake(Fault kind)
{
#ifdef _WIN32
    switch (kind) {
    case Fault::Link:
    case Fault::DanglingLink:
    case Fault::FolderLink:
    case Fault::FifoLink:
    case Fault::LinkLoop:
        return QStringLiteral("no symbolic links through QFile::link on Windows");
    case Fault::FailingReads:
        return QStringLiteral("no /proc on Windows");
    case Fault::Fifo:
        return QStringLiteral("no FIFO in a folder on Windows");
    case Fault::SizeLimit:
        return QStringLiteral("Windows has no per-process file size limit");
    case Fault::UnchangeableFile:
    case Fault::UnchangeableFolder:
        return QStringLiteral("Windows has no immutable attribute");
    default:
        if (asOrdinaryUser(kind))
            return QStringLiteral("Windows cannot check one thread's file access as another user's");
        return QString();
    }
#else
    // The probe is a temporary, so its change of user is undone before the branch is taken.
    if (asOrdinaryUser(kind) && !OrdinaryUser().ok())
        return QStringLiteral("file access cannot be checked as an ordinary user's here");
    if (kind == Fault::FailingReads && !QFileInfo(QStringLiteral("/proc/self/mem")).isFile())
        return QStringLiteral("no /proc/self/mem here");
    return QString();
#endif
}

// Puts the fault on disk; empty, or what failed.
QString put(Fault kind, const QString &path, const QByteArray &earlier, const QString &target)
{
    const QString folder = QFileInfo(path).path();
    auto fileThere = [&] { return writeFile(path, earlier) ? QString() : path + QStringLiteral(": cannot write"); };
    auto fifo = [](const QString &at) {
#ifndef _WIN32
        if (::mkfifo(QFile::encodeName(at).constData(), 0600) != 0)
            return at + QStringLiteral(": cannot make a FIFO");
#else
        Q_UNUSED(at)
#endif
        return QString();
    };
    auto link = [&](const QString &to) {
        return QFile::link(to, path) ? QString() : path + QStringLiteral(": cannot make a link");
    };
    switch (kind) {
    case Fault::Nothing:
        return QString();
    case Fault::Folder:
        return QDir().mkpath(path) ? QString() : path + QStringLiteral(": cannot make the folder");
    case Fault::UnderAFile:
        return writeFile(folder, "a file, not a folder") ? QString() : folder + QStringLiteral(": cannot write");
    case Fault::Fifo:
        return fifo(path);
    case Fault::Link:
        if (!writeFile(target, earlier))
            return target + QStringLiteral(": cannot write");
        return link(target);
    case Fault::DanglingLink:
        return link(target);
    case Fault::FolderLink:
        if (!QDir().mkpath(target))
            return target + QStringLiteral(": cannot make the folder");
        return link(target);
    case Fault::FifoLink: {
        const QString made = fifo(target);
        return made.isEmpty() ? link(target) : made;
    }
    case Fault::LinkLoop:
        // The link names itself, so resolving it never reaches a file.
        return link(path);
    case Fault::FailingReads:
        return link(target);
    case Fault::UnreadableFile:
        if (!writeFile(path, earlier) || !QFile::setPermissions(path, QFileDevice::WriteOwner))
            return path + QStringLiteral(": cannot write or close");
        return QString();
    case Fault::ReadOnlyFile:
        // Both read bits are needed: a process that owns the file is judged by the owner bits, a
        // root process acting as another user by the bits for others.
        if (!writeFile(path, earlier) || !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadOther))
            return path + QStringLiteral(": cannot write or close");
        return QString();
    case Fault::UnsearchableFolder:
    case Fault::UnwritableFolder:
    case Fault::UnchangeableFolder: {
        // The content goes in before the folder closes. A null earlier leaves the file out, while
        // an empty but not null one makes an empty file.
        if (!QDir().mkpath(folder) || (!earlier.isNull() && !writeFile(path, earlier)))
            return folder + QStringLiteral(": cannot make the folder or the file in it");
        // An unsearchable folder gets mode 0200, so names in it cannot be resolved; an unwritable
        // one gets 0505, so files in it can be reached but none added or removed.
        const QFileDevice::Permissions closed = kind == Fault::UnsearchableFolder
            ? QFileDevice::Permissions(QFileDevice::WriteOwner)
            : QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther;
        if (kind != Fault::UnchangeableFolder && !QFile::setPermissions(folder, closed))
            return folder + QStringLiteral(": cannot close");
        return QString();
    }
    case Fault::File:
    case Fault::UnchangeableFile:
    case Fault::SizeLimit:
        return fileThere();
    }
    return QStringLiteral("unknown fault");
}

} // namespace

MadeFault makeFault(Fault kind, const QString &path, const QByteArray &earlier)
{
    MadeFault made;
    made.kind_ = kind;
    const QString folder = QFileInfo(path).path();
    made.at_ = inItsFolder(kind) ? folder : path;
    // For a path ending in a.csv the target is a.csv.target beside it; put() creates it for all of
    // these kinds but DanglingLink.
    if (kind == Fault::Link || kind == Fault::DanglingLink || kind == Fault::FolderLink || kind == Fault::FifoLink)
        made.target = path + QStringLiteral(".target");
    if (kind == Fault::FailingReads)
        made.target = QStringLiteral("/proc/self/mem"); // reading at offset 0 fails with EIO
    made.skip = cannotMake(kind);
    if (!made.skip.isEmpty())
        return made;
    if (asOrdinaryUser(kind)) {
        // The ordinary user passes through the folder around the fault.
        const QString around = inItsFolder(kind) ? QFileInfo(folder).path() : folder;
        // Only this one level is opened, so it must exist already and the folders above it must
        // let others through.
        if (!QFile::setPermissions(around, kPassable)) {
            made.failed = around + QStringLiteral(": cannot open to others");
            return made;
        }
    }
    made.failed = put(kind, path, earlier, made.target);
    // The pointer is null, yet its deleter still runs when the last copy goes, and gives the owner
    // full access again so that the folder can be cleared away.
    if (inItsFolder(kind) && kind != Fault::UnchangeableFolder)
        made.reopen_ = std::shared_ptr<void>(nullptr, [folder](void *) { QFile::setPermissions(folder, kOwner); });
    // Whether the attribute can be set is known once the file or folder is there.
    if (made.failed.isEmpty() && (kind == Fault::UnchangeableFile || kind == Fault::UnchangeableFolder)
        && !Unchangeable(made.at_).ok())
        made.skip = QStringLiteral("no immutable attribute here (needs CAP_LINUX_IMMUTABLE and a file system that has it)");
    // A probe made above has already put the old flags back, so the file or folder stays
    // changeable until InForce.
    return made;
}

MadeFault::InForce::InForce(const MadeFault &fault)
{
    // Each kind meets at most one of these three conditions; for the rest, such as links and
    // FIFOs, what is on disk is enough and nothing is set here.
    if (asOrdinaryUser(fault.kind_))
        user_.emplace();
    if (fault.kind_ == Fault::UnchangeableFile || fault.kind_ == Fault::UnchangeableFolder)
        fixed_.emplace(fault.at_);
    if (fault.kind_ == Fault::SizeLimit)
        limit_ = std::make_shared<FileSizeLimit>(kSizeLimit);
}

MadeFault::InForce::~InForce() = default;

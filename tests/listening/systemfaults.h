#pragma once

// File system faults that tests make for real, also when they run as root
// (where permissions do not stop anything): a file system of its own that is
// read-only or full, file access checked as an ordinary user's, a file that
// may not be changed. Each says whether it could be made; a test skips what
// this machine does not allow.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// What inOwnFileSystem() gave: `made` false, with `why`, when the file
// system could not be made here.
struct OwnFileSystemRun {
    bool made = false;
    QString why;
    QStringList result; // what `work` returned
};

// Runs `setup`, then `work`, in a child process in which `folder` (which must
// exist) is a new, empty file system with room for `bytes`; read-only for
// `work` when `readOnly`. Needs root, or user namespaces for others.
OwnFileSystemRun inOwnFileSystem(const QString &folder, qint64 bytes, bool readOnly,
                                 const std::function<bool()> &setup, const std::function<QStringList()> &work);

// While it lives, this thread's file access is checked as that of an
// ordinary user (uid 65534) who owns nothing, also for root.
class OrdinaryUser
{
public:
    OrdinaryUser();
    ~OrdinaryUser();
    OrdinaryUser(const OrdinaryUser &) = delete;
    OrdinaryUser &operator=(const OrdinaryUser &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    bool changed_ = false;
};

// While it lives, the file or folder at `path` may not be changed, not even
// by root: no writing, no new names in a folder (the immutable attribute).
class Unchangeable
{
public:
    explicit Unchangeable(const QString &path);
    ~Unchangeable();
    Unchangeable(const Unchangeable &) = delete;
    Unchangeable &operator=(const Unchangeable &) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    int flags_ = 0;
};

// What a test stands at a path to make an operation on it fail, also as root.
enum class Fault {
    Nothing,            // nothing there (nor, it may be, its folder)
    File,               // a regular file holding `earlier`
    Folder,             // a folder
    UnderAFile,         // the path's folder is a regular file
    Fifo,               // a FIFO that nobody opens
    Link,               // a link to the file `target`, which holds `earlier`
    DanglingLink,       // a link to `target`, which does not exist
    FolderLink,         // a link to the empty folder `target`
    FifoLink,           // a link to `target`, a FIFO that nobody opens
    LinkLoop,           // a link to itself
    FailingReads,       // a link to a file that opens but fails to read (EIO)
    UnreadableFile,     // a file holding `earlier` that an ordinary user may not read
    ReadOnlyFile,       // a file holding `earlier` that an ordinary user may not write
    UnsearchableFolder, // the path's folder, holding a file with `earlier`, which an ordinary user may not look into
    UnwritableFolder,   // the path's folder, where an ordinary user may make no new name
    UnchangeableFile,   // a file holding `earlier` that nobody may change
    UnchangeableFolder, // the path's folder, which nobody may change
    SizeLimit,          // a file holding `earlier`; no file may grow past 4 KiB
};

// A fault made by makeFault(). For the folder kinds a file holding `earlier`
// is put at the path first unless `earlier` is null. The ordinary user's
// kinds open the folder around the fault to others, so that it is the fault
// that stops them. Folders it closed are opened again when the last copy goes.
class MadeFault
{
public:
    QString skip;   // why this machine cannot make it: the test skips; empty when it can
    QString failed; // what went wrong in making it: the test fails; empty when made
    QString target; // where a link leads

    // Runs `operation` with the fault in force (file access as an ordinary
    // user's, the unchangeable attribute, the size limit) and gives its result.
    template <typename Operation>
    auto during(Operation operation) const
    {
        const InForce inForce(*this);
        return operation();
    }

private:
    friend MadeFault makeFault(Fault, const QString &, const QByteArray &);
    class InForce
    {
    public:
        explicit InForce(const MadeFault &fault);
        ~InForce();
        InForce(const InForce &) = delete;
        InForce &operator=(const InForce &) = delete;

    private:
        std::optional<OrdinaryUser> user_;
        std::optional<Unchangeable> fixed_;
        std::shared_ptr<void> limit_;
    };
    Fault kind_ = Fault::Nothing;
    QString at_; // what is made unchangeable
    std::shared_ptr<void> reopen_;
};

// Makes `kind` at `path`. The test skips on `skip`, fails on `failed`, and
// runs what is to fail through during().
MadeFault makeFault(Fault kind, const QString &path, const QByteArray &earlier = QByteArray());

Q_DECLARE_METATYPE(Fault)

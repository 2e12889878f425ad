#pragma once

// File system faults that tests make for real, also when they run as root
// (where permissions do not stop anything): a file system of its own that is
// read-only or full, file access checked as an ordinary user's, a file that
// may not be changed. Each says whether it could be made; a test skips what
// this machine does not allow.

#include <QString>
#include <QStringList>
#include <functional>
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

// The faults that a test's setup names, for as long as this lives: a setup
// ending in "ordinary user" checks file access as an ordinary user's; one
// beginning with "unchangeable" makes `path` unchangeable. `skip` says why
// this machine cannot make them; the test then skips.
class SetupFaults
{
public:
    SetupFaults(const QString &setup, const QString &path);
    QString skip;

private:
    std::optional<OrdinaryUser> user_;
    std::optional<Unchangeable> fixed_;
};

#include "systemfaults.h"

// Windows has none of these faults for a test to make: no file system that a
// process mounts for itself, no file access checked as another user's for one
// thread, no immutable attribute. Each says so, and the test skips.

OwnFileSystemRun inOwnFileSystem(const QString &, qint64, bool, const std::function<bool()> &,
                                 const std::function<QStringList()> &)
{
    OwnFileSystemRun run;
    run.why = QStringLiteral("Windows has no file system that a process mounts for itself");
    return run;
}

OrdinaryUser::OrdinaryUser() = default;
OrdinaryUser::~OrdinaryUser() = default;

Unchangeable::Unchangeable(const QString &) {}
Unchangeable::~Unchangeable() = default;

#include "files.h"

#include <QDir>
#include <windows.h>

bool makeFolderLink(const QString &target, const QString &link)
{
    const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2; // 0x2: without administrator rights where allowed
    const auto name = reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(link).utf16());
    if (!CreateSymbolicLinkW(name, reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()), flags))
        return false;
    // Wine says yes and makes nothing: only a link that is there counts.
    const DWORD attributes = GetFileAttributesW(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

int openFileCount()
{
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0)
        return int(handles);
    // Wine answers 0: the handles are counted one by one instead (their
    // values are multiples of 4, and a process with a few hundred has them
    // low).
    int count = 0;
    for (ULONG_PTR value = 4; value < (1u << 20); value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

// No limit on a file's size can be set for a process here.
FileSizeLimit::FileSizeLimit(qint64) {}

FileSizeLimit::~FileSizeLimit() = default;

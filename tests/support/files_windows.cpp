#include "files.h"

// No limit on a file's size can be set for a process here.
FileSizeLimit::FileSizeLimit(qint64) {}

FileSizeLimit::~FileSizeLimit() = default;

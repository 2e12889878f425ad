#pragma once

// TOVI_STARTUP_TRACE=FILE: the end of each step of a start, appended to FILE
// as "<ms on the monotonic clock> <step>", for bench/app/bench_startup.
// Nothing without the variable.

#include <QByteArray>
#include <chrono>
#include <cstdio>

class StartupTrace
{
public:
    StartupTrace()
    {
        const QByteArray path = qgetenv("TOVI_STARTUP_TRACE");
        if (!path.isEmpty())
            file_ = std::fopen(path.constData(), "a");
    }
    ~StartupTrace()
    {
        if (file_)
            std::fclose(file_);
    }
    StartupTrace(const StartupTrace &) = delete;
    StartupTrace &operator=(const StartupTrace &) = delete;

    void mark(const char *step)
    {
        if (!file_)
            return;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::fprintf(file_, "%.3f %s\n", std::chrono::duration<double, std::milli>(now).count(), step);
        std::fflush(file_);
    }

private:
    std::FILE *file_ = nullptr;
};

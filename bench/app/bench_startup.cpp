// Prints a table: time from process start to the first paint of the window,
// for tovi and for a bare QMainWindow, over alternating runs.
#include "benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <vector>

static double runOnce(const QString &program)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, QStringList());
    if (!p.waitForStarted(10000))
        return -1;
    while (!p.canReadLine())
        if (!p.waitForReadyRead(10000))
            return -1;
    const double ms = t.nsecsElapsed() / 1e6;
    p.waitForFinished(10000);
    return ms;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? atoi(argv[1]) : 30;
    const QString dir = QStringLiteral(BENCH_DIR);
    const QStringList programs = {dir + "/startup_bare", dir + "/startup_tovi"};
    std::vector<std::vector<double>> times(2);
    runOnce(programs[0]);
    runOnce(programs[1]); // warm the file cache
    for (int i = 0; i < runs; ++i)
        for (int k = 0; k < 2; ++k)
            times[k].push_back(runOnce(programs[k]));
    std::printf("start-up to first paint, %d runs each, platform %s\n", runs,
                qEnvironmentVariable("QT_QPA_PLATFORM", "default").toUtf8().constData());
    std::printf("%-16s %10s %10s %10s\n", "program", "min ms", "median ms", "max ms");
    double med[2];
    for (int k = 0; k < 2; ++k) {
        med[k] = median(times[k]);
        std::printf("%-16s %10.1f %10.1f %10.1f\n", k ? "tovi" : "bare QMainWindow", percentile(times[k], 0), med[k],
                    percentile(times[k], 1));
    }
    std::printf("ratio of medians tovi / bare: %.2f (target <= 1.30)\n", med[1] / med[0]);
    return 0;
}

// The time one answer takes in the window (the answer button's slot: the
// line into the log, and with the journal that line on disk, fdatasync
// included), with and without the journal, on the disk of the folder given.
// Run: bench_answer [answers] [folder]   (QT_QPA_PLATFORM=offscreen)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "benchsupport.h"
#include "tovi.h"

namespace {

std::vector<double> answer(int count, const QString *journalFolder)
{
    ListenUi w;
    if (journalFolder)
        w.startJournal(*journalFolder);
    w.item = 1;
    w.current_w = "item01_q.wav";
    w.current_L = "item01_l.wav";
    w.current_R = "item01_r.wav";
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer t;
        t.start();
        w.judge1();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    w.Reset();
    w.closeJournal();
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + "/bench_answer-XXXXXX" : QString());
    const QString folder = tmp.filePath("journals");
    std::printf("| answers | journal | median ms | p90 ms | max ms |\n|---|---|---|---|---|\n");
    for (const bool journal : {false, true}) {
        const std::vector<double> ms = answer(count, journal ? &folder : nullptr);
        std::printf("| %d | %s | %.3f | %.3f | %.3f |\n", count, journal ? "yes" : "no", percentile(ms, 0.5),
                    percentile(ms, 0.9), percentile(ms, 1.0));
    }
    std::printf("\njournal folder: %s\n", qPrintable(QDir(folder).absolutePath()));
    return 0;
}

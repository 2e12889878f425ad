// Times, on one generated table: a plain read of its bytes, reading all its
// rows, loading its three name columns, and writing it shuffled; the same
// jobs with Python's csv module on the same file; and one huge quoted cell
// with and without doubled quotes. Prints the median of several runs.
#include "benchsupport.h"
#include "csvtable.h"
#include "stimulustable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

QByteArray makeTable(int rows)
{
    // Four columns as examiners write them: an item number, then the three
    // names; every tenth row with Chinese names, every fiftieth a quoted name.
    QByteArray t = "題號,Qwavf,L_wavf,R_wavf\r\n";
    t.reserve(rows * 64);
    for (int i = 1; i <= rows; ++i) {
        const QByteArray n = QByteArray::number(i).rightJustified(6, '0');
        t += QByteArray::number(i) + ',';
        if (i % 10 == 0)
            t += "題目_" + n + ".wav,左邊_貓_" + n + ".wav,右邊_狗_" + n + ".wav\r\n";
        else if (i % 50 == 1)
            t += "\"q_" + n + ", take 2.wav\",l_cat_" + n + ".wav,r_dog_" + n + ".wav\r\n";
        else
            t += "q_voice_" + n + ".wav,l_cat_" + n + ".wav,r_dog_" + n + ".wav\r\n";
    }
    return t;
}

struct Timing {
    double median, best; // ms
};

Timing timeMs(int runs, const std::function<void()> &f)
{
    std::vector<double> ms;
    f(); // warm the page cache and the allocator
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return {median(ms), *std::min_element(ms.begin(), ms.end())};
}

volatile qint64 sink; // keeps results alive for the timer

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? atoi(argv[2]) : 21;
    QTemporaryDir dir;
    const QString table = dir.filePath("table.csv"), output = dir.filePath("output.csv");
    const QByteArray bytes = makeTable(rows);
    {
        QFile f(table);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }

    const Timing plain = timeMs(runs, [&] {
        QFile f(table);
        f.open(QIODevice::ReadOnly);
        sink = f.readAll().size();
    });
    const Timing allRows = timeMs(runs, [&] {
        QFile f(table);
        f.open(QIODevice::ReadOnly);
        sink = csv::readRows(f.readAll()).rows.size();
    });
    const Timing load = timeMs(runs, [&] {
        const TableResult r = loadStimulusTable(table);
        if (!r.ok() || r.table.size() != rows)
            qFatal("load failed: %s", qPrintable(r.error.message));
        sink = r.table.size();
    });
    const Timing shuffle = timeMs(runs, [&] {
        const TableError e = shuffleTable(table, output);
        if (!e.ok())
            qFatal("shuffle failed: %s", qPrintable(e.message));
    });

    // One quoted cell of 25 MB full of doubled quotes: undone in one pass, it
    // reads about as fast as the same cell without them.
    QByteArray doubled = "\"", single = "\"";
    while (doubled.size() < 25000000) {
        doubled += "ab\"\"c";
        single += "abxxc";
    }
    doubled += "\"\n";
    single += "\"\n";
    const Timing doubledCell = timeMs(3, [&] { sink = csv::readRows(doubled).rows.size(); });
    const Timing singleCell = timeMs(3, [&] { sink = csv::readRows(single).rows.size(); });

    // Python's csv module on the same file, timed inside Python: reading every
    // row, and the shuffle (read, shuffle the rows below the header, write).
    const QString script = QStringLiteral(
        "import csv, random, sys, time\n"
        "p, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
        "def rows():\n"
        "    with open(p, newline='', encoding='utf-8') as f:\n"
        "        return list(csv.reader(f))\n"
        "def shuffle():\n"
        "    r = rows(); body = r[1:]; random.shuffle(body)\n"
        "    with open(out, 'w', newline='', encoding='utf-8') as f:\n"
        "        csv.writer(f, lineterminator='\\r\\n').writerows([r[0]] + body)\n"
        "def timed(fn):\n"
        "    fn(); ts = []\n"
        "    for _ in range(runs):\n"
        "        t = time.perf_counter(); fn(); ts.append(time.perf_counter() - t)\n"
        "    ts.sort(); return ts[len(ts) // 2] * 1000, ts[0] * 1000\n"
        "assert len(rows()) == %1 + 1\n"
        "print(*timed(rows), *timed(shuffle))\n").arg(rows);
    QProcess py;
    py.start("python3", {"-c", script, table, dir.filePath("python-output.csv"), QString::number(runs)});
    Timing python{-1, -1}, pythonShuffle{-1, -1};
    if (py.waitForFinished(600000) && py.exitCode() == 0) {
        const QList<QByteArray> f = py.readAllStandardOutput().simplified().split(' ');
        if (f.size() == 4) {
            python = {f[0].toDouble(), f[1].toDouble()};
            pythonShuffle = {f[2].toDouble(), f[3].toDouble()};
        }
    } else {
        std::fprintf(stderr, "python3 failed: %s\n", py.readAllStandardError().constData());
    }

    std::printf("Stimulus table of %d rows, %.1f MB; median and best of %d runs; ratios of the medians (best in brackets)\n\n",
                rows, bytes.size() / 1e6, runs);
    std::printf("| %-36s | %9s | %9s | %18s | %18s |\n", "operation", "median ms", "best ms", "x plain read",
                "x Python");
    std::printf("|--------------------------------------|-----------|-----------|--------------------|--------------------|\n");
    auto line = [&](const char *name, Timing t, Timing reference) {
        char vsPython[64] = "-";
        if (reference.median > 0)
            std::snprintf(vsPython, sizeof vsPython, "%.2f (%.2f)", t.median / reference.median, t.best / reference.best);
        std::printf("| %-36s | %9.2f | %9.2f | %8.2f (%7.2f) | %18s |\n", name, t.median, t.best, t.median / plain.median,
                    t.best / plain.best, vsPython);
    };
    const Timing none{-1, -1};
    line("plain read of the bytes (QFile)", plain, none);
    line("read all rows (csv::readRows)", allRows, python);
    line("load the table (loadStimulusTable)", load, python);
    line("shuffle to output.csv (shuffleTable)", shuffle, pythonShuffle);
    if (python.median > 0) {
        line("Python csv.reader, all rows", python, python);
        line("Python read, shuffle, csv.writer", pythonShuffle, pythonShuffle);
    }
    std::printf("\nThe last column is the time against Python's for the same job (read or shuffle).\n");
    std::printf("\n| one quoted cell of %.0f MB | median ms |\n|---|---|\n", doubled.size() / 1e6);
    std::printf("| full of doubled quotes (ab\"\"c) | %.1f |\n| without them (abxxc) | %.1f |\n", doubledCell.median,
                singleCell.median);
    return 0;
}

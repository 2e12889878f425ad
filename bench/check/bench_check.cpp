// Checking a 1,000-item test of short sounds, beside decoding the same files
// once each with the program's sound reader alone (the bound the check should
// stay close to), and how often each file was decoded during the check. The
// check's parts are timed apart; the output device's takes the same time for
// any number of files, so the check is also given without it, against a
// target of 1.10 x the bound.
// Run: bench_check [items] [runs]

#include "benchsupport.h"
#include "stimuluscheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <vector>

namespace {

// 0.3 s of a tone at 22050 Hz, mono, 16-bit WAV: a short spoken word's size.
const Tone kWord{22050, 1, 0.3, 0.3 * 32767};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int items = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    // Two items share each question sound, as tests often replay one question;
    // every candidate is a file of its own.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("stiw"));
    QDir().mkpath(folder);
    QByteArray csv = "Qwavf,L_wavf,R_wavf\n";
    QStringList files;
    for (int i = 0; i < items; ++i) {
        const QString q = QStringLiteral("q%1.wav").arg(i / 2), l = QStringLiteral("l%1.wav").arg(i),
                      r = QStringLiteral("r%1.wav").arg(i);
        if (i % 2 == 0)
            files << q;
        files << l << r;
        csv += (q + ',' + l + ',' + r + '\n').toUtf8();
    }
    for (const QString &f : files)
        if (!writeTone(folder + '/' + f, kWord)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f));
            return 1;
        }
    const QString table = dir.filePath(QStringLiteral("toviq.csv"));
    QFile out(table);
    if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size())
        return 1;
    out.close();

    const std::unique_ptr<BoundedDeviceCheck> device = defaultOutputCheck();
    std::vector<double> checkMs, filesMs, decodeMs, tableMs, soundsMs, readerMs, deviceMs, textMs;
    QString deviceSaid;
    QHash<QString, int> decoded;
    int problems = -1, warnings = -1, sounds = 0;
    for (int run = 0; run <= runs; ++run) { // run 0 warms the page cache and is not counted
        QElapsedTimer t;
        t.start();
        for (const QString &f : files) {
            const DecodedSound s = decodeSound(folder + '/' + f);
            if (!s.ok())
                return 1;
        }
        const double decodeTime = t.nsecsElapsed() / 1e6;

        decoded.clear();
        double readerTime = 0;
        SoundReader reader;
        reader.decode = [&](const QString &path) {
            ++decoded[path];
            QElapsedTimer r;
            r.start();
            DecodedSound sound = decodeSound(path);
            readerTime += r.nsecsElapsed() / 1e6;
            return sound;
        };
        double deviceTime = 0;
        const DeviceAsker ask = [&](const QVector<SoundFormat> &formats) {
            QElapsedTimer d;
            d.start();
            DeviceAnswers answers = device->ask(formats);
            deviceTime = d.nsecsElapsed() / 1e6;
            return answers;
        };
        t.restart();
        const TableResult loaded = loadStimulusTable(table);
        const double tableTime = t.nsecsElapsed() / 1e6;
        const CheckReport report = checkStimuli(loaded.table, table, folder, ask, reader);
        const double checkedTime = t.nsecsElapsed() / 1e6;
        const QByteArray text = reportText(report).toUtf8();
        const double checkTime = t.nsecsElapsed() / 1e6;
        if (text.isEmpty())
            return 1;
        problems = report.problems();
        warnings = report.warnings();
        sounds = report.sounds.size();
        deviceSaid = report.device.checked() ? report.device.name : QStringLiteral("not checked (") + report.device.reason + ')';

        if (reportText(report).toUtf8() != text)
            return 1;
        if (run > 0) {
            checkMs.push_back(checkTime);
            filesMs.push_back(checkTime - deviceTime);
            decodeMs.push_back(decodeTime);
            tableMs.push_back(tableTime);
            soundsMs.push_back(checkedTime - tableTime - deviceTime);
            readerMs.push_back(readerTime);
            deviceMs.push_back(deviceTime);
            textMs.push_back(checkTime - checkedTime);
        }
    }

    int minDecodes = INT32_MAX, maxDecodes = 0;
    for (const QString &f : files) {
        const QString path = folder + '/' + f;
        minDecodes = std::min(minDecodes, decoded.value(path));
        maxDecodes = std::max(maxDecodes, decoded.value(path));
    }

    std::printf("tovi-check on %d items, %d sound references, %d distinct files (0.3 s, 22050 Hz, mono, 16-bit WAV)\n",
                items, 3 * items, int(files.size()));
    std::printf("output device: %s; report: %d problems, %d warnings, %d sounds\n",
                qPrintable(deviceSaid), problems, warnings, sounds);
    std::printf("median of %d runs, page cache warm\n\n", runs);
    const double perFile = 1000.0 / files.size();
    std::printf("%-52s %10s %12s %10s\n", "", "total ms", "us per file", "/ bound");
    // The ratio is taken within each run, of times measured one right after
    // the other, and its median given: the load of a shared machine changes
    // from run to run more than the check differs from the bound.
    auto row = [&](const char *what, const std::vector<double> &ms) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ms.size(); ++i)
            ratios.push_back(ms[i] / decodeMs[i]);
        std::printf("%-52s %10.1f %12.1f %10.2f\n", what, median(ms), median(ms) * perFile, median(ratios));
    };
    row("check (table, sounds, device, report text)", checkMs);
    row("  reading the table", tableMs);
    row("  the sounds: read, measured, compared", soundsMs);
    row("    of which decodeSound", readerMs);
    row("  the output device (start, a stream, end)", deviceMs);
    row("  the report text", textMs);
    row("check less the output device (target <= 1.10)", filesMs);
    row("decodeSound alone, each file once (bound)", decodeMs);
    std::printf("\n%-44s %d..%d\n", "decodes per file during the check", minDecodes, maxDecodes);
    return minDecodes == 1 && maxDecodes == 1 ? 0 : 1;
}

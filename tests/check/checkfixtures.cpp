/*
 * Writes small sound files and the CSV tables that name them into a given folder: a set without
 * faults, a set whose rows fail in different ways, and a table with broken quoting. The helpers
 * return an empty string on success and a message with the path on failure. The two set writers
 * collect these results, carry on after a failure, and return the first message, so an empty
 * result means no fault was reported.
 */
#include "checkfixtures.h"

#include "../support/files.h"
#include "fixednames.h"
#include "soundfiles.h"

#include <QDir>
#include <QFileInfo>
#include <sndfile.h>

namespace {

const int kFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

QString tone(const QString &path, int rate, double amplitude)
{
    const QString error = writeSound(path, kFormat, rate, 1, rate / 5, sine(rate, 440, amplitude));
    return error.isEmpty() ? QString() : path + QStringLiteral(": ") + error;
}

QString text(const QString &path, const QByteArray &bytes)
{
    return writeFile(path, bytes) ? QString() : path + QStringLiteral(": cannot write");
}

// Has to come first in a set, as the sound files go into this folder. mkpath also succeeds if the
// folder already exists.
QString soundFolder(const QString &dir)
{
    return QDir(dir).mkpath(QStringLiteral("stiw")) ? QString() : dir + QStringLiteral("/stiw: cannot make");
}

// The first of `faults` that is there: the later ones follow from it.
QString firstFault(const QStringList &faults)
{
    for (const QString &fault : faults)
        if (!fault.isEmpty())
            return fault;
    return QString();
}

} // namespace

// The third row uses q1.wav again, so three rows need only two question files.
QString writeCleanSet(const QString &dir)
{
    QStringList faults{soundFolder(dir)};
    for (const char *name : {"q1.wav", "l1.wav", "r1.wav", "q2.wav", "l2.wav", "r2.wav", "l3.wav", "r3.wav"})
        faults << tone(dir + QStringLiteral("/stiw/") + QLatin1String(name), 22050, 0.3);
    faults << text(dir + QLatin1Char('/') + fixednames::kTable,
                   "Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,r1.wav\nq2.wav,l2.wav,r2.wav\nq1.wav,l3.wav,r3.wav\n");
    return firstFault(faults);
}

QString writeFaultSet(const QString &dir)
{
    QStringList faults{soundFolder(dir)};
    const QString s = dir + QStringLiteral("/stiw/");
    // Row 1 is sound. Row 2 lacks l2.wav, r3.wav is left for the text file below, r4.wav has 44100
    // against 22050 for its partners, and l5.wav has twice the amplitude.
    for (int i = 1; i <= 5; ++i) {
        faults << tone(s + QStringLiteral("q%1.wav").arg(i), 22050, 0.3);
        if (i != 2)
            faults << tone(s + QStringLiteral("l%1.wav").arg(i), 22050, i == 5 ? 0.6 : 0.3);
        if (i != 3)
            faults << tone(s + QStringLiteral("r%1.wav").arg(i), i == 4 ? 44100 : 22050, 0.3);
    }
    faults << text(s + QStringLiteral("r3.wav"), "this is not a sound\n");

    const HostileSounds hostile = writeHostileSounds(dir + QStringLiteral("/stiw"), 44100);
    QByteArray hostileRows;
    // Each of these files gets a row of its own between the same two good sounds, named without
    // its folder.
    for (const QString &path : {hostile.pipedMonoFlac, hostile.pipedStereoFlac, hostile.hugeClaimFlac, hostile.mp3WithoutXing,
                                hostile.cutMp3, hostile.fifo, hostile.cutWav, hostile.cutAiff, hostile.noFrames, hostile.folder})
        hostileRows += "qh.wav," + QFileInfo(path).fileName().toUtf8() + ",rh.wav\n";
    faults << tone(s + QStringLiteral("qh.wav"), 44100, 0.3);
    faults << tone(s + QStringLiteral("rh.wav"), 44100, 0.3);

    faults << text(dir + QStringLiteral("/faults.csv"), "Qwavf,L_wavf,R_wavf\n"
                                                        "q1.wav,l1.wav,r1.wav\n"
                                                        "q2.wav,l2.wav,r2.wav\n"
                                                        "q3.wav,l3.wav,r3.wav\n"
                                                        "q4.wav,l4.wav,r4.wav\n"
                                                        "q5.wav,l5.wav,r5.wav\n" +
                                                        hostileRows);
    return firstFault(faults);
}

QString writeBrokenTable(const QString &dir)
{
    // The quote before q1.wav is never closed, so the quoted field runs on to the end of the file.
    return text(dir + QStringLiteral("/broken.csv"), "Qwavf,L_wavf,R_wavf\n\"q1.wav,l1.wav,r1.wav\n");
}

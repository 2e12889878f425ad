#include "checkfixtures.h"

#include "fixednames.h"
#include "soundfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <sndfile.h>

namespace {

const int kFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

void tone(const QString &path, int rate, double amplitude, int channels = 1)
{
    const QString error = writeSound(path, kFormat, rate, channels, rate / 5, sine(rate, 440, amplitude));
    if (!error.isEmpty())
        QTest::qFail(qPrintable(path + QStringLiteral(": ") + error), __FILE__, __LINE__);
}

} // namespace

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        QTest::qFail(qPrintable(path + QStringLiteral(": cannot write")), __FILE__, __LINE__);
}

void writeCleanSet(const QString &dir)
{
    QDir(dir).mkpath(QStringLiteral("stiw"));
    for (const char *name : {"q1.wav", "l1.wav", "r1.wav", "q2.wav", "l2.wav", "r2.wav", "l3.wav", "r3.wav"})
        tone(dir + QStringLiteral("/stiw/") + QLatin1String(name), 22050, 0.3);
    writeText(dir + QLatin1Char('/') + fixednames::kTable,
              "Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,r1.wav\nq2.wav,l2.wav,r2.wav\nq1.wav,l3.wav,r3.wav\n");
}

void writeFaultSet(const QString &dir)
{
    QDir(dir).mkpath(QStringLiteral("stiw"));
    const QString s = dir + QStringLiteral("/stiw/");
    for (int i = 1; i <= 5; ++i) {
        tone(s + QStringLiteral("q%1.wav").arg(i), 22050, 0.3);
        if (i != 2)
            tone(s + QStringLiteral("l%1.wav").arg(i), 22050, i == 5 ? 0.6 : 0.3);
        if (i != 3)
            tone(s + QStringLiteral("r%1.wav").arg(i), i == 4 ? 44100 : 22050, 0.3);
    }
    writeText(s + QStringLiteral("r3.wav"), "this is not a sound\n");

    const HostileSounds hostile = writeHostileSounds(dir + QStringLiteral("/stiw"), 44100);
    QByteArray hostileRows;
    for (const QString &path : {hostile.pipedMonoFlac, hostile.pipedStereoFlac, hostile.hugeClaimFlac, hostile.mp3WithoutXing,
                                hostile.cutMp3, hostile.fifo, hostile.cutWav, hostile.cutAiff, hostile.noFrames, hostile.folder})
        hostileRows += "qh.wav," + QFileInfo(path).fileName().toUtf8() + ",rh.wav\n";
    tone(s + QStringLiteral("qh.wav"), 44100, 0.3);
    tone(s + QStringLiteral("rh.wav"), 44100, 0.3);

    writeText(dir + QStringLiteral("/faults.csv"), "Qwavf,L_wavf,R_wavf\n"
                                                   "q1.wav,l1.wav,r1.wav\n"
                                                   "q2.wav,l2.wav,r2.wav\n"
                                                   "q3.wav,l3.wav,r3.wav\n"
                                                   "q4.wav,l4.wav,r4.wav\n"
                                                   "q5.wav,l5.wav,r5.wav\n" +
                                                   hostileRows);
}

void writeBrokenTable(const QString &dir)
{
    writeText(dir + QStringLiteral("/broken.csv"), "Qwavf,L_wavf,R_wavf\n\"q1.wav,l1.wav,r1.wav\n");
}

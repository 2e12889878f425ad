// Reading sound files into 16-bit samples: every format keeps its samples and
// level; a file that is no regular, readable sound gives an error instead of
// a sound, and a hostile one neither hangs nor takes much memory.

#include "decodedsound.h"
#include "files.h"
#include "soundfiles.h"
#ifndef Q_OS_WIN
#include "readfault.h"
#endif

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sndfile.h>
#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>
#endif

Q_DECLARE_METATYPE(std::vector<std::int16_t>)
Q_DECLARE_METATYPE(std::vector<float>)

class tst_DecodeSound : public QObject
{
    Q_OBJECT

private slots:
    void integerFormats_data();
    void integerFormats();
    void floatingPointFormats_data();
    void floatingPointFormats();
    void halfScaleFloatSineKeepsItsLevel();
    void awkwardFiles_data();
    void awkwardFiles();
    void manyOpensLeaveNothingOpen();

private:
    QTemporaryDir dir_;
};

namespace {

// Samples over the whole 16-bit range, different in every channel.
std::vector<std::int16_t> ramp(int channels, int frames)
{
    std::vector<std::int16_t> s;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s.push_back(std::int16_t(-32768 + (i * 997 + c * 12345) % 65536));
    return s;
}

#ifdef Q_OS_WIN
// The peak of the memory committed so far, in kB; Windows cannot set it back,
// so a row sees only what it adds above the earlier rows' peak.
qint64 peakMemoryKb()
{
    PROCESS_MEMORY_COUNTERS c{};
    return GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c) ? qint64(c.PeakPagefileUsage / 1024) : -1;
}

qint64 resetPeakMemory()
{
    return peakMemoryKb();
}
#else
// A field of /proc/self/status in kB, -1 when it is not there.
qint64 statusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Sets the peak resident memory (VmHWM) back to what is resident now and returns it in kB; -1 when it cannot.
qint64 resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    return statusKb("VmHWM");
}

// The peak resident memory, in kB.
qint64 peakMemoryKb()
{
    return statusKb("VmHWM");
}
#endif

} // namespace

void tst_DecodeSound::integerFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("keptBits"); // 16-bit bits the format stores

    QTest::newRow("wav 16-bit mono 44.1 kHz") << "a.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 44100 << 1 << 16;
    QTest::newRow("wav 16-bit stereo 48 kHz") << "b.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 48000 << 2 << 16;
    QTest::newRow("wav 8-bit mono 8 kHz") << "c.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) << 8000 << 1 << 8;
    QTest::newRow("wav 24-bit stereo 44.1 kHz") << "d.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_24) << 44100 << 2 << 16;
    QTest::newRow("wav 32-bit int stereo 48 kHz") << "e.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_32) << 48000 << 2 << 16;
    QTest::newRow("aiff 16-bit stereo 8 kHz") << "f.aiff" << (SF_FORMAT_AIFF | SF_FORMAT_PCM_16) << 8000 << 2 << 16;
    QTest::newRow("flac 16-bit mono 48 kHz") << "g.flac" << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 48000 << 1 << 16;
    QTest::newRow("flac 24-bit stereo 44.1 kHz") << "h.flac" << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << 44100 << 2 << 16;
}

void tst_DecodeSound::integerFormats()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, keptBits);

    const std::vector<std::int16_t> written = ramp(channels, 3000);
    const QString path = dir_.filePath(name);
    QCOMPARE(writeShorts(path, format, rate, channels, written), QString());

    const DecodedSound sound = decodeSound(path);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QCOMPARE(sound.sampleRate, rate);
    QCOMPARE(sound.channels, channels);
    QCOMPARE(sound.format, format);
    QCOMPARE(sound.frames(), std::size_t(3000));
    const int mask = ~((1 << (16 - keptBits)) - 1);
    for (std::size_t i = 0; i < written.size(); ++i)
        if (sound.samples[i] != std::int16_t(written[i] & mask))
            QFAIL(qPrintable(QStringLiteral("sample %1: %2 read, %3 written")
                                 .arg(i)
                                 .arg(sound.samples[i])
                                 .arg(written[i])));
}

void tst_DecodeSound::floatingPointFormats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<std::vector<float>>("written");
    QTest::addColumn<std::vector<std::int16_t>>("expected");

    // 1.0 is 16-bit full scale; beyond it the samples clip instead of wrapping.
    const std::vector<float> values{0.0f, 0.5f, -0.5f, 0.25f, 1.0f, -1.0f, 1.5f, -2.0f, 0.000031f, 1e-9f};
    const std::vector<std::int16_t> shorts{0, 16384, -16384, 8192, 32767, -32768, 32767, -32768, 1, 0};
    QTest::newRow("wav float mono") << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 1 << values << shorts;
    QTest::newRow("wav double mono") << (SF_FORMAT_WAV | SF_FORMAT_DOUBLE) << 1 << values << shorts;
    QTest::newRow("aiff float stereo") << (SF_FORMAT_AIFF | SF_FORMAT_FLOAT) << 2 << values << shorts;
}

void tst_DecodeSound::floatingPointFormats()
{
    QFETCH(int, format);
    QFETCH(int, channels);
    QFETCH(std::vector<float>, written);
    QFETCH(std::vector<std::int16_t>, expected);

    const QString path = dir_.filePath(QStringLiteral("float-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QCOMPARE(writeFloats(path, format, 44100, channels, written), QString());
    const DecodedSound sound = decodeSound(path);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QCOMPARE(sound.channels, channels);
    QCOMPARE(sound.format, format);
    QCOMPARE(std::vector<std::int16_t>(sound.samples), expected);
}

void tst_DecodeSound::halfScaleFloatSineKeepsItsLevel()
{
    // A file whose loudest sample is 0.5: neither near-silent nor raised to full scale.
    const QString path = dir_.filePath(QStringLiteral("half.wav"));
    QCOMPARE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, 44100, sine(44100, 441, 0.5)), QString());
    const DecodedSound sound = decodeSound(path);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    int peak = 0;
    for (std::int16_t s : sound.samples)
        peak = std::max(peak, std::abs(int(s)));
    QVERIFY2(std::abs(peak - 16384) <= 2, qPrintable(QString::number(peak)));
}

void tst_DecodeSound::awkwardFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("frames");  // at least these for an MPEG file
    QTest::addColumn<qint64>("claimed"); // the header's length; for an MPEG file only that it gives an estimate
    // The least share of the file, in percent, that the reader leaves unread
    // where libsndfile stops at the header's length; 0: at most 1 % (tags).
    QTest::addColumn<int>("unread");
    QTest::addColumn<QString>("reason"); // in the error

    const BrokenSounds broken = writeBrokenSounds(dir_.path());
    const HostileSounds h = writeHostileSounds(dir_.path(), 44100);
    const QString minutes = dir_.filePath(QStringLiteral("30min.wav")), longer = dir_.filePath(QStringLiteral("31min.wav"));
    // At 1 Hz, 30 minutes are 1800 frames.
    QCOMPARE(writeSound(minutes, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1, 1800, sine(1, 0.25, 0.5)), QString());
    QCOMPARE(writeSound(longer, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1, 1801, sine(1, 0.25, 0.5)), QString());
    const QString unreadable = QStringLiteral("不是能讀取的音檔：");
    const qint64 none = -1;

    // 64-bit length fields that claim nearly 2^63 bytes: the reader skips
    // past such a chunk, and that seek must neither overflow nor stop the read.
    const auto withHugeLength = [this](const QString &name, int format, const QByteArray &field, int after) {
        const QString path = dir_.filePath(name);
        if (!writeSound(path, format, 8000, 1, 2000, sine(8000, 440, 0.3)).isEmpty())
            return QString();
        QByteArray bytes = readFile(path);
        const int at = bytes.indexOf(field);
        if (at < 0)
            return QString();
        bytes.replace(at + after, 8, QByteArray::fromHex("f0ffffffffffff7f"));
        return writeFile(path, bytes) ? path : QString();
    };
    const QString hugeW64 = withHugeLength(QStringLiteral("huge.w64"), SF_FORMAT_W64 | SF_FORMAT_PCM_16,
                                           QByteArray::fromHex("64617461f3acd3118cd100c04f8edb8a"), 16);
    const QString hugeRf64 = withHugeLength(QStringLiteral("huge.rf64"), SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "ds64", 16);
    QVERIFY(!hugeW64.isEmpty() && !hugeRf64.isEmpty());

    // A WAV whose header and size both say 2 GB of 768 kHz samples (sparse:
    // nothing is written to the disk), past the limit of 1 GiB of samples.
    const QString sparse = dir_.filePath(QStringLiteral("sparse2GB.wav"));
    {
        QCOMPARE(writeSound(sparse, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 768000, 1, 1, sine(768000, 440, 0.5)), QString());
        QByteArray bytes = readFile(sparse);
        const int data = bytes.indexOf("data");
        QVERIFY(data > 0);
        const quint32 dataBytes = 2000000000u;
        const quint32 riffBytes = quint32(data) + dataBytes; // all that follows the RIFF size field
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = char((riffBytes >> (8 * i)) & 0xff);
            bytes[data + 4 + i] = char((dataBytes >> (8 * i)) & 0xff);
        }
        QVERIFY(writeFile(sparse, bytes));
        QVERIFY(QFile::resize(sparse, qint64(data) + 8 + dataBytes));
    }

    const QString loop = dir_.filePath(QStringLiteral("loop.wav"));
#ifndef Q_OS_WIN // (QFile::link makes a shortcut there)
    QVERIFY(QFile::link(loop, loop));
#endif

    // Files on a disk that fails from a byte on (none on Windows: empty paths).
    const auto failingFrom = [this](const QString &name, int format, qint64 offset) {
        const QString path = dir_.filePath(name);
        if (!writeSound(path, format, 44100, 1, 3 * 44100, sine(44100, 440, 0.3)).isEmpty())
            return QStringLiteral("not written");
#ifdef Q_OS_WIN
        Q_UNUSED(offset);
        return QString();
#else
        return failReadsFrom(path, offset >= 0 ? offset : QFileInfo(path).size() / 2) ? path : QStringLiteral("not marked");
#endif
    };
    const QString failsAtStart = failingFrom(QStringLiteral("fails-at-0.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0);
    const QString failsAmidWav = failingFrom(QStringLiteral("fails-midway.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, -1);
    const QString failsAmidFlac = failingFrom(QStringLiteral("fails-midway.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, -1);
    for (const QString &made : {failsAtStart, failsAmidWav, failsAmidFlac})
        QVERIFY2(!made.startsWith(QLatin1String("not ")), qPrintable(made));
    const QString diskFails = QStringLiteral("無法從磁碟讀取音檔：") + QString::fromLocal8Bit(std::strerror(EIO));
    QTest::newRow("missing file") << dir_.filePath(QStringLiteral("nothing.wav")) << false << 0LL << none << 0 << "檔案不存在";
    // The system's reason, in Chinese with its own words after it.
    QTest::newRow("link loop") << loop << false << 0LL << none
                               << 0 << "無法開啟：符號連結繞成一圈或層數太多（Too many levels of symbolic links）";
    QTest::newRow("path through a file") << broken.text + QStringLiteral("/x.wav") << false << 0LL << none
                                         << 0 << "無法開啟：路徑中有一層不是資料夾（Not a directory）";
    QTest::newRow("path ending in /") << dir_.path() + QLatin1Char('/') << false << 0LL << none << 0 << "不是一般檔案（資料夾）";
    QTest::newRow("folder named .wav") << h.folder << false << 0LL << none << 0 << "不是一般檔案（資料夾）";
    QTest::newRow("FIFO named x.wav, nobody writing") << h.fifo << false << 0LL << none << 0 << "不是一般檔案（FIFO）";
    QTest::newRow("text file named .wav") << broken.text << false << 0LL << none << 0 << unreadable;
    QTest::newRow("empty file") << broken.empty << false << 0LL << none << 0 << unreadable + "檔案是空的";
    QTest::newRow("truncated header") << broken.truncatedHeader << false << 0LL << none << 0 << unreadable;
    QTest::newRow("WAV with no frames") << h.noFrames << false << 0LL << none << 0 << "音檔裡沒有任何樣本";
    QTest::newRow("30 minutes") << minutes << true << 1800LL << 1800LL << 0 << "";
    QTest::newRow("30 minutes and a frame") << longer << false << 0LL << none << 0 << "音檔太長：超過 30 分鐘";
    QTest::newRow("piped mono FLAC") << h.pipedMonoFlac << true << 44100LL << none << 0 << "";
    QTest::newRow("piped stereo FLAC") << h.pipedStereoFlac << true << 44100LL << none << 0 << "";
    QTest::newRow("FLAC claiming 2^31 frames") << h.hugeClaimFlac << true << 44100LL << (1LL << 31) << 0 << "";
    QTest::newRow("CBR MP3 without Xing frame") << h.mp3WithoutXing << true << 44100LL << 44100LL << 0 << "";
    QTest::newRow("WAV header 3 s, 1.5 s there") << h.cutWav << true << 66150LL << 132300LL << 0 << "";
    QTest::newRow("AIFF header 3 s, 1.5 s there") << h.cutAiff << true << 66150LL << 132300LL << 0 << "";
    QTest::newRow("W64 data chunk claiming nearly 2^63 bytes") << hugeW64 << true << 2000LL << 2000LL << 0 << "";
    QTest::newRow("RF64 data size claiming nearly 2^63 bytes") << hugeRf64 << true << 2000LL << 2000LL << 0 << "";
    QTest::newRow("sparse 2 GB WAV at 768 kHz") << sparse << false << 0LL << none << 0 << "音檔太長";
    // Headers that give less than is there: libsndfile reads no frame past
    // the length; a FLAC file is shown it as unknown and read whole, an MP3's
    // estimate from its loud first frames leaves most of the file unread.
    QTest::newRow("FLAC STREAMINFO 1 s, 3 s there") << h.underClaimFlac << true << 132300LL << 44100LL << 0 << "";
    // Behind an ID3 tag the total is not where the reader looks: libsndfile stops there.
    QTest::newRow("FLAC behind an ID3 tag, STREAMINFO 1 s, 3 s there")
        << h.taggedUnderClaimFlac << true << 44100LL << 44100LL << 50 << "";
    QTest::newRow("VBR MP3 without Xing frame, loud start") << h.underClaimMp3 << true << 11025LL << 1LL << 50 << "";
    // Cut off after their headers: no sound to decode, which is no empty sound.
    QTest::newRow("Ogg Vorbis cut off after its headers") << h.vorbisCutAtSound << false << 0LL << none << 0
                                                          << "音檔不完整：檔案在聲音開始之前就斷了，沒有任何能解碼的聲音";
    QTest::newRow("Ogg Opus cut off after its headers") << h.opusCutAtSound << false << 0LL << none << 0
                                                        << "不是能讀取的音檔：格式認得，但內容已損壞或不完整";
    QTest::newRow("Ogg Vorbis without frames") << h.emptyVorbis << false << 0LL << none << 0 << "音檔裡沒有任何樣本";
    // The system's reason when the disk fails, before the header or after it.
    QTest::newRow("disk failing at the first byte") << failsAtStart << false << 0LL << none << 0 << diskFails;
    QTest::newRow("disk failing amid a WAV's samples") << failsAmidWav << false << 0LL << none << 0 << diskFails;
    QTest::newRow("disk failing amid a FLAC's frames") << failsAmidFlac << false << 0LL << none << 0 << diskFails;
}

void tst_DecodeSound::awkwardFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QFETCH(qint64, frames);
    QFETCH(qint64, claimed);
    QFETCH(int, unread);
    QFETCH(QString, reason);
#ifdef Q_OS_WIN
    // No FIFO or failing disk there (their paths are empty), and the link loop was not made.
    if (path.isEmpty() || path.endsWith(QLatin1String("/loop.wav")))
        QSKIP("no FIFO, no failing disk and no symbolic link loop in a folder on Windows");
#endif

    const qint64 before = resetPeakMemory();
    QVERIFY(before > 0);
    QElapsedTimer clock;
    clock.start();
    const DecodedSound sound = decodeSound(path);
    const qint64 ms = clock.elapsed();
    const qint64 grownKb = peakMemoryKb() - before;

    QCOMPARE(sound.ok(), ok);
    QVERIFY2(sound.error.contains(reason), qPrintable(sound.error));
    QVERIFY2(!sound.error.contains(path), qPrintable(sound.error)); // the callers show the path
    QCOMPARE(sound.noSamples, reason == QStringLiteral("音檔裡沒有任何樣本"));
    if (!ok) {
        QVERIFY(sound.samples.empty());
        QCOMPARE(sound.claimedFrames, qint64(-1));
        QCOMPARE(sound.format != 0, sound.noSamples); // only a sound without samples has a format
        QCOMPARE(sound.unreadBytes, qint64(0));
    } else {
        QCOMPARE(sound.fileBytes, QFileInfo(path).size());
        const QString left = QStringLiteral("%1 of %2 bytes unread").arg(sound.unreadBytes).arg(sound.fileBytes);
        if (unread == 0)
            QVERIFY2(sound.unreadBytes * 100 <= sound.fileBytes, qPrintable(left));
        else
            QVERIFY2(sound.unreadBytes * 100 >= unread * sound.fileBytes, qPrintable(left));
        if ((sound.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
            QVERIFY2(qint64(sound.frames()) >= frames, qPrintable(QString::number(sound.frames())));
            // The estimate is at most 1 % too long: not a file cut short.
            QVERIFY(claimed > 0 && sound.claimedFrames > 0);
            QVERIFY2(qint64(sound.frames()) * 100 >= sound.claimedFrames * 99,
                     qPrintable(QString::number(sound.claimedFrames)));
        } else {
            QCOMPARE(qint64(sound.frames()), frames);
            QCOMPARE(sound.claimedFrames, claimed);
        }
    }
    QVERIFY2(ms < 1000, qPrintable(QStringLiteral("%1 ms").arg(ms))); // hung, not slow
    QVERIFY2(grownKb < 200 * 1024, qPrintable(QStringLiteral("%1 kB more memory").arg(grownKb)));
}

// A session opens its sounds thousands of times. Every open, the failed ones
// too, must give back what it took: on Windows, libsndfile's own opening of
// a descriptor closes the system's handle but not the C runtime's number, so
// after some 2,000 sounds no file could be opened any more.
void tst_DecodeSound::manyOpensLeaveNothingOpen()
{
    const QString sound = dir_.filePath(QStringLiteral("many.wav"));
    QCOMPARE(writeSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 800, sine(8000, 440, 0.5)), QString());
    const QString text = dir_.filePath(QStringLiteral("many-text.wav"));
    QVERIFY(writeFile(text, "no sound in here\n"));
    const QString missing = dir_.filePath(QStringLiteral("many-missing.wav"));
    QVERIFY(decodeSound(sound).ok()); // whatever the first open sets up once stays
    const int before = openFileCount();
    QVERIFY(before > 0);
    for (int i = 0; i < 3000; ++i) {
        const DecodedSound d = decodeSound(sound);
        if (!d.ok() || d.frames() != 800)
            QFAIL(qPrintable(QStringLiteral("open %1: %2").arg(i + 1).arg(d.error)));
        if (i % 10 == 0 && (decodeSound(text).ok() || decodeSound(missing).ok()))
            QFAIL("a file that is no sound was read as one");
    }
    const int after = openFileCount();
    // A few for what the system opens by itself meanwhile; a leak is one an open.
    QVERIFY2(after <= before + 10, qPrintable(QStringLiteral("%1 open before, %2 after 3,600 opens").arg(before).arg(after)));
    // Nothing holds the files either: they go at once.
    QVERIFY(QFile::remove(sound));
    QVERIFY(QFile::remove(text));
}

QTEST_GUILESS_MAIN(tst_DecodeSound)
#include "tst_decodesound.moc"

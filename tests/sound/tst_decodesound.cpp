// Reading sound files into 16-bit samples: every format keeps its samples and
// level, and every unreadable file gives an error instead of a sound.

#include "decodedsound.h"
#include "soundfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <sndfile.h>

Q_DECLARE_METATYPE(std::vector<std::int16_t>)
Q_DECLARE_METATYPE(std::vector<float>)

class TestDecodeSound : public QObject
{
    Q_OBJECT

private slots:
    void integerFormats_data();
    void integerFormats();
    void floatingPointFormats_data();
    void floatingPointFormats();
    void halfScaleFloatSineKeepsItsLevel();
    void unreadableFiles_data();
    void unreadableFiles();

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

} // namespace

void TestDecodeSound::integerFormats_data()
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

void TestDecodeSound::integerFormats()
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

void TestDecodeSound::floatingPointFormats_data()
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

void TestDecodeSound::floatingPointFormats()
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

void TestDecodeSound::halfScaleFloatSineKeepsItsLevel()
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

void TestDecodeSound::unreadableFiles_data()
{
    QTest::addColumn<QString>("path");

    const BrokenSounds broken = writeBrokenSounds(dir_.path());
    QTest::newRow("missing file") << dir_.filePath(QStringLiteral("nothing.wav"));
    QTest::newRow("path ending in /") << dir_.path() + QLatin1Char('/');
    QTest::newRow("text file named .wav") << broken.text;
    QTest::newRow("empty file") << broken.empty;
    QTest::newRow("truncated header") << broken.truncatedHeader;
}

void TestDecodeSound::unreadableFiles()
{
    QFETCH(QString, path);
    const DecodedSound sound = decodeSound(path);
    QVERIFY(!sound.ok());
    QVERIFY2(sound.error.contains(path), qPrintable(sound.error));
    QVERIFY(sound.samples.empty());
    QCOMPARE(sound.format, 0);
}

QTEST_GUILESS_MAIN(TestDecodeSound)
#include "tst_decodesound.moc"

// The level check before a session: the stimuli's level and spread, the
// noise written at that level (as written, in 16 bits), its speech-like
// spectrum, and calibration.wav written only where nothing else stands.

#include "calibration.h"
#include "checkfixtures.h"
#include "checkprogram.h"
#include "decodedsound.h"
#include "files.h"
#include "fixednames.h"
#include "soundfiles.h"
#include "systemfaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>
#include <sndfile.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// A stimulus: a 440 Hz sine of `amplitude` (full scale = 1; 0 for silence,
// below 0 for no file at all) for 0.2 s, a whole number of cycles.
struct Stimulus {
    int rate;
    int channels;
    double amplitude;
};
using Stimuli = QVector<Stimulus>;

// A sine's RMS is its peak over the square root of 2, so 0.1 gives -20 - 3.01 = -23.01 dBFS. An
// amplitude of 0 would give minus infinity, which is why levelAndNoise() filters silence out
// first.
double sineDbfs(double amplitude)
{
    return 20 * std::log10(amplitude / std::sqrt(2.0));
}

// The level of channel `channel` of interleaved samples, measured here rather
// than by the code that aims at it: RMS against full scale (32768, a
// full-scale square wave's RMS).
double measuredDbfs(const std::vector<std::int16_t> &samples, int channels, int channel)
{
    // One squared 16-bit sample can reach 2^30, so a 32-bit sum would overflow after a few loud
    // samples.
    long double sum = 0;
    std::size_t n = 0;
    // Steps from frame to frame within one channel. With `channels` 1 and `channel` 0 it takes
    // every interleaved sample, which gives the level over all channels together.
    for (std::size_t i = std::size_t(channel); i < samples.size(); i += std::size_t(channels), ++n)
        sum += (long double)samples[i] * samples[i];
    // Silence leaves here before the logarithm of 0, and an empty vector before the division by n
    // = 0. tones() relies on the infinity to tell exact zeros from merely quiet samples.
    if (sum == 0)
        return -std::numeric_limits<double>::infinity();
    // The mean square is a power, hence 10 * log10; the reference is an amplitude, hence 20 *
    // log10. Samples that are all 16384 give 84.29 - 90.31 = -6.02 dBFS.
    return double(10 * std::log10(sum / n) - 20 * std::log10(32768.0L));
}

// The sounds s0.wav, s1.wav, ... in `dir`/stiw and a table that uses each:
// in threes, the last item filled up with the first sound.
QString writeStimuli(const QString &dir, const Stimuli &stimuli)
{
    if (!QDir(dir).mkpath(QStringLiteral("stiw")))
        return QStringLiteral("cannot make stiw");
    QStringList names;
    for (int i = 0; i < stimuli.size(); ++i) {
        const Stimulus &s = stimuli[i];
        // The name goes into the table even when no file follows; that is how an amplitude below 0
        // becomes a missing sound.
        names << QStringLiteral("s%1.wav").arg(i);
        if (s.amplitude < 0)
            continue;
        // rate / 5 frames last 0.2 s, in which 440 Hz makes exactly 88 cycles, so no partial cycle
        // shifts the RMS away from sineDbfs().
        const QString error = writeSound(dir + QStringLiteral("/stiw/") + names.last(), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                         s.rate, s.channels, s.rate / 5, sine(s.rate, 440, s.amplitude));
        if (!error.isEmpty())
            return error;
    }
    // Four stimuli become the rows s0, s1, s2 and s3, s0, s0. levelAndNoise() expects a repeated
    // file to count once, in the mean as in the tallies of rates.
    while (names.size() % 3 != 0)
        names << names.first();
    QByteArray table = "Qwavf,L_wavf,R_wavf\n";
    for (int i = 0; i < names.size(); i += 3)
        table += names.mid(i, 3).join(QLatin1Char(',')).toUtf8() + '\n';
    return writeFile(dir + QLatin1Char('/') + fixednames::kTable, table) ? QString() : QStringLiteral("cannot write table");
}

// Loads the table back from disk and checks its sounds, which gives stimulusLevel() its input. A
// load error is only printed, because QVERIFY returns without a value and cannot stand in a
// function that returns a report.
CheckReport checkedAt(const QString &dir)
{
    const QString table = dir + QLatin1Char('/') + fixednames::kTable;
    const TableResult loaded = loadStimulusTable(table);
    if (!loaded.ok())
        qWarning("table: %s", qPrintable(loaded.error.message));
    return checkStimuli(loaded.table, table, dir + QStringLiteral("/stiw"), nullptr);
}

// Everything in `dir` and what it is: names, link targets, the bytes of files.
QStringList snapshot(const QString &dir)
{
    QStringList out;
    // QDir::System brings FIFOs and links to nowhere into the list. Sorting by name lets two
    // snapshots be compared entry by entry. Subfolders are listed but not entered, so changes
    // inside them go unnoticed.
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &e : entries) {
        QString what = e.fileName();
        // Links come first because isDir() and isFile() look through a link to its target. A FIFO
        // matches none of the branches and is listed by name alone; opening it to read could
        // block.
        if (e.isSymLink())
            what += QStringLiteral(" -> ") + e.symLinkTarget();
        else if (e.isDir())
            what += QStringLiteral("/");
        else if (e.isFile())
            what += QStringLiteral(" ") + QString::fromLatin1(QCryptographicHash::hash(readFile(e.filePath()),
                                                                                         QCryptographicHash::Sha1).toHex());
        out << what;
    }
    return out;
}

// Mean power at `hz` in `channel`, from Hann-windowed blocks (Goertzel), in dB.
double bandDb(const DecodedSound &sound, int channel, double hz)
{
    // 8192 samples put the bins about 2 Hz apart at 16000 Hz and 5.4 Hz apart at 44100 Hz, fine
    // enough to look at 40 Hz on its own.
    const int block = 8192;
    const double w = 2 * M_PI * hz / sound.sampleRate;
    double power = 0;
    int blocks = 0;
    // Uses whole blocks and drops the tail. A sound shorter than one block would give 0 / 0, a NaN
    // that fails the caller's < and > checks.
    for (std::size_t start = 0; start + block <= sound.frames(); start += block, ++blocks) {
        double s1 = 0, s2 = 0;
        for (int i = 0; i < block; ++i) {
            // Tapers the block to 0 at both ends, so that the strong low frequencies leak less
            // into the much weaker bands at 2000 and 4000 Hz.
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / (block - 1));
            const double x = hann * sound.samples[(start + std::size_t(i)) * std::size_t(sound.channels) + std::size_t(channel)];
            const double s = x + 2 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        // The squared magnitude of the block's spectrum at `hz`, from the resonator's last two
        // states. Block length and window gain are not divided out, so only differences between
        // two results mean anything.
        power += s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    }
    return 10 * std::log10(power / blocks);
}

} // namespace

// Lets the vector travel through a QtTest data column. The macro has to stand outside the
// anonymous namespace and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(Stimuli)

class tst_Calibration : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots in this order and calls a slot ending in _data first, to fill
    // the rows of the test it is named after.
    void levelAndNoise_data();
    void levelAndNoise();
    void speechShaped_data();
    void speechShaped();
    void loudAndQuiet_data();
    void loudAndQuiet();
    void tones();
    void unusableFormats_data();
    void unusableFormats();
    void refusals_data();
    void refusals();
    void earlierCalibrationReplaced();
    void program_data();
    void program();
};

void tst_Calibration::levelAndNoise_data()
{
    QTest::addColumn<Stimuli>("stimuli");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("mixed"); // what the rates and channels warnings say, joined
    QTest::addColumn<int>("leftOut");

    QTest::newRow("mono") << Stimuli{{22050, 1, 0.1}, {22050, 1, 0.1}, {22050, 1, 0.1}} << 22050 << 1 << QStringList() << 0;
    QTest::newRow("stereo") << Stimuli{{44100, 2, 0.2}, {44100, 2, 0.2}, {44100, 2, 0.2}} << 44100 << 2 << QStringList()
                            << 0;
    QTest::newRow("mixed rates: the most common wins")
        << Stimuli{{22050, 1, 0.1}, {44100, 1, 0.1}, {22050, 1, 0.1}} << 22050 << 1
        << QStringList{QStringLiteral("22050 Hz 2 個，44100 Hz 1 個")} << 0;
    QTest::newRow("rates tied: the higher wins")
        << Stimuli{{22050, 1, 0.1}, {48000, 1, 0.1}, {22050, 1, 0.1}, {48000, 1, 0.1}} << 48000 << 1
        << QStringList{QStringLiteral("48000 Hz 2 個，22050 Hz 2 個")} << 0;
    QTest::newRow("mixed channels") << Stimuli{{44100, 2, 0.1}, {44100, 1, 0.1}, {44100, 2, 0.1}} << 44100 << 2
                                    << QStringList{QStringLiteral("2 聲道 2 個，1 聲道 1 個")} << 0;
    // The sines lie at -29.03, -23.01 and -10.97 dBFS, so the mean in dB is -21.00 and the spread
    // 7.51. Averaging power instead would give -15.41, which this row tells apart.
    QTest::newRow("mixed levels") << Stimuli{{16000, 1, 0.05}, {16000, 1, 0.1}, {16000, 1, 0.4}} << 16000 << 1
                                  << QStringList() << 0;
    QTest::newRow("missing and silent left out")
        << Stimuli{{22050, 1, 0.1}, {22050, 1, -1}, {22050, 1, 0}, {22050, 1, 0.3}} << 22050 << 1 << QStringList() << 2;
}

// Works out the expected level from the amplitudes alone, then follows one sound through the whole
// chain: check report, level, noise, WAV bytes, file, decoder. Measuring the decoded file covers
// the rounding to 16 bits and the header too.
void tst_Calibration::levelAndNoise()
{
    QFETCH(Stimuli, stimuli);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QStringList, mixed);
    QFETCH(int, leftOut);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(writeStimuli(dir.path(), stimuli), QString());
    const StimulusLevel level = stimulusLevel(checkedAt(dir.path()));

    // The level and its spread, from the sines' own RMS.
    QVector<double> dbs;
    for (const Stimulus &s : stimuli)
        if (s.amplitude > 0)
            dbs << sineDbfs(s.amplitude);
    double mean = 0;
    for (const double d : dbs)
        mean += d / dbs.size();
    // The spread is that of the whole set: the squares are divided by n, not by n - 1.
    double variance = 0;
    for (const double d : dbs)
        variance += (d - mean) * (d - mean) / dbs.size();
    QCOMPARE(level.files, dbs.size());
    QVERIFY2(std::fabs(level.meanDb - mean) < 0.01, qPrintable(QString::number(level.meanDb)));
    QVERIFY(std::fabs(level.lowestDb - *std::min_element(dbs.begin(), dbs.end())) < 0.01);
    QVERIFY(std::fabs(level.highestDb - *std::max_element(dbs.begin(), dbs.end())) < 0.01);
    QVERIFY(std::fabs(level.sdDb - std::sqrt(variance)) < 0.01);
    QCOMPARE(level.rate, rate);
    QCOMPARE(level.channels, channels);
    // Both warnings are joined before comparing, so a row that expects one about rates also fails
    // when an unexpected one about channels appears.
    QCOMPARE(QStringList({level.mixedRates, level.mixedChannels}).join(QString()), mixed.join(QString()));
    QCOMPARE(level.leftOut.size(), leftOut);
    // The count alone would pass with the wrong files left out, so each silent or missing sound
    // must also be named.
    for (int i = 0; i < stimuli.size(); ++i)
        if (stimuli[i].amplitude <= 0)
            QVERIFY2(level.leftOut.join(QLatin1Char(' ')).contains(QStringLiteral("s%1.wav").arg(i)),
                     qPrintable(level.leftOut.join(QLatin1Char(' '))));

    // The file as written, read back with the program's own reader.
    const CalibrationSound noise = calibrationNoise(level.meanDb, level.rate, level.channels);
    QVERIFY2(noise.ok(), qPrintable(noise.error));
    QString error;
    const QByteArray wav = wavBytes(noise, QLatin1String(kCalibrationMark), &error);
    QVERIFY2(!wav.isEmpty(), qPrintable(error));
    const QString path = calibrationPath(dir.path() + QLatin1Char('/') + fixednames::kTable);
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    QCOMPARE(writeCalibrationFile(path, wav), QString());
    QVERIFY(carriesCalibrationMark(path));
    const DecodedSound written = decodeSound(path);
    QVERIFY2(written.ok(), qPrintable(written.error));
    QCOMPARE(written.sampleRate, rate);
    QCOMPARE(written.channels, channels);
    QCOMPARE(qint64(written.frames()), qint64(kCalibrationSeconds * rate));
    // First all channels taken as one run of samples, then each by itself: a loud and a quiet
    // channel could average out to the right total.
    const double whole = measuredDbfs(written.samples, 1, 0);
    QVERIFY2(std::fabs(whole - level.meanDb) <= 0.1, qPrintable(QStringLiteral("%1 dBFS written for %2").arg(whole).arg(level.meanDb)));
    for (int c = 0; c < channels; ++c) {
        const double in = measuredDbfs(written.samples, channels, c);
        QVERIFY2(std::fabs(in - level.meanDb) <= 0.1, qPrintable(QStringLiteral("channel %1: %2 dBFS").arg(c).arg(in)));
    }
    // Faded in and out: no click at either end.
    QVERIFY(std::abs(written.samples.front()) < 50);
    QVERIFY(std::abs(written.samples.back()) < 50);
}

void tst_Calibration::speechShaped_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("16000 Hz") << 16000;
    QTest::newRow("44100 Hz") << 44100;
}

// Takes 250 Hz, inside the flat part, as the reference and measures the other bands against it, so
// the overall level of -25 dBFS does not enter the result.
void tst_Calibration::speechShaped()
{
    // Flat to about 500 Hz, falling steeply above; little below 100 Hz.
    QFETCH(int, rate);
    const CalibrationSound noise = calibrationNoise(-25, rate, 1);
    QVERIFY2(noise.ok(), qPrintable(noise.error));
    DecodedSound sound;
    sound.sampleRate = rate;
    sound.channels = 1;
    sound.samples = noise.samples;
    const double at250 = bandDb(sound, 0, 250);
    // Positive when the band at `hz` is weaker than the one at 250 Hz.
    const auto below = [&](double hz) { return at250 - bandDb(sound, 0, hz); };
    QVERIFY2(std::fabs(below(500)) < 4, qPrintable(QString::number(below(500))));
    QVERIFY2(below(1000) > 5 && below(1000) < 13, qPrintable(QString::number(below(1000))));
    QVERIFY2(below(2000) > 14, qPrintable(QString::number(below(2000))));
    // The octave from 2000 to 4000 Hz must lose more than another 8 dB, which shows that the slope
    // goes on instead of levelling out.
    QVERIFY2(below(4000) - below(2000) > 8, qPrintable(QString::number(below(4000))));
    QVERIFY2(below(40) > 10, qPrintable(QString::number(below(40))));
}

void tst_Calibration::loudAndQuiet_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<bool>("made");
    QTest::addColumn<bool>("limited");
    // The room for peaks is the distance from the level to full scale: a factor of 10 over the RMS
    // at -20 dBFS, about 3.8 at -11.5 and only 1.4 at -3.
    QTest::newRow("ordinary") << -20.0 << true << false;
    QTest::newRow("loud: a few peaks held") << -11.5 << true << true;
    QTest::newRow("too loud: refused") << -3.0 << false << false;
    // At -60 dBFS the RMS is about 33 steps of 16 bits, so the rounding weighs more here than in
    // the other rows.
    QTest::newRow("quiet") << -60.0 << true << false;
}

void tst_Calibration::loudAndQuiet()
{
    QFETCH(double, level);
    QFETCH(bool, made);
    QFETCH(bool, limited);
    const CalibrationSound noise = calibrationNoise(level, 22050, 2);
    QCOMPARE(noise.ok(), made);
    // A refusal must leave no samples behind, so that a caller cannot write a noise at some other
    // level by mistake.
    if (!made) {
        QVERIFY(noise.error.contains(QStringLiteral("太大聲")));
        QVERIFY(noise.samples.empty());
        return;
    }
    // Holding peaks takes energy away, so the level is measured again below, on the samples after
    // limiting.
    QCOMPARE(noise.limitedPeaks > 0, limited);
    for (int c = 0; c < 2; ++c)
        QVERIFY2(std::fabs(measuredDbfs(noise.samples, 2, c) - level) <= 0.1,
                 qPrintable(QString::number(measuredDbfs(noise.samples, 2, c))));
}

void tst_Calibration::tones()
{
    for (int ear = 0; ear < 2; ++ear) {
        const CalibrationSound tone = earTone(-18.2, 44100, ear);
        QVERIFY2(tone.ok(), qPrintable(tone.error));
        QCOMPARE(tone.channels, 2);
        // The factor 2 is for the two interleaved channels; the tone's length in frames is
        // kToneSeconds * 44100.
        QCOMPARE(qint64(tone.samples.size()), qint64(2 * kToneSeconds * 44100));
        QVERIFY(std::fabs(measuredDbfs(tone.samples, 2, ear) - -18.2) <= 0.1);
        // Infinite only if each sample of the other ear is exactly 0; a single step of crosstalk
        // would make the level finite and fail.
        QVERIFY(std::isinf(measuredDbfs(tone.samples, 2, 1 - ear)));
    }
}

void tst_Calibration::unusableFormats_data()
{
    // A header may claim any rate or channel count; the noise is made only
    // where its filters and the tone fit, and never allocated for a claim.
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("made");
    // The rows with 8 and 9 channels pin the channel limit exactly. The lowest usable rate is only
    // bracketed, between 2000 and 4000 Hz.
    QTest::newRow("8000 Hz") << 8000 << 1 << true;
    QTest::newRow("4000 Hz, 8 channels") << 4000 << 8 << true;
    QTest::newRow("1 Hz") << 1 << 1 << false;
    QTest::newRow("2000 Hz") << 2000 << 1 << false;
    QTest::newRow("a claimed 2 GHz") << 2000000000 << 1 << false;
    QTest::newRow("9 channels") << 44100 << 9 << false;
    QTest::newRow("1024 channels") << 44100 << 1024 << false;
}

void tst_Calibration::unusableFormats()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, made);
    const CalibrationSound noise = calibrationNoise(-20, rate, channels, 1);
    QCOMPARE(noise.ok(), made);
    if (!made) {
        QVERIFY(noise.samples.empty());
        // The message must name the value that was refused. Refused rows at 44100 Hz are those
        // with too many channels, so there it looks for the count, elsewhere for the rate. A new
        // row with a bad channel count has to keep 44100 Hz.
        QVERIFY2(noise.error.contains(QString::number(rate == 44100 ? channels : rate)), qPrintable(noise.error));
        return;
    }
    for (int c = 0; c < channels; ++c)
        QVERIFY(std::fabs(measuredDbfs(noise.samples, channels, c) - -20) <= 0.1);
    // A rate that is good enough for the noise must also do for the ear tone, since --play uses
    // both.
    QCOMPARE(earTone(-20, rate, 1, 1).ok(), true);
}

// What stands at calibration.wav's name, or in the way of writing it.
enum class InTheWay { ForeignSound, Text, LinkToEarlier, LinkToNowhere, Folder, Fifo, UnwritableFolder, DiskFills };
Q_DECLARE_METATYPE(InTheWay)

void tst_Calibration::refusals_data()
{
    QTest::addColumn<InTheWay>("what");
    QTest::newRow("a sound without the mark") << InTheWay::ForeignSound;
    QTest::newRow("a text file") << InTheWay::Text;
    QTest::newRow("a link to an earlier calibration") << InTheWay::LinkToEarlier;
    QTest::newRow("a link to nowhere") << InTheWay::LinkToNowhere;
    QTest::newRow("a folder") << InTheWay::Folder;
#ifndef _WIN32
    // Opening a FIFO for writing blocks until someone reads from it, so a writer that simply
    // opened the name would hang.
    QTest::newRow("a FIFO") << InTheWay::Fifo;
#endif
    QTest::newRow("a folder that cannot be written") << InTheWay::UnwritableFolder;
    QTest::newRow("a disk that fills up while writing") << InTheWay::DiskFills;
}

// Puts the obstacle in place, takes a snapshot, tries to write and takes another. The refusal has
// to name the path and leave the folder as it was.
void tst_Calibration::refusals()
{
    QFETCH(InTheWay, what);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QLatin1String(kCalibrationName));
    CalibrationSound noise = calibrationNoise(-20, 8000, 1, 1);
    QVERIFY(noise.ok());
    QString error;
    const QByteArray wav = wavBytes(noise, QLatin1String(kCalibrationMark), &error);
    QVERIFY(!wav.isEmpty());

    // Declared after `dir`, so that an early return destroys it before the temporary folder is
    // removed.
    std::unique_ptr<Unchangeable> unchangeable;
    switch (what) {
    case InTheWay::ForeignSound:
        QCOMPARE(writeTone(path, 22050, 0.5), QString());
        break;
    case InTheWay::Text:
        QVERIFY(writeFile(path, "not a sound\n"));
        break;
    case InTheWay::LinkToEarlier:
    case InTheWay::LinkToNowhere: {
        // The first link leads to a file with the proper mark, so only the link itself can be the
        // reason for refusing. The second has no target, so a plain exists() would call the name
        // free.
        const QString target = dir.filePath(QStringLiteral("elsewhere.wav"));
        if (what == InTheWay::LinkToEarlier)
            QCOMPARE(writeCalibrationFile(target, wav), QString());
        if (!QFile::link(target, path))
            QSKIP("no symbolic links here");
        break;
    }
    case InTheWay::Folder:
        QVERIFY(QDir(dir.path()).mkdir(QLatin1String(kCalibrationName)));
        break;
    case InTheWay::Fifo:
#ifndef _WIN32
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
        break;
    case InTheWay::UnwritableFolder:
        unchangeable = std::make_unique<Unchangeable>(dir.path());
        if (!unchangeable->ok())
            QSKIP("the folder cannot be made unchangeable here");
        break;
    case InTheWay::DiskFills:
        break;
    }
    // Taken once the obstacle stands, so that the obstacle itself does not count as a change.
    const QStringList before = snapshot(dir.path());
    std::unique_ptr<FileSizeLimit> full;
    if (what == InTheWay::DiskFills) {
        // Half the size lets the write begin and then fail partway, the case in which a partial
        // file could stay behind.
        full = std::make_unique<FileSizeLimit>(wav.size() / 2);
        if (!full->ok())
            QSKIP("no file size limit here");
    }
    const QString refused = writeCalibrationFile(path, wav);
    // Lifted right after the one call it is meant for, before the snapshot and before QtTest
    // writes any output of its own.
    full.reset();
    const QStringList after = snapshot(dir.path());
    unchangeable.reset();
    QVERIFY(!refused.isEmpty());
    QVERIFY2(refused.contains(path), qPrintable(refused));
    // Also catches a temporary or half-written file left beside the name, and any change to the
    // foreign file's bytes or the link's target.
    QCOMPARE(after, before);
}

void tst_Calibration::earlierCalibrationReplaced()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QLatin1String(kCalibrationName));
    QString error;
    // The first pass writes to a free name; the second finds the marked file of the first and must
    // replace it with different bytes.
    for (const double level : {-30.0, -20.0}) {
        const QByteArray wav = wavBytes(calibrationNoise(level, 8000, 1, 1), QLatin1String(kCalibrationMark), &error);
        QVERIFY(!wav.isEmpty());
        QCOMPARE(writeCalibrationFile(path, wav), QString());
        QCOMPARE(readFile(path), wav);
    }
    // Only the one name may remain, so no temporary file or backup of the earlier calibration,
    // hidden ones included.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QLatin1String(kCalibrationName)});
}

// The test folder a program row starts from.
enum class TestFolder { Clean, OneSoundMissing, NoSounds, ForeignCalibration, BrokenTable };
Q_DECLARE_METATYPE(TestFolder)

void tst_Calibration::program_data()
{
    QTest::addColumn<TestFolder>("set");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says"); // on stdout for 0 and 1, else on stderr

    // The clean set's sines peak at 0.3 of full scale: 20 * log10(0.3 / 1.414) = -13.47, shown as
    // -13.5.
    QTest::newRow("clean set") << TestFolder::Clean << QStringList{QStringLiteral("--calibrate")} << 0
                               << QStringLiteral("-13.5 dBFS，22050 Hz，1 聲道");
    QTest::newRow("one sound missing: written, and said") << TestFolder::OneSoundMissing
                                                          << QStringList{QStringLiteral("--calibrate")} << 1
                                                          << QStringLiteral("警告：沒有計入：./stiw/r2.wav（不存在）");
    QTest::newRow("no sound with a level") << TestFolder::NoSounds << QStringList{QStringLiteral("--calibrate")} << 4
                                           << QStringLiteral("沒有一個有響度");
    QTest::newRow("a foreign calibration.wav") << TestFolder::ForeignCalibration << QStringList{QStringLiteral("--calibrate")}
                                               << 5 << QStringLiteral("不是 tovi-check 寫的校準檔");
    QTest::newRow("table cannot be read") << TestFolder::BrokenTable
                                          << QStringList{QStringLiteral("--calibrate"), QStringLiteral("broken.csv")} << 2
                                          << QStringLiteral("無法讀取題目表");
    QTest::newRow("--play alone") << TestFolder::Clean << QStringList{QStringLiteral("--play")} << 2
                                  << QStringLiteral("--calibrate");
    QTest::newRow("--json with --calibrate") << TestFolder::Clean
                                             << QStringList{QStringLiteral("--calibrate"), QStringLiteral("--json")} << 2
                                             << QStringLiteral("--json");
    // Written, but there is no audio output to play it on (the test's environment).
    QTest::newRow("--play without an output") << TestFolder::Clean
                                              << QStringList{QStringLiteral("--calibrate"), QStringLiteral("--play")} << 6
                                              << QStringLiteral("無法播放 ./calibration.wav：");
}

// Prepares the folder, runs the real program in it and checks exit code and message. Where no file
// is due, the folder must be unchanged; otherwise calibration.wav is decoded and measured.
void tst_Calibration::program()
{
    QFETCH(TestFolder, set);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QLatin1String(kCalibrationName));
    if (set == TestFolder::BrokenTable) {
        QCOMPARE(writeBrokenTable(dir.path()), QString());
    } else {
        QCOMPARE(writeCleanSet(dir.path()), QString());
        if (set == TestFolder::OneSoundMissing)
            QVERIFY(QFile::remove(dir.filePath(QStringLiteral("stiw/r2.wav"))));
        if (set == TestFolder::NoSounds)
            QVERIFY(QDir(dir.filePath(QStringLiteral("stiw"))).removeRecursively());
        if (set == TestFolder::ForeignCalibration)
            QCOMPARE(writeTone(path, 22050, 0.5), QString());
    }
    const QStringList before = snapshot(dir.path());

    // The child inherits this test's environment, which the row for --play without an output
    // depends on.
    const CheckRun run = runCheck(args, dir.path());
    QCOMPARE(run.exitCode, exitCode);
    // Code 6 reports a failed playback, yet the file was written before it; its message is on
    // stderr while the summary checked at the end is still on stdout.
    const bool fileWritten = exitCode == 0 || exitCode == 1 || exitCode == 6;
    const QString text = QString::fromUtf8(exitCode == 0 || exitCode == 1 ? run.out : run.err);
    QVERIFY2(text.contains(says), qPrintable(text));
    if (!fileWritten) {
        QCOMPARE(snapshot(dir.path()), before);
        return;
    }
    // The clean set's sounds: 440 Hz at 0.3 of full scale.
    const DecodedSound written = decodeSound(path);
    QVERIFY2(written.ok(), qPrintable(written.error));
    QCOMPARE(written.sampleRate, 22050);
    QCOMPARE(written.channels, 1);
    // Holds for the row with a missing sound too, because the remaining ones share one level and
    // the mean does not move.
    QVERIFY(std::fabs(measuredDbfs(written.samples, 1, 0) - sineDbfs(0.3)) <= 0.1);
    QVERIFY(carriesCalibrationMark(path));
    // Three items of three sounds are nine uses, but item 3 repeats item 1's question, which
    // leaves 8 files; without r2.wav there are 7.
    const int measured = set == TestFolder::OneSoundMissing ? 7 : 8;
    QVERIFY(QString::fromUtf8(run.out).contains(QStringLiteral("%1 個音檔的平均").arg(measured)));
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_Calibration)
#include "tst_calibration.moc"

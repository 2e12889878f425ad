// The checking logic called directly: what each item's sounds give, the
// measured values, paths built as the window builds them, one read per file.

#include "checkfixtures.h"
#include "files.h"
#include "fixednames.h"
#include "soundfiles.h"
#include "stimuluscheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sndfile.h>

namespace {

// A device that takes everything but the channel counts it is told to refuse.
class FakeDevice final : public OutputDevice
{
public:
    explicit FakeDevice(int refusedChannels = 0) : refused_(refusedChannels) {}
    bool present() const override { return true; }
    QString name() const override { return QStringLiteral("fake"); }
    QString absentReason() const override { return QString(); }
    FormatAnswer ask(const SoundFormat &format) override
    {
        ++asked;
        if (format.channels == refused_)
            return {FormatAnswer::Refuses, QStringLiteral("Invalid number of channels")};
        return {FormatAnswer::Takes, QString()};
    }
    int asked = 0;

private:
    int refused_;
};

class NoDevice final : public OutputDevice
{
public:
    bool present() const override { return false; }
    QString name() const override { return QString(); }
    QString absentReason() const override { return QStringLiteral("none here"); }
    FormatAnswer ask(const SoundFormat &) override { return {FormatAnswer::NotAnswered, QStringLiteral("none here")}; }
};

// A device that answers as its script says and stops where the script says
// until released, as one behind an audio server that does not answer.
struct Script {
    bool present = true;
    int refuseAt = 0;    // the n-th format a device is asked (from 1) is refused
    int noAnswerAt = 0;  // the n-th format a device is asked gets no answer
    QString stopAt;      // "open", "ask 2", "close" or nothing
    std::chrono::steady_clock::time_point giveUpAt;
    std::atomic<int> opened{0}, asked{0}, closed{0};

    void reach(const QString &where)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait(lock, [&] { return where != stopAt || release_; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

class ScriptedDevice final : public OutputDevice
{
public:
    explicit ScriptedDevice(std::shared_ptr<Script> script) : script_(std::move(script))
    {
        ++script_->opened;
        script_->reach(QStringLiteral("open"));
    }
    ~ScriptedDevice() override
    {
        script_->reach(QStringLiteral("close"));
        ++script_->closed;
    }
    bool present() const override { return script_->present; }
    QString name() const override { return script_->present ? QStringLiteral("scripted") : QString(); }
    QString absentReason() const override { return QStringLiteral("no device here"); }
    FormatAnswer ask(const SoundFormat &) override
    {
        ++script_->asked;
        const int n = ++asked_;
        script_->reach(QStringLiteral("ask %1").arg(n));
        if (n == script_->noAnswerAt)
            return {FormatAnswer::NotAnswered, QStringLiteral("stopped asking for sound")};
        if (n == script_->refuseAt)
            return {FormatAnswer::Refuses, QStringLiteral("Invalid sample rate")};
        return {FormatAnswer::Takes, QString()};
    }

private:
    std::shared_ptr<Script> script_;
    int asked_ = 0;
};

// A question at 22050 Hz, the left candidate at the same rate, the right
// one at 44100 Hz: two formats to ask about.
QString writeTwoFormats(const QString &dir, bool leftMissing)
{
    for (const auto &[name, rate] : {std::pair<const char *, int>{"q.wav", 22050}, {"l.wav", 22050}, {"r.wav", 44100}}) {
        if (leftMissing && QLatin1String(name) == QLatin1String("l.wav"))
            continue;
        const QString error = writeSound(QDir(dir).filePath(QLatin1String(name)), SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate,
                                         1, rate / 10, sine(rate, 440, 0.3));
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

StimulusTable oneItem()
{
    StimulusTable table;
    table.questions << "q.wav";
    table.lefts << "l.wav";
    table.rights << "r.wav";
    return table;
}

// Asks `device` on the test's own thread.
DeviceAsker asking(OutputDevice &device)
{
    return [&device](const QVector<SoundFormat> &formats) { return askDevice(device, formats); };
}

QStringList kinds(const ItemCheck &item)
{
    QStringList out;
    for (const Finding &f : item.findings)
        out << findingKindName(f.kind);
    return out;
}

TableResult load(const QString &path)
{
    TableResult t = loadStimulusTable(path);
    if (!t.ok())
        qWarning("%s", qPrintable(t.error.message));
    return t;
}

} // namespace

class tst_StimulusCheck : public QObject
{
    Q_OBJECT

private slots:
    void findings_data();
    void findings();
    void measures();
    void levels_data();
    void levels();
    void reportColumns_data();
    void reportColumns();
    void reportNumbers_data();
    void reportNumbers();
    void pathsAsTheWindowBuildsThem();
    void eachFileReadOnce();
    void noDevice();
    void deviceStates_data();
    void deviceStates();
    void boundedCheck_data();
    void boundedCheck();
    void faultSetReport();
};

void tst_StimulusCheck::findings_data()
{
    QTest::addColumn<QList<int>>("rates");    // question, left, right
    QTest::addColumn<QList<int>>("channels"); // question, left, right
    QTest::addColumn<QList<double>>("amplitudes");
    QTest::addColumn<QString>("left");        // "tone", "missing", "text", a link, an MP3 or an Ogg file (below)
    QTest::addColumn<int>("refusedChannels"); // by the device
    QTest::addColumn<QStringList>("expected");

    const QList<int> same{22050, 22050, 22050};
    const QList<int> mono{1, 1, 1};
    const QList<double> level{0.3, 0.3, 0.3};
    const double db = 0.3; // amplitude of the reference candidate
    QTest::newRow("alike") << same << mono << level << "tone" << 0 << QStringList();
    QTest::newRow("left missing") << same << mono << level << "missing" << 0 << QStringList{"missing"};
    QTest::newRow("left a text file") << same << mono << level << "text" << 0 << QStringList{"undecodable"};
    // A link loop is there but cannot be read; a link to nowhere is missing.
    QTest::newRow("left a link loop") << same << mono << level << "link loop" << 0 << QStringList{"undecodable"};
    QTest::newRow("left a dangling link") << same << mono << level << "dangling link" << 0 << QStringList{"missing"};
    // libsndfile stops at a length estimated from the loud first frames: the rest is never heard.
    QTest::newRow("left an MP3 longer than its estimate") << same << mono << level << "loud-start MP3" << 0
                                                          << QStringList{"unread"};
    // Cut off after its headers: a file that cannot be read, not a silent sound.
    QTest::newRow("left an Ogg file cut off before its sound") << same << mono << level << "cut Ogg" << 0
                                                               << QStringList{"undecodable"};
    QTest::newRow("right rate differs") << QList<int>{22050, 22050, 44100} << mono << level << "tone" << 0
                                        << QStringList{"rate"};
    QTest::newRow("question rate differs") << QList<int>{16000, 22050, 22050} << mono << level << "tone" << 0
                                           << QStringList{"rate"};
    QTest::newRow("left stereo") << same << QList<int>{1, 2, 1} << level << "tone" << 0 << QStringList{"channels"};
    QTest::newRow("left 6 dB louder") << same << mono << QList<double>{0.3, 2 * db, db} << "tone" << 0
                                      << QStringList{"loudness"};
    QTest::newRow("2.5 dB apart") << same << mono << QList<double>{0.3, db * std::pow(10, 2.5 / 20), db} << "tone" << 0
                                  << QStringList();
    QTest::newRow("3.5 dB apart") << same << mono << QList<double>{0.3, db, db * std::pow(10, 3.5 / 20)} << "tone" << 0
                                  << QStringList{"loudness"};
    QTest::newRow("right silent") << same << mono << QList<double>{0.3, 0.3, 0} << "tone" << 0 << QStringList{"silent"};
    QTest::newRow("both candidates silent") << same << mono << QList<double>{0.3, 0, 0} << "tone" << 0
                                            << QStringList{"silent", "silent"};
    QTest::newRow("question silent") << same << mono << QList<double>{0, 0.3, 0.3} << "tone" << 0 << QStringList{"silent"};
    QTest::newRow("missing left, right rate differs")
        << QList<int>{22050, 22050, 44100} << mono << level << "missing" << 0 << QStringList{"missing", "rate"};
    QTest::newRow("device refuses stereo") << same << QList<int>{2, 2, 2} << level << "tone" << 2
                                           << QStringList{"device", "device", "device"};
}

void tst_StimulusCheck::findings()
{
    QFETCH(QList<int>, rates);
    QFETCH(QList<int>, channels);
    QFETCH(QList<double>, amplitudes);
    QFETCH(QString, left);
    QFETCH(int, refusedChannels);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    const char *names[] = {"q.wav", "l.wav", "r.wav"};
    for (int r = 0; r < 3; ++r) {
        const QString path = dir.filePath(QLatin1String(names[r]));
        if (r == 1 && left == QLatin1String("missing"))
            continue;
        if (r == 1 && left == QLatin1String("text")) {
            QVERIFY(writeFile(path, "Qwavf,L_wavf,R_wavf\n"));
            continue;
        }
        if (r == 1 && left.contains(QLatin1String("link"))) {
            QVERIFY(QFile::link(left == QLatin1String("link loop") ? path : dir.filePath("nowhere.wav"), path));
            continue;
        }
        if (r == 1 && left == QLatin1String("loud-start MP3")) { // 3 s: 0.5 s of noise, then silence
            QCOMPARE(writeSound(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rates[r], 1, 3 * rates[r],
                                thenSilence(rates[r] / 2, noise(0.5))),
                     QString());
            QCOMPARE(stripXingFrame(path), QString());
            continue;
        }
        if (r == 1 && left == QLatin1String("cut Ogg")) {
            QCOMPARE(writeSound(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, rates[r], 1, rates[r], sine(rates[r], 440, 0.3)),
                     QString());
            QCOMPARE(cutOggAtSound(path), QString());
            continue;
        }
        QCOMPARE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rates[r], channels[r], rates[r] / 10,
                            sine(rates[r], 440, amplitudes[r])),
                 QString());
    }
    StimulusTable table;
    table.questions << "q.wav";
    table.lefts << "l.wav";
    table.rights << "r.wav";
    FakeDevice device(refusedChannels);
    const CheckReport report = checkStimuli(table, "t.csv", dir.path(), asking(device));
    QCOMPARE(report.items.size(), 1);
    QCOMPARE(kinds(report.items[0]), expected);
    const bool problem = expected.contains("missing") || expected.contains("undecodable") || expected.contains("device") ||
                         expected.contains("silent");
    QCOMPARE(report.allPlay(), !problem);
    QCOMPARE(report.exitCode(), problem ? 1 : 0);
    for (const Finding &f : report.items[0].findings)
        QVERIFY2(!f.message.isEmpty(), qPrintable(findingKindName(f.kind)));
    // What the examiner reads: the reader's reason as the window gives it, or what was found.
    const QHash<QString, QString> said{
        {"link loop", QStringLiteral("符號連結繞成一圈")},
        {"cut Ogg", QStringLiteral("左邊音檔無法讀取：%1（音檔不完整：檔案在聲音開始之前就斷了").arg(dir.filePath("l.wav"))},
        {"loud-start MP3", QStringLiteral("左邊音檔可能比檔頭記載的長：%1 讀到檔頭記載的 ").arg(dir.filePath("l.wav"))}};
    if (said.contains(left))
        QVERIFY2(report.items[0].findings[0].message.contains(said[left]), qPrintable(report.items[0].findings[0].message));
    if (left == QLatin1String("loud-start MP3")) { // much of the file was not read
        const SoundCheck &l = report.sounds[report.items[0].sounds[int(SoundRole::Left)]];
        QVERIFY2(l.seconds() < 1.5 && l.unreadBytes * 3 > l.fileBytes,
                 qPrintable(QStringLiteral("%1 s, %2 of %3 bytes unread").arg(l.seconds()).arg(l.unreadBytes).arg(l.fileBytes)));
        QVERIFY2(report.items[0].findings[0].message.contains(
                     QStringLiteral("檔案還有 %1% 沒有讀到，那一部分不會播放").arg(l.unreadBytes * 100 / l.fileBytes)),
                 qPrintable(report.items[0].findings[0].message));
    }
}

void tst_StimulusCheck::measures()
{
    QTemporaryDir dir;
    QCOMPARE(writeSound(dir.filePath("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, 8000, sine(16000, 500, 0.5)),
             QString());
    QCOMPARE(writeSound(dir.filePath("b.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1, 4800, sine(48000, 500, 0.25)),
             QString());
    StimulusTable table;
    table.questions << "a.wav";
    table.lefts << "b.flac";
    table.rights << "a.wav";
    const CheckReport report = checkStimuli(table, "t.csv", dir.path(), nullptr);
    QCOMPARE(report.sounds.size(), 2);
    const SoundCheck &a = report.sounds[0];
    QCOMPARE(a.status, SoundCheck::Good);
    QCOMPARE(a.format, QStringLiteral("WAV (Microsoft), Signed 16 bit PCM"));
    QCOMPARE(a.sampleRate, 16000);
    QCOMPARE(a.channels, 2);
    QCOMPARE(a.frames, qint64(8000));
    QCOMPARE(a.seconds(), 0.5);
    // A sine's RMS is its amplitude / sqrt(2).
    QVERIFY2(std::fabs(a.rmsDbfs - 20 * std::log10(0.5 / std::sqrt(2.0))) < 0.05, qPrintable(QString::number(a.rmsDbfs)));
    QCOMPARE(a.device, SoundCheck::NotAsked);
    const SoundCheck &b = report.sounds[1];
    QCOMPARE(b.format, QStringLiteral("FLAC (Free Lossless Audio Codec), Signed 24 bit PCM"));
    QCOMPARE(b.sampleRate, 48000);
    QVERIFY2(std::fabs(b.rmsDbfs - 20 * std::log10(0.25 / std::sqrt(2.0))) < 0.05, qPrintable(QString::number(b.rmsDbfs)));
    // Rate, channels and a 6 dB level difference between the candidates.
    QCOMPARE(kinds(report.items[0]), (QStringList{"rate", "channels", "loudness"}));
    QCOMPARE(soundFormatName(0), QString()); // no code, no name: the report shows it as unknown
}

// The level of samples given straight to the check, whatever the files would hold.
void tst_StimulusCheck::levels_data()
{
    QTest::addColumn<int>("even"); // the samples alternate: even, odd, even, ...
    QTest::addColumn<int>("odd");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<double>("dbfs");

    QTest::newRow("one smallest step") << 1 << 1 << qint64(1) << 20 * std::log10(1 / 32768.0);
    QTest::newRow("half-scale square") << 16384 << -16384 << qint64(1000) << 20 * std::log10(0.5);
    // Squares that overflow 32 bits when summed; a count that is no whole number of blocks.
    QTest::newRow("full-scale negative, 3 million") << -32768 << -32768 << qint64(3000001) << 0.0;
    // A sum of squares past 2^53: a sum in doubles loses it in the last digits.
    QTest::newRow("full-scale square, 12.6 million") << 32767 << -32767 << (qint64(3) << 22)
                                                   << 20 * std::log10(32767 / 32768.0);
}

void tst_StimulusCheck::levels()
{
    QFETCH(int, even);
    QFETCH(int, odd);
    QFETCH(qint64, count);
    QFETCH(double, dbfs);
    SoundReader reader;
    reader.decode = [&](const QString &) {
        DecodedSound sound;
        sound.sampleRate = 48000;
        sound.channels = 1;
        sound.samples.resize(std::size_t(count));
        for (std::size_t i = 0; i < sound.samples.size(); ++i)
            sound.samples[i] = std::int16_t(i % 2 ? odd : even);
        return sound;
    };
    StimulusTable table;
    table.questions << "q.wav";
    table.lefts << "l.wav";
    table.rights << "r.wav";
    const CheckReport report = checkStimuli(table, "t.csv", "stiw", nullptr, reader);
    QCOMPARE(report.sounds.size(), 3);
    QCOMPARE(report.sounds[0].status, SoundCheck::Good);
    QVERIFY(!report.sounds[0].silent);
    QCOMPARE(report.sounds[0].rmsDbfs, dbfs);
}

// The report's columns line up in a terminal: CJK and full-width characters
// take two columns, a character outside the 16-bit range is one character.
void tst_StimulusCheck::reportColumns_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width"); // in terminal columns

    QTest::newRow("ASCII") << "ab.wav" << 6;
    QTest::newRow("CJK") << QStringLiteral("題目.wav") << 8;
    QTest::newRow("Hangul") << QStringLiteral("한.wav") << 6;
    QTest::newRow("full-width Latin") << QStringLiteral("ｆｆ.wav") << 8;
    QTest::newRow("half-width katakana") << QStringLiteral("ｱ.wav") << 5;
    QTest::newRow("narrow, outside 16 bits") << QStringLiteral("\U0001D11E.wav") << 5;
    QTest::newRow("wide, outside 16 bits") << QStringLiteral("\U00020000.wav") << 6;
}

void tst_StimulusCheck::reportColumns()
{
    QFETCH(QString, name);
    QFETCH(int, width);
    SoundReader reader;
    reader.decode = [](const QString &) {
        DecodedSound sound;
        sound.sampleRate = 22050;
        sound.channels = 1;
        sound.samples.assign(100, 1000);
        return sound;
    };
    StimulusTable table;
    // The widest question, 13 columns, sets where the left column starts.
    table.questions << "123456789.wav" << name;
    table.lefts << "l.wav" << "l.wav";
    table.rights << "r.wav" << "r.wav";
    const QStringList lines = reportText(checkStimuli(table, "t.csv", "stiw", nullptr, reader)).split('\n');
    QVERIFY(lines.contains(QStringLiteral("1     123456789.wav  l.wav  r.wav  正常")));
    const QString row = QStringLiteral("2     ") + name + QString(13 - width + 2, ' ') + QStringLiteral("l.wav  r.wav  正常");
    QVERIFY2(lines.contains(row), qPrintable(lines.join('\n')));
}

// A sound's length and level in the report: rounded to the digit shown, a
// half away from zero, also where the value lies just beside a half.
void tst_StimulusCheck::reportNumbers_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("sample"); // every sample
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("level");

    QTest::newRow("a half, up") << 16000 << 1000 << 16384 << "0.063 秒" << "-6.0 dBFS";
    QTest::newRow("a hair below a half") << 1000000 << 62499 << 16384 << "0.062 秒" << "-6.0 dBFS";
    QTest::newRow("a hair above a half") << 1000000 << 62501 << 16384 << "0.063 秒" << "-6.0 dBFS";
    QTest::newRow("just off a half in doubles") << 2000 << 1 << 16384 << "0.001 秒" << "-6.0 dBFS";
    QTest::newRow("rounds up to a whole") << 1000000 << 999600 << 16384 << "1.000 秒" << "-6.0 dBFS";
    QTest::newRow("sevenths, whole seconds") << 7 << 1001 << 1 << "143.000 秒" << "-90.3 dBFS";
    QTest::newRow("full scale") << 22050 << 6615 << -32768 << "0.300 秒" << "0.0 dBFS";
    // Below full scale by less than the digit shown: still below, with its sign.
    QTest::newRow("a step under full scale") << 22050 << 6615 << 32767 << "0.300 秒" << "-0.0 dBFS";
    QTest::newRow("silent") << 48000 << 48000 << 0 << "1.000 秒" << "靜音";
}

void tst_StimulusCheck::reportNumbers()
{
    QFETCH(int, rate);
    QFETCH(int, frames);
    QFETCH(int, sample);
    QFETCH(QString, length);
    QFETCH(QString, level);
    SoundReader reader;
    reader.decode = [&](const QString &) {
        DecodedSound sound;
        sound.sampleRate = rate;
        sound.channels = 1;
        sound.samples.assign(std::size_t(frames), std::int16_t(sample));
        return sound;
    };
    StimulusTable table;
    table.questions << "q.wav";
    table.lefts << "q.wav";
    table.rights << "q.wav";
    const QStringList lines = reportText(checkStimuli(table, "t.csv", "stiw", nullptr, reader)).split('\n');
    QStringList cells;
    for (const QString &line : lines)
        if (line.startsWith(QStringLiteral("stiw/q.wav ")))
            cells = line.split(QRegularExpression(QStringLiteral(" {2,}")));
    QCOMPARE(cells.size(), 7);
    QCOMPARE(cells[2], QStringLiteral("%1 Hz").arg(rate));
    QCOMPARE(cells[4], length);
    QCOMPARE(cells[5], level);
}

void tst_StimulusCheck::pathsAsTheWindowBuildsThem()
{
    QTemporaryDir dir;
    QCOMPARE(writeCleanSet(dir.path()), QString());
    StimulusTable table;
    table.questions << "q1.wav";
    table.lefts << " l1.wav"; // a leading blank is part of the name
    table.rights << "r1.wav";
    const QString folder = dir.filePath("stiw/"); // a slash at the end gives two in a row
    const CheckReport report = checkStimuli(table, "t.csv", folder, nullptr);
    QCOMPARE(report.sounds.size(), 3);
    QCOMPARE(report.sounds[0].path, dir.path() + "/stiw//q1.wav");
    QCOMPARE(report.sounds[0].status, SoundCheck::Good);
    QCOMPARE(report.sounds[1].path, dir.path() + "/stiw// l1.wav");
    QCOMPARE(report.sounds[1].status, SoundCheck::Missing);
    QCOMPARE(kinds(report.items[0]), QStringList{"missing"});
    QVERIFY(report.items[0].findings[0].message.contains(dir.path() + "/stiw// l1.wav"));
}

void tst_StimulusCheck::eachFileReadOnce()
{
    QTemporaryDir dir;
    QCOMPARE(writeCleanSet(dir.path()), QString());
    const TableResult t = load(dir.filePath(fixednames::kTable));
    QVERIFY(t.ok());
    QHash<QString, int> decoded;
    SoundReader reader;
    reader.decode = [&](const QString &path) {
        ++decoded[path];
        return decodeSound(path);
    };
    FakeDevice device;
    const CheckReport report = checkStimuli(t.table, "toviq.csv", dir.filePath("stiw"), asking(device), reader);
    QCOMPARE(report.items.size(), 3);
    QCOMPARE(report.sounds.size(), 8);
    QCOMPARE(decoded.size(), 8);
    for (auto it = decoded.cbegin(); it != decoded.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
    QCOMPARE(report.items[2].sounds[0], report.items[0].sounds[0]);
    QCOMPARE(device.asked, 1); // one format in the whole set
    QCOMPARE(report.problems(), 0);
    QCOMPARE(report.warnings(), 0);
    for (const SoundCheck &s : report.sounds) {
        QCOMPARE(s.device, SoundCheck::Accepted);
        QCOMPARE(s.format, QStringLiteral("WAV (Microsoft), Signed 16 bit PCM")); // named from the one decode
    }
}

void tst_StimulusCheck::noDevice()
{
    QTemporaryDir dir;
    QCOMPARE(writeCleanSet(dir.path()), QString());
    const TableResult t = load(dir.filePath(fixednames::kTable));
    NoDevice device;
    const CheckReport report = checkStimuli(t.table, "toviq.csv", dir.filePath("stiw"), asking(device));
    QCOMPARE(report.device.status, DeviceState::Absent);
    QCOMPARE(report.exitCode(), 3);
    for (const SoundCheck &s : report.sounds)
        QCOMPARE(s.device, SoundCheck::NotAsked);
    const QString text = reportText(report);
    QVERIFY(text.contains(QStringLiteral("輸出裝置：沒有（none here）。無法確認裝置能否播放這些音檔。")));
    QVERIFY(text.endsWith(QStringLiteral("3 題，8 個音檔，0 個問題，0 個警告：每個音檔都能讀取；輸出裝置未確認（none here）。\n")));
}

void tst_StimulusCheck::deviceStates_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("refuseAt");
    QTest::addColumn<int>("noAnswerAt");
    QTest::addColumn<bool>("leftMissing");
    QTest::addColumn<QString>("status");    // in the JSON
    QTest::addColumn<QString>("deviceLine"); // the report's second line
    QTest::addColumn<QString>("verdict");   // the summary after its counts
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("sounds"); // the JSON's device of q, l, r

    const QString unchecked = QStringLiteral("無法確認裝置能否播放這些音檔。");
    const QString silent = QStringLiteral("stopped asking for sound");
    const QStringList played{"accepted", "accepted", "accepted"};
    const QStringList notAsked{"not-asked", "not-asked", "not-asked"};
    QTest::newRow("plays") << true << 0 << 0 << false << "checked" << "輸出裝置：scripted"
                           << "每個音檔都能播放。" << 0 << played;
    QTest::newRow("refuses one format") << true << 2 << 0 << false << "checked" << "輸出裝置：scripted"
                                        << "有音檔不能播放。" << 1 << QStringList{"accepted", "accepted", "refused"};
    QTest::newRow("no device") << false << 0 << 0 << false << "absent"
                               << QStringLiteral("輸出裝置：沒有（no device here）。") + unchecked
                               << "每個音檔都能讀取；輸出裝置未確認（no device here）。" << 3 << notAsked;
    QTest::newRow("no answer to the first format")
        << true << 0 << 1 << false << "unanswered" << QStringLiteral("輸出裝置：scripted，未確認（%1）。").arg(silent) + unchecked
        << QStringLiteral("每個音檔都能讀取；輸出裝置未確認（%1）。").arg(silent) << 3 << notAsked;
    // The formats answered before still count; the one after is not asked.
    QTest::newRow("no answer to the second format")
        << true << 1 << 2 << false << "unanswered" << QStringLiteral("輸出裝置：scripted，未確認（%1）。").arg(silent) + unchecked
        << QStringLiteral("有音檔不能播放；輸出裝置未確認（%1）。").arg(silent) << 1
        << QStringList{"refused", "refused", "not-asked"};
    QTest::newRow("no answer, a sound missing")
        << true << 0 << 1 << true << "unanswered" << QStringLiteral("輸出裝置：scripted，未確認（%1）。").arg(silent) + unchecked
        << QStringLiteral("有音檔不能播放；輸出裝置未確認（%1）。").arg(silent) << 1
        << QStringList{"not-asked", "", "not-asked"};
}

// What the report and the exit status say for each answer of the device:
// never that every sound will play when the device was not checked.
void tst_StimulusCheck::deviceStates()
{
    QFETCH(bool, present);
    QFETCH(int, refuseAt);
    QFETCH(int, noAnswerAt);
    QFETCH(bool, leftMissing);
    QFETCH(QString, status);
    QFETCH(QString, deviceLine);
    QFETCH(QString, verdict);
    QFETCH(int, exitCode);
    QFETCH(QStringList, sounds);

    QTemporaryDir dir;
    QCOMPARE(writeTwoFormats(dir.path(), leftMissing), QString());
    auto script = std::make_shared<Script>();
    script->present = present;
    script->refuseAt = refuseAt;
    script->noAnswerAt = noAnswerAt;
    const CheckReport report = [&] {
        ScriptedDevice device(script);
        return checkStimuli(oneItem(), "t.csv", dir.path(), asking(device));
    }();
    QCOMPARE(report.exitCode(), exitCode);

    const QStringList lines = reportText(report).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines[1], deviceLine);
    QVERIFY2(lines.last().section(QStringLiteral("："), 1) == verdict, qPrintable(lines.last()));
    const QString column = lines[lines.size() - 2]; // the right sound's row
    QCOMPARE(column.endsWith(QStringLiteral("可以播放")), sounds[2] == "accepted");
    QCOMPARE(column.endsWith(QStringLiteral("未確認")), sounds[2] == "not-asked");

    const QJsonObject json = QJsonDocument::fromJson(reportJson(report)).object();
    const QJsonObject device = json["device"].toObject();
    QCOMPARE(device["status"].toString(), status);
    QCOMPARE(device["present"].toBool(), present);
    QCOMPARE(device["name"].toString(), present ? QStringLiteral("scripted") : QString());
    QCOMPARE(device.contains("reason"), status != "checked");
    if (status != "checked")
        QVERIFY(verdict.contains(device["reason"].toString()));
    QCOMPARE(json["exitCode"].toInt(), exitCode);
    QCOMPARE(json["allPlay"].toBool(), exitCode == 0);
    QStringList said;
    for (const QJsonValue &s : json["sounds"].toArray())
        said << s.toObject()["device"].toString();
    QCOMPARE(said, sounds);
}

void tst_StimulusCheck::boundedCheck_data()
{
    QTest::addColumn<QString>("stopAt");
    QTest::addColumn<int>("noAnswerAt");
    QTest::addColumn<int>("status"); // DeviceState::Status
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QList<int>>("answers"); // FormatAnswer::Kind of both formats
    QTest::addColumn<bool>("abandoned");
    QTest::addColumn<int>("asked"); // formats the device was asked about

    const int none = FormatAnswer::NotAnswered, takes = FormatAnswer::Takes;
    const QString late = QStringLiteral("音訊伺服器沒有在 0.3 秒內回應");
    QTest::newRow("answers") << "" << 0 << int(DeviceState::Checked) << "" << QList<int>{takes, takes} << false << 2;
    QTest::newRow("stuck starting") << "open" << 0 << int(DeviceState::Unanswered) << late << QList<int>{none, none}
                                    << true << 0;
    QTest::newRow("stuck on the second format") << "ask 2" << 0 << int(DeviceState::Unanswered) << late
                                                << QList<int>{none, none} << true << 2;
    // Every format answered, only the library's end is stuck: the answers hold.
    QTest::newRow("stuck ending") << "close" << 0 << int(DeviceState::Checked) << "" << QList<int>{takes, takes} << true << 2;
    QTest::newRow("gives up itself") << "" << 1 << int(DeviceState::Unanswered) << "stopped asking for sound"
                                     << QList<int>{none, none} << false << 1;
}

// The device's whole conversation, on a thread of its own: a device stuck in
// the audio library is left behind within the bound, and never asked again.
void tst_StimulusCheck::boundedCheck()
{
    QFETCH(QString, stopAt);
    QFETCH(int, noAnswerAt);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QList<int>, answers);
    QFETCH(bool, abandoned);
    QFETCH(int, asked);

    auto script = std::make_shared<Script>();
    script->stopAt = stopAt;
    script->noAnswerAt = noAnswerAt;
    const int withinMs = 300;
    BoundedDeviceCheck check(
        [script](std::chrono::steady_clock::time_point giveUpAt) {
            script->giveUpAt = giveUpAt;
            return std::make_unique<ScriptedDevice>(script);
        },
        withinMs);
    const QVector<SoundFormat> formats{{22050, 1}, {44100, 2}};
    QElapsedTimer clock;
    clock.start();
    const auto start = std::chrono::steady_clock::now();
    const DeviceAnswers got = check.ask(formats);
    const qint64 took = clock.elapsed();
    // A hang check, not a speed target: the bound plus a wide margin.
    QVERIFY2(took < withinMs + 3000, qPrintable(QString::number(took)));
    QCOMPARE(int(got.device.status), status);
    QCOMPARE(got.device.reason, reason);
    QList<int> kinds;
    for (const FormatAnswer &a : got.formats)
        kinds << a.kind;
    QCOMPARE(kinds, answers);
    QCOMPARE(check.abandoned(), abandoned);
    QCOMPARE(script->opened.load(), 1);
    QCOMPARE(script->asked.load(), asked);
    // The device gives up before the caller does, to end its streams in time.
    QVERIFY(script->giveUpAt < start + std::chrono::milliseconds(withinMs));

    // Asked again: a device left stuck is not started a second time beside it.
    const DeviceAnswers again = check.ask(formats);
    QCOMPARE(script->opened.load(), abandoned ? 1 : 2);
    if (abandoned) {
        QCOMPARE(again.device.status, DeviceState::Unanswered);
        QCOMPARE(again.device.reason, QStringLiteral("音訊系統還停在上一次的檢查裡"));
    } else {
        QCOMPARE(int(again.device.status), status);
    }

    script->release();
    QTRY_COMPARE(script->closed.load(), script->opened.load());
}

void tst_StimulusCheck::faultSetReport()
{
    QTemporaryDir dir;
    QCOMPARE(writeFaultSet(dir.path()), QString());
    const TableResult t = load(dir.filePath("faults.csv"));
    QVERIFY(t.ok());
    const CheckReport report = checkStimuli(t.table, "faults.csv", dir.filePath("stiw"), nullptr);
    QCOMPARE(report.items.size(), 15);
    // Then the hostile sounds: piped FLACs (one stereo), a FLAC claiming 2^31 frames, an MP3 without
    // Xing frame, one cut in half, a FIFO, a WAV and an AIFF cut in half, a WAV without frames, a folder.
    const QStringList expected[] = {{},         {"missing"},   {"undecodable"}, {"rate"},      {"loudness"},
                                    {},         {"channels"},  {"truncated"},   {},            {"truncated"},
                                    {"undecodable"}, {"truncated"}, {"truncated"}, {"silent"}, {"undecodable"}};
    for (int i = 0; i < 15; ++i)
        QVERIFY2(kinds(report.items[i]) == expected[i], qPrintable(QStringLiteral("item %1: ").arg(i + 1) +
                                                                   kinds(report.items[i]).join(' ')));
    QCOMPARE(report.exitCode(), 1);

    // One row per item, its number first and its result last.
    const QStringList lines = reportText(report).split('\n');
    QStringList rows;
    for (const QString &line : lines)
        if (!line.isEmpty() && line[0].isDigit() && !line.contains(QStringLiteral(" 題，")))
            rows << line;
    QCOMPARE(rows.size(), 15);
    QVERIFY(rows[0].startsWith("1 ") && rows[0].endsWith(QStringLiteral("正常")));
    QVERIFY(rows[1].contains(QStringLiteral("問題：左邊音檔不存在：") + dir.filePath("stiw") + "/l2.wav"));
    QVERIFY(rows[2].contains(QStringLiteral("問題：右邊音檔無法讀取：")));
    QVERIFY(rows[3].endsWith(QStringLiteral("警告：取樣率不一致：題目 22050 Hz，左邊 22050 Hz，右邊 44100 Hz")));
    QVERIFY2(rows[4].contains(QStringLiteral("警告：左右兩個選項的響度相差 6.0 dB")), qPrintable(rows[4]));
    const QString stiw = dir.filePath("stiw");
    QVERIFY2(rows[7].endsWith(QStringLiteral("警告：左邊音檔比檔頭記載的短：%1/huge-claim.flac 只有 1.000 秒，檔頭記載 48695.774 秒")
                                  .arg(stiw)),
             qPrintable(rows[7]));
    QVERIFY2(rows[10].contains(QStringLiteral("問題：左邊音檔無法讀取：%1/x.wav（不是一般檔案（FIFO））").arg(stiw)), qPrintable(rows[10]));
    QVERIFY2(rows[11].endsWith(QStringLiteral("警告：左邊音檔比檔頭記載的短：%1/cut-3s.wav 只有 1.500 秒，檔頭記載 3.000 秒").arg(stiw)),
             qPrintable(rows[11]));
    QVERIFY2(rows[13].endsWith(QStringLiteral("問題：左邊音檔沒有聲音：%1/no-frames.wav（沒有任何樣本）").arg(stiw)), qPrintable(rows[13]));
    QVERIFY(lines.contains(QStringLiteral("15 題，27 個音檔，5 個問題，7 個警告：有音檔不能播放；輸出裝置未確認（沒有詢問輸出裝置）。")));
}

QTEST_MAIN(tst_StimulusCheck)
#include "tst_stimuluscheck.moc"

// tovi-check with an audio output (the test's own sound server, PulseAudio
// or PipeWire): the default device is asked about every sound, a format it
// refuses is a problem, and a server that is gone or stopped leaves the device
// unchecked, said as such, within the check's bound.

#include "checkfixtures.h"
#include "checkprogram.h"
#include "files.h"
#include "soundfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sndfile.h>

namespace {

// Stops the processes of `pids` (SIGSTOP) for its lifetime: a server that
// has stopped answering, as when it hangs.
class Frozen
{
public:
    explicit Frozen(const QList<pid_t> &pids) : pids_(pids)
    {
        for (const pid_t pid : pids_)
            ok_ = kill(pid, SIGSTOP) == 0 && ok_;
    }
    ~Frozen()
    {
        for (const pid_t pid : pids_)
            kill(pid, SIGCONT);
    }
    Frozen(const Frozen &) = delete;
    Frozen &operator=(const Frozen &) = delete;
    bool ok() const { return ok_ && !pids_.isEmpty(); }

private:
    QList<pid_t> pids_;
    bool ok_ = true;
};

QString lastLine(const QByteArray &out)
{
    const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

class tst_CheckDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void acceptedAndRefused();
    void servers_data();
    void servers();

private:
    QList<pid_t> serverPids() const;
    QProcessEnvironment withoutServer() const;

    QTemporaryDir dir_;
    QString serverDir_;
};

void tst_CheckDevice::initTestCase()
{
    QVERIFY(dir_.isValid());
    serverDir_ = qEnvironmentVariable("TOVI_TEST_AUDIO_DIR");
    QVERIFY2(!serverDir_.isEmpty(), "run through ctest: the test needs its audio server");
    QVERIFY(!serverPids().isEmpty());
    QCOMPARE(writeCleanSet(dir_.path()), QString());
}

void tst_CheckDevice::cleanupTestCase()
{
    // Never leave the server stopped, whatever failed.
    for (const pid_t pid : serverPids())
        kill(pid, SIGCONT);
}

// The processes of the test's server: PulseAudio's "pid", or PipeWire's
// daemons' "NAME.pid".
QList<pid_t> tst_CheckDevice::serverPids() const
{
    QList<pid_t> pids;
    const QDir dir(serverDir_);
    for (const QString &name : dir.entryList({QStringLiteral("pid"), QStringLiteral("*.pid")}, QDir::Files)) {
        QFile f(dir.filePath(name));
        const pid_t pid = f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
        if (pid > 0)
            pids << pid;
    }
    return pids;
}

// The test's environment with the server's sockets moved to where nothing
// listens, and no PulseAudio started on demand.
QProcessEnvironment tst_CheckDevice::withoutServer() const
{
    const QString gone = dir_.filePath(QStringLiteral("gone"));
    auto moved = [&](QString text) {
        return text.replace(serverDir_ + QStringLiteral("/socket"), gone + QStringLiteral("/socket"))
            .replace(serverDir_ + QStringLiteral("/runtime"), gone + QStringLiteral("/runtime"));
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {QStringLiteral("PULSE_SERVER"), QStringLiteral("PIPEWIRE_RUNTIME_DIR")})
        if (env.contains(name))
            env.insert(name, moved(env.value(name)));
    // PipeWire's ALSA configuration names the server's socket itself.
    QFile alsa(env.value(QStringLiteral("ALSA_CONFIG_PATH")));
    if (alsa.open(QIODevice::ReadOnly)) {
        const QString config = dir_.filePath(QStringLiteral("alsa-gone.conf"));
        if (writeFile(config, moved(QString::fromUtf8(alsa.readAll())).toUtf8()))
            env.insert(QStringLiteral("ALSA_CONFIG_PATH"), config);
    }
    const QString client = dir_.filePath(QStringLiteral("no-autospawn.conf"));
    if (writeFile(client, "autospawn = no\n"))
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), client);
    return env;
}

void tst_CheckDevice::acceptedAndRefused()
{
    const CheckRun clean = runCheck({"--json"}, dir_.path());
    QCOMPARE(clean.exitCode, 0);
    QJsonObject json = clean.json();
    QCOMPARE(json["device"].toObject()["present"].toBool(), true);
    QVERIFY(!json["device"].toObject()["name"].toString().isEmpty());
    for (const QJsonValue &s : json["sounds"].toArray())
        QCOMPARE(s.toObject()["device"].toString(), QStringLiteral("accepted"));

    // More channels than either server's device takes (PulseAudio's at most
    // 32, PipeWire's 64).
    QCOMPARE(writeSound(dir_.filePath("stiw/many.wav"), SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 22050, 70, 2205,
                        sine(22050, 440, 0.3)),
             QString());
    QVERIFY(writeFile(dir_.filePath("many.csv"), "Qwavf,L_wavf,R_wavf\nmany.wav,l1.wav,r1.wav\n"));
    const CheckRun refused = runCheck({"--json", "many.csv"}, dir_.path());
    QCOMPARE(refused.exitCode, 1);
    json = refused.json();
    const QJsonObject many = json["sounds"].toArray()[0].toObject();
    QCOMPARE(many["channels"].toInt(), 70);
    QCOMPARE(many["device"].toString(), QStringLiteral("refused"));
    QVERIFY(!many["deviceError"].toString().isEmpty());
    const QJsonArray problems = json["items"].toArray()[0].toObject()["problems"].toArray();
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems[0].toObject()["kind"].toString(), QStringLiteral("device"));
    QCOMPARE(json["sounds"].toArray()[1].toObject()["device"].toString(), QStringLiteral("accepted"));

    const CheckRun text = runCheck({"many.csv"}, dir_.path());
    QVERIFY(QString::fromUtf8(text.out).contains(QStringLiteral("問題：輸出裝置不能播放題目音檔（22050 Hz，70 聲道）：./stiw/many.wav")));
}

void tst_CheckDevice::servers_data()
{
    QTest::addColumn<QString>("server");     // "live", "gone" or "stopped"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");     // the JSON's device status
    QTest::addColumn<QString>("deviceLine"); // how the report's device line begins
    QTest::addColumn<QString>("verdict");    // how the summary's verdict begins
    QTest::addColumn<QString>("column");     // each sound's device column
    QTest::addColumn<QString>("reason");     // in the JSON's reason, for a device not checked

    QTest::newRow("live server") << "live" << 0 << "checked" << "輸出裝置：" << "每個音檔都能播放。" << "可以播放" << "";
    QTest::newRow("no server") << "gone" << 3 << "absent" << "輸出裝置：沒有（" << "每個音檔都能讀取；輸出裝置未確認（"
                               << "未確認" << "找不到預設的輸出裝置";
    // PulseAudio does not open a stream; PipeWire opens one that is never
    // asked for sound. Either way the check ends within its bound.
    QTest::newRow("stopped server") << "stopped" << 3 << "unanswered" << "輸出裝置：" << "每個音檔都能讀取；輸出裝置未確認（"
                                    << "未確認" << "音訊伺服器沒有";
}

// The text and the JSON, for a server that plays, none, and one that has
// stopped: never "every sound will play" for a device that did not answer,
// an exit status a script can tell apart, and an end well within 10 s.
void tst_CheckDevice::servers()
{
    QFETCH(QString, server);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QString, deviceLine);
    QFETCH(QString, verdict);
    QFETCH(QString, column);
    QFETCH(QString, reason);

    const QProcessEnvironment env = server == "gone" ? withoutServer() : QProcessEnvironment::systemEnvironment();
    std::unique_ptr<Frozen> frozen;
    if (server == "stopped") {
        frozen = std::make_unique<Frozen>(serverPids());
        QVERIFY(frozen->ok());
    }
    // A run that hangs is ended well before the test's own time limit, so
    // that the server is resumed.
    const int waitMs = 20000;
    const CheckRun text = runCheck({}, dir_.path(), env, waitMs);
    const CheckRun json = runCheck({"--json"}, dir_.path(), env, waitMs);
    frozen.reset();

    for (const CheckRun *run : {&text, &json}) {
        QVERIFY2(run->exitCode == exitCode, run->out.left(2000) + run->err.right(1000));
        // A hang check, not a speed target: the device's bound is 2 s.
        QVERIFY2(run->ms < 10000, qPrintable(QString::number(run->ms)));
        QCOMPARE(run->err, QByteArray());
    }

    const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 1);
    QVERIFY2(lines[1].startsWith(deviceLine), qPrintable(lines[1]));
    const QString summary = lastLine(text.out);
    QVERIFY2(summary.startsWith(QStringLiteral("3 題，8 個音檔，0 個問題，0 個警告：") + verdict), qPrintable(summary));
    // The files are reported whatever the device did.
    int rows = 0;
    for (const QString &line : lines)
        if (line.startsWith(QStringLiteral("./stiw/"))) {
            ++rows;
            QVERIFY2(line.endsWith(column), qPrintable(line));
        }
    QCOMPARE(rows, 8);

    const QJsonObject report = json.json();
    const QJsonObject device = report["device"].toObject();
    QCOMPARE(device["status"].toString(), status);
    QCOMPARE(report["exitCode"].toInt(), exitCode);
    QCOMPARE(report["allPlay"].toBool(), exitCode == 0);
    QCOMPARE(report["sounds"].toArray().size(), 8);
    for (const QJsonValue &s : report["sounds"].toArray())
        QCOMPARE(s.toObject()["device"].toString(), QLatin1String(exitCode == 0 ? "accepted" : "not-asked"));
    if (reason.isEmpty()) {
        QVERIFY(!device.contains("reason"));
        QVERIFY(!device["name"].toString().isEmpty());
    } else {
        QVERIFY2(device["reason"].toString().contains(reason), qPrintable(device["reason"].toString()));
        QVERIFY2(summary.contains(device["reason"].toString()), qPrintable(summary));
    }
}

QTEST_MAIN(tst_CheckDevice)
#include "tst_checkdevice.moc"

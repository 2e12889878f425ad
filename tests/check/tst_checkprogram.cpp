// The tovi-check program as an examiner and a script run it, with no audio
// output at all: exit status, the JSON, the texts.

#include "checkfixtures.h"
#include "checkprogram.h"
#include "files.h"
#include "fixednames.h"
#include "stimulustable.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

namespace {

// What stands at a table's name.
enum class TableAt {
    LinkLoop,     // a link to itself
    DanglingLink, // a link to a name where nothing is
    File,         // a file holding the row's bytes
};

} // namespace

Q_DECLARE_METATYPE(TableAt)

class tst_CheckProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exitStatus_data();
    void exitStatus();
    void faultSetJson();
    void cleanSetJson();
    void tableFailureJson();
    void tableFailureText();
    void tableFaultsAsTheWindowSaysThem_data();
    void tableFaultsAsTheWindowSaysThem();
    void help();
    void quietLibraries();

private:
    QTemporaryDir dir_;
};

void tst_CheckProgram::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Each set in a folder of its own, as both name their sound folder stiw/.
    QVERIFY(QDir(dir_.path()).mkpath("clean") && QDir(dir_.path()).mkpath("faults") && QDir(dir_.path()).mkpath("empty"));
    QCOMPARE(writeCleanSet(dir_.filePath("clean")), QString());
    QCOMPARE(writeFaultSet(dir_.filePath("faults")), QString());
    QCOMPARE(writeBrokenTable(dir_.filePath("faults")), QString());
}

void tst_CheckProgram::exitStatus_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("in"); // working directory below the test folder
    QTest::addColumn<int>("status");
    // Every sound can be read, and there is no output device to ask.
    QTest::newRow("defaults, clean set") << QStringList() << "clean" << 3;
    QTest::newRow("clean set named") << QStringList{fixednames::kTable, fixednames::kSoundFolder} << "clean" << 3;
    QTest::newRow("clean set, json") << QStringList{"--json"} << "clean" << 3;
    QTest::newRow("fault set") << QStringList{"faults.csv"} << "faults" << 1;
    QTest::newRow("fault set, json") << QStringList{"--json", "faults.csv"} << "faults" << 1;
    QTest::newRow("folder missing") << QStringList{fixednames::kTable, "nowhere"} << "clean" << 1;
    QTest::newRow("broken table") << QStringList{"broken.csv"} << "faults" << 2;
    QTest::newRow("named table missing") << QStringList{"absent.csv"} << "clean" << 2;
    QTest::newRow("default table missing") << QStringList() << "empty" << 2;
    QTest::newRow("three arguments") << QStringList{"toviq.csv", "stiw", "more"} << "clean" << 2;
    QTest::newRow("unknown option") << QStringList{"--loud"} << "clean" << 2;
}

void tst_CheckProgram::exitStatus()
{
    QFETCH(QStringList, args);
    QFETCH(QString, in);
    QFETCH(int, status);
    const CheckRun run = runCheck(args, dir_.filePath(in));
    QVERIFY2(run.exitCode == status, run.out.left(2000) + run.err.right(1000));
}

void tst_CheckProgram::faultSetJson()
{
    const CheckRun run = runCheck({"--json", "faults.csv", "stiw"}, dir_.filePath("faults"));
    QCOMPARE(run.exitCode, 1);
    const QJsonObject json = run.json();
    QCOMPARE(json["table"].toString(), QStringLiteral("faults.csv"));
    QCOMPARE(json["folder"].toString(), QStringLiteral("stiw"));
    QCOMPARE(json["exitCode"].toInt(), 1);
    QCOMPARE(json["allPlay"].toBool(true), false);
    QCOMPARE(json["device"].toObject()["status"].toString(), QStringLiteral("absent"));
    QCOMPARE(json["device"].toObject()["present"].toBool(true), false);
    QVERIFY(!json["device"].toObject()["reason"].toString().isEmpty());
    const QJsonObject summary = json["summary"].toObject();
    QCOMPARE(summary["items"].toInt(), 15);
    QCOMPARE(summary["sounds"].toInt(), 27);
    QCOMPARE(summary["problems"].toInt(), 5);
    QCOMPARE(summary["warnings"].toInt(), 7);

    const QJsonArray items = json["items"].toArray();
    QCOMPARE(items.size(), 15);
    auto kindsOf = [&](int i, const char *list) {
        QStringList kinds;
        for (const QJsonValue &f : items[i].toObject()[QLatin1String(list)].toArray()) {
            kinds << f.toObject()["kind"].toString();
            if (f.toObject()["message"].toString().isEmpty())
                kinds << "(no message)";
        }
        return kinds;
    };
    // Items 6 to 15: the hostile sounds, as in writeHostileSounds.
    const QStringList problems[] = {{}, {"missing"}, {"undecodable"}, {}, {}, {}, {}, {}, {}, {},
                                    {"undecodable"}, {}, {}, {"silent"}, {"undecodable"}};
    const QStringList warnings[] = {{}, {}, {}, {"rate"}, {"loudness"}, {}, {"channels"}, {"truncated"}, {}, {"truncated"},
                                    {}, {"truncated"}, {"truncated"}, {}, {}};
    for (int i = 0; i < 15; ++i) {
        QCOMPARE(items[i].toObject()["item"].toInt(), i + 1);
        QCOMPARE(kindsOf(i, "problems"), problems[i]);
        QCOMPARE(kindsOf(i, "warnings"), warnings[i]);
    }

    // Sounds are listed once each; an item points at them.
    const QJsonArray sounds = json["sounds"].toArray();
    QCOMPARE(sounds.size(), 27);
    auto soundOf = [&](int item, const char *role) {
        const QJsonObject ref = items[item].toObject()["sounds"].toObject()[QLatin1String(role)].toObject();
        return sounds[ref["sound"].toInt()].toObject();
    };
    QCOMPARE(items[1].toObject()["sounds"].toObject()["left"].toObject()["path"].toString(), QStringLiteral("stiw/l2.wav"));
    QCOMPARE(soundOf(1, "left")["status"].toString(), QStringLiteral("missing"));
    QCOMPARE(soundOf(2, "right")["status"].toString(), QStringLiteral("undecodable"));
    // The reader's reason, without the path that the sound's entry already gives.
    QVERIFY2(soundOf(2, "right")["error"].toString().startsWith(QStringLiteral("不是能讀取的音檔：")),
             qPrintable(soundOf(2, "right")["error"].toString()));
    QCOMPARE(soundOf(10, "left")["error"].toString(), QStringLiteral("不是一般檔案（FIFO）"));
    QCOMPARE(soundOf(13, "left")["frames"].toInt(-1), 0);
    const QJsonObject r4 = soundOf(3, "right");
    QCOMPARE(r4["sampleRate"].toInt(), 44100);
    QCOMPARE(r4["channels"].toInt(), 1);
    QCOMPARE(r4["frames"].toInt(), 8820);
    QCOMPARE(r4["seconds"].toDouble(), 0.2);
    QCOMPARE(r4["format"].toString(), QStringLiteral("WAV (Microsoft), Signed 16 bit PCM"));
    QCOMPARE(r4["device"].toString(), QStringLiteral("not-asked"));
    const double louder = soundOf(4, "left")["rmsDbfs"].toDouble() - soundOf(4, "right")["rmsDbfs"].toDouble();
    QVERIFY2(std::fabs(louder - 6.02) < 0.05, qPrintable(QString::number(louder)));
}

void tst_CheckProgram::cleanSetJson()
{
    const CheckRun run = runCheck({"--json"}, dir_.filePath("clean"));
    QCOMPARE(run.exitCode, 3);
    const QJsonObject json = run.json();
    QCOMPARE(json["table"].toString(), fixednames::kTable);
    QCOMPARE(json["folder"].toString(), fixednames::kSoundFolder);
    // Readable, but without a device that played them nothing says they will play.
    QCOMPARE(json["allPlay"].toBool(true), false);
    QCOMPARE(json["exitCode"].toInt(), 3);
    QCOMPARE(json["device"].toObject()["status"].toString(), QStringLiteral("absent"));
    QCOMPARE(json["summary"].toObject()["items"].toInt(), 3);
    QCOMPARE(json["summary"].toObject()["sounds"].toInt(), 8); // item 3's question is item 1's
    QCOMPARE(json["summary"].toObject()["problems"].toInt(), 0);
    QCOMPARE(json["summary"].toObject()["warnings"].toInt(), 0);
    QCOMPARE(json["items"].toArray()[2].toObject()["sounds"].toObject()["question"].toObject()["sound"].toInt(), 0);
}

void tst_CheckProgram::tableFailureJson()
{
    const CheckRun run = runCheck({"--json", "broken.csv"}, dir_.filePath("faults"));
    QCOMPARE(run.exitCode, 2);
    const QJsonObject json = run.json();
    QCOMPARE(json["exitCode"].toInt(), 2);
    QCOMPARE(json["table"].toString(), QStringLiteral("broken.csv"));
    QCOMPARE(json["error"].toObject()["kind"].toString(), QStringLiteral("broken-quoting"));
    // The reader's own message, as the window shows it.
    const QString here = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.filePath("faults")));
    const TableResult direct = loadStimulusTable("broken.csv");
    QVERIFY(QDir::setCurrent(here));
    QCOMPARE(direct.error.kind, TableError::BrokenQuoting);
    QCOMPARE(json["error"].toObject()["message"].toString(), direct.error.message);
    QVERIFY(!json.contains("items"));
}

void tst_CheckProgram::tableFailureText()
{
    const CheckRun named = runCheck({"absent.csv"}, dir_.filePath("clean"));
    QCOMPARE(named.exitCode, 2);
    QCOMPARE(named.out, QByteArray());
    const QString said = QString::fromUtf8(named.err);
    QVERIFY2(said.contains(QStringLiteral("無法讀取題目表：") + loadStimulusTable("absent.csv").error.message), qPrintable(said));
    QVERIFY(said.contains(QStringLiteral("「%1」").arg(fixednames::kTable)));

    const CheckRun byDefault = runCheck({}, dir_.filePath("empty"));
    QCOMPARE(byDefault.exitCode, 2);
    const QString saidDefault = QString::fromUtf8(byDefault.err);
    QVERIFY(saidDefault.contains(loadStimulusTable(fixednames::kTable).error.message));
    QVERIFY(!saidDefault.contains(QStringLiteral("tovi-check ") + fixednames::kTable));
}

void tst_CheckProgram::tableFaultsAsTheWindowSaysThem_data()
{
    QTest::addColumn<TableAt>("at");
    QTest::addColumn<QByteArray>("bytes"); // what a file there holds
    QTest::addColumn<QString>("kind");     // in the JSON
    QTest::addColumn<QString>("says");     // in the message
    QTest::newRow("link loop") << TableAt::LinkLoop << QByteArray() << "unreadable" << "符號連結繞成一圈";
    QTest::newRow("dangling link") << TableAt::DanglingLink << QByteArray() << "missing" << "找不到題目表";
    QTest::newRow("second byte-order mark") << TableAt::File << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFQwavf,L_wavf,R_wavf\nq,l,r\n")
                                            << "missing-columns" << "欄名前有看不見的字元 U+FEFF";
}

// The table's own message, in the text and the JSON; the default table is
// named only for a table with nothing at its name (a link loop is there).
void tst_CheckProgram::tableFaultsAsTheWindowSaysThem()
{
    QFETCH(TableAt, at);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString table = dir.filePath("t.csv");
    switch (at) {
    case TableAt::LinkLoop:
        QVERIFY(QFile::link(table, table));
        break;
    case TableAt::DanglingLink:
        QVERIFY(QFile::link(dir.filePath("nowhere.csv"), table));
        break;
    case TableAt::File:
        QVERIFY(writeFile(table, bytes));
        break;
    }
    const TableError direct = loadStimulusTable(table).error;
    QVERIFY2(direct.message.contains(says), qPrintable(direct.message));

    const CheckRun text = runCheck({table}, dir.path());
    QCOMPARE(text.exitCode, 2);
    const QString said = QString::fromUtf8(text.err);
    QVERIFY2(said.startsWith(QStringLiteral("無法讀取題目表：") + direct.message + "\n"), qPrintable(said));
    QCOMPARE(said.contains(QStringLiteral("會改讀預設的「%1」").arg(fixednames::kTable)), kind == "missing");

    const CheckRun json = runCheck({"--json", table}, dir.path());
    QCOMPARE(json.exitCode, 2);
    QCOMPARE(json.json()["error"].toObject()["kind"].toString(), kind);
    QCOMPARE(json.json()["error"].toObject()["message"].toString(), direct.message);
}

void tst_CheckProgram::help()
{
    const CheckRun run = runCheck({"--help"}, dir_.filePath("clean"));
    QCOMPARE(run.exitCode, 0);
    const QString text = QString::fromUtf8(run.out);
    QVERIFY(text.contains("Usage:"));
    QVERIFY(text.contains("--json"));
    QVERIFY(text.contains("  SOUND_FOLDER  ")); // the argument names unbroken
    QVERIFY(text.contains("Exit status: 0 every sound will play, 1 some will not, 2 the table cannot be read,\n"
                          "3 every sound can be read but the output device was not checked"));
    QVERIFY(text.contains(QStringLiteral("結束狀態：0 每個音檔都能播放，1 有音檔不能播放，2 題目表無法讀取，\n"
                                         "3 每個音檔都能讀取，但輸出裝置未確認")));
}

// The system's ALSA configuration makes PortAudio probe every device it
// names; the libraries' messages about the missing ones must not reach
// stderr, where they read as the check's own failure.
void tst_CheckProgram::quietLibraries()
{
    const QByteArray config = qgetenv("ALSA_CONFIG_PATH");
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qunsetenv("ALSA_CONFIG_PATH");
    // Some of the system's plugins leak as they load, beyond what a
    // suppression can name (see the tests' ALSA configuration).
    qputenv("ASAN_OPTIONS", asan + ":detect_leaks=0");
    const CheckRun run = runCheck({}, dir_.filePath("clean"));
    qputenv("ALSA_CONFIG_PATH", config);
    qputenv("ASAN_OPTIONS", asan);
    QCOMPARE(run.exitCode, 3); // no device answers here
    QCOMPARE(run.err, QByteArray());
}

QTEST_MAIN(tst_CheckProgram)
#include "tst_checkprogram.moc"


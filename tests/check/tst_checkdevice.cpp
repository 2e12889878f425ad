// tovi-check with an audio output (the test's own sound server): the default
// device is asked about every sound, and a format it refuses is a problem.

#include "checkfixtures.h"
#include "files.h"
#include "checkprogram.h"
#include "soundfiles.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <sndfile.h>

class tst_CheckDevice : public QObject
{
    Q_OBJECT

private slots:
    void acceptedAndRefused();
};

void tst_CheckDevice::acceptedAndRefused()
{
    QTemporaryDir dir;
    QCOMPARE(writeCleanSet(dir.path()), QString());
    const CheckRun clean = runCheck({"--json"}, dir.path());
    QCOMPARE(clean.exitCode, 0);
    QJsonObject json = clean.json();
    QCOMPARE(json["device"].toObject()["present"].toBool(), true);
    QVERIFY(!json["device"].toObject()["name"].toString().isEmpty());
    for (const QJsonValue &s : json["sounds"].toArray())
        QCOMPARE(s.toObject()["device"].toString(), QStringLiteral("accepted"));

    // More channels than the server's sink takes (it takes at most 32).
    QCOMPARE(writeSound(dir.filePath("stiw/many.wav"), SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 22050, 40, 2205,
                        sine(22050, 440, 0.3)),
             QString());
    QVERIFY(writeFile(dir.filePath("many.csv"), "Qwavf,L_wavf,R_wavf\nmany.wav,l1.wav,r1.wav\n"));
    const CheckRun refused = runCheck({"--json", "many.csv"}, dir.path());
    QCOMPARE(refused.exitCode, 1);
    json = refused.json();
    const QJsonObject many = json["sounds"].toArray()[0].toObject();
    QCOMPARE(many["channels"].toInt(), 40);
    QCOMPARE(many["device"].toString(), QStringLiteral("refused"));
    QVERIFY(!many["deviceError"].toString().isEmpty());
    const QJsonArray problems = json["items"].toArray()[0].toObject()["problems"].toArray();
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems[0].toObject()["kind"].toString(), QStringLiteral("device"));
    QCOMPARE(json["sounds"].toArray()[1].toObject()["device"].toString(), QStringLiteral("accepted"));

    const CheckRun text = runCheck({"many.csv"}, dir.path());
    QVERIFY(QString::fromUtf8(text.out).contains(QStringLiteral("問題：輸出裝置不能播放題目音檔（22050 Hz，40 聲道）：./stiw/many.wav")));
}

QTEST_MAIN(tst_CheckDevice)
#include "tst_checkdevice.moc"

// The pipe between the window and tovi-audio.exe on Windows: the C runtime
// reads and writes a console program's standard streams as text unless told
// otherwise, ending the input at a byte 0x1A and turning CR LF into LF (and
// LF into CR LF on output: every state message starts with 0x0A). A request
// whose bytes hold them must reach the helper whole, and its answer come
// back, from the one helper started.
//
// TOVI_AUDIO_PROGRAM names the tovi-audio.exe of the build.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "audiolink.h"
#include "audioprocess.h"
#include "decodedsound.h"

class TestAudioPipe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void requestReachesHelper_data();
    void requestReachesHelper();

private:
    QTemporaryDir dir_;
};

void TestAudioPipe::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("TOVI_AUDIO_PROGRAM"), "TOVI_AUDIO_PROGRAM names no tovi-audio.exe");
    QVERIFY(dir_.isValid());
}

void TestAudioPipe::cleanupTestCase()
{
    AudioProcess::instance().shutdown();
}

// A file name and, where not 0, the byte that the low byte of the request's
// length must be: the name is padded until it is.
void TestAudioPipe::requestReachesHelper_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lengthByte");
    QTest::newRow("length byte 0x1A") << QStringLiteral("a") << 0x1a;
    QTest::newRow("length byte 0x0A") << QStringLiteral("b") << 0x0a;
    // In UTF-16 (big-endian) 不ਅ is 4E 0D 0A 05 and ： is FF 1A.
    QTest::newRow("CR LF and 0x1A in the name") << QStringLiteral("不ਅ：") << 0;
}

void TestAudioPipe::requestReachesHelper()
{
    QFETCH(QString, name);
    QFETCH(int, lengthByte);

    AudioMessage m;
    m.kind = AudioMessage::Play;
    m.text = dir_.filePath(name + QStringLiteral(".wav"));
    for (int pad = 1; lengthByte != 0 && quint8(encodeAudioMessage(m).at(0)) != lengthByte; ++pad) {
        QVERIFY2(pad < 256, "no padding of the name gives that length byte");
        m.text = dir_.filePath(name + QString(pad, QLatin1Char('x')) + QStringLiteral(".wav"));
    }
    if (lengthByte == 0) {
        const QByteArray frame = encodeAudioMessage(m);
        QVERIFY(frame.contains("\r\n"));
        QVERIFY(frame.contains('\x1a'));
    }
    const QString path = m.text;

    // Empty: the helper's answer names what is wrong with that very file,
    // which a path cut short or changed on the way would not give.
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.close();
    const QString expected = decodeSound(path).error;
    QVERIFY(!expected.isEmpty());

    const AudioProcess::Stats before = AudioProcess::instance().stats();
    QString error;
    QVERIFY(!AudioProcess::instance().play(path, &error));
    QCOMPARE(error, expected);
    const AudioProcess::Stats after = AudioProcess::instance().stats();
    QCOMPARE(after.helpersFailed, before.helpersFailed);
    QCOMPARE(after.helpersReplaced, before.helpersReplaced);
    QCOMPARE(after.helpersStarted, quint64(1));
}

QTEST_GUILESS_MAIN(TestAudioPipe)
#include "tst_audiopipe.moc"

// What a stream is fed, buffer by buffer: the lead-in, the sound whole, a
// sound played again after an underflow that may have dropped its start,
// "taken by the device" said only once the device asked past its first
// sample, "ended" only once nothing can make the sound play again, and a
// sound given up on never played late, and a sound no buffer asked for
// taken back from a stream that stopped.

#include "soundfeed.h"

#include <QTest>

class tst_SoundFeed : public QObject
{
    Q_OBJECT

private slots:
    void feedsBufferByBuffer_data();
    void feedsBufferByBuffer();
};

namespace {

// Small numbers in frames, so that each buffer can be read in the table.
constexpr std::size_t kBuffer = 4;
constexpr std::size_t kLeadIn = 3;
constexpr std::size_t kReplayWithin = 8;
constexpr std::size_t kSettle = 2;

// Samples 1..frames (or from `first`), so that a replay or a gap shows.
FedSound *sound(std::size_t frames, std::uint64_t generation, int first = 1)
{
    auto *s = new FedSound;
    s->decoded.sampleRate = 8000;
    s->decoded.channels = 1;
    for (std::size_t i = 0; i < frames; ++i)
        s->decoded.samples.push_back(std::int16_t(first + int(i)));
    s->frames = frames;
    s->generation = generation;
    return s;
}

struct Setup
{
    int frames = 0;
    int queued = 0;       // frames the device holds before it asks for more
    int underflowAt = -1; // the buffer that follows an underflow
    int handOverAt = -1;  // the buffer that takes a second sound (7 8 9)
    int abandonAt = -1;   // the buffer before which the window gives the sound up
};

struct Run
{
    QString fed;      // the buffers, separated by blanks
    int reached = -1; // the buffer after which the last sound handed over counts as taken by the device
    int ended = -1;   // ... and as ended
    int takenBack = 0; // the sound taken back once the stream stopped, 0 for none
};

Run feed(const Setup &setup, int buffers)
{
    PlayProgress progress;
    SoundBin bin;
    SoundFeed f(1, kReplayWithin, kSettle, &progress, &bin);
    progress.handed = 1;
    f.begin(sound(std::size_t(setup.frames), 1), kLeadIn, std::size_t(setup.queued));
    Run run;
    for (int b = 0; b <= buffers; ++b) {
        if (b == setup.handOverAt) {
            progress.handed = 2;
            delete f.handOver(sound(3, 2, 7));
            run = Run{run.fed};
        }
        if (b == setup.abandonAt)
            progress.abandoned = progress.handed.load();
        if (b == buffers)
            break;
        std::int16_t out[kBuffer];
        f.fill(out, kBuffer, b == setup.underflowAt);
        if (b > 0)
            run.fed += QLatin1Char(' ');
        for (std::int16_t v : out)
            run.fed += QString::number(v, 36);
        if (run.reached < 0 && progress.reached >= progress.handed)
            run.reached = b;
        if (run.ended < 0 && progress.finished >= progress.handed)
            run.ended = b;
    }
    if (FedSound *back = f.takeUnfed()) {
        run.takenBack = int(back->generation);
        delete back;
    }
    return run;
}

} // namespace

Q_DECLARE_METATYPE(Setup)

void tst_SoundFeed::feedsBufferByBuffer_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("fed");
    QTest::addColumn<int>("reached");
    QTest::addColumn<int>("ended");
    QTest::addColumn<int>("takenBack");

    // Setup: frames, queued, underflowAt, handOverAt, abandonAt.
    QTest::newRow("whole after the lead-in") << Setup{6} << "0001 2345 6000 0000" << 1 << 2 << 0;
    QTest::newRow("underflow in the lead-in") << Setup{6, 0, 0} << "0001 2345 6000 0000" << 1 << 2 << 0;
    // The underflow may have dropped all of a short sound: played again, and
    // ended only after that.
    QTest::newRow("short sound, underflow just after its end")
        << Setup{2, 0, 2} << "0001 2000 0012 0000 0000" << 1 << 4 << 0;
    QTest::newRow("sound, underflow in its first buffers") << Setup{6, 0, 1} << "0001 0012 3456 0000" << 2 << 3 << 0;
    QTest::newRow("short sound, underflow past the replay span")
        << Setup{2, 0, 3} << "0001 2000 0000 0000" << 1 << 2 << 0;
    QTest::newRow("long sound, underflow past the replay span")
        << Setup{20, 0, 3} << "0001 2345 6789 abcd efgh ijk0" << 1 << 5 << 0;
    QTest::newRow("next sound handed over mid-sound")
        << Setup{20, 0, -1, 2} << "0001 2345 7890 0000 0000" << 3 << 4 << 0;
    QTest::newRow("empty sound") << Setup{0} << "0000 0000" << 0 << 0 << 0;
    // The device asks again only once it has played what it held.
    QTest::newRow("device holds two buffers") << Setup{20, 8} << "0001 2345 6789 abcd" << 3 << -1 << 0;
    QTest::newRow("device stops asking after the first buffers") << Setup{20, 8} << "0001 2345" << -1 << -1 << 0;
    QTest::newRow("short sound ends once the device took it")
        << Setup{2, 12} << "0001 2000 0000 0000 0000 0000" << 4 << 4 << 0;
    QTest::newRow("given up before its first buffer") << Setup{6, 0, -1, -1, 0} << "0000 0000" << -1 << 0 << 0;
    // A stream that stopped before asking for the sound it was handed: the
    // sound comes back whole, for a new stream.
    QTest::newRow("handed over, never asked for") << Setup{20, 0, -1, 2} << "0001 2345" << -1 << -1 << 2;
    QTest::newRow("handed over, asked for once") << Setup{20, 0, -1, 1} << "0001 7890" << -1 << -1 << 0;
    QTest::newRow("given up mid-sound") << Setup{20, 8, -1, -1, 1} << "0001 0000 0000" << -1 << 1 << 0;
}

void tst_SoundFeed::feedsBufferByBuffer()
{
    QFETCH(Setup, setup);
    QFETCH(QString, fed);
    QFETCH(int, reached);
    QFETCH(int, ended);
    QFETCH(int, takenBack);

    const Run run = feed(setup, fed.count(QLatin1Char(' ')) + 1);
    QCOMPARE(run.fed, fed);
    QCOMPARE(run.reached, reached);
    QCOMPARE(run.ended, ended);
    QCOMPARE(run.takenBack, takenBack);
}

QTEST_APPLESS_MAIN(tst_SoundFeed)
#include "tst_soundfeed.moc"

/*
 * Runs parec as a child process that writes raw samples into a temporary file, then loads that
 * file into an AudioRecording whose methods measure level, pitch and timing. start() comes first,
 * since it creates the file and waits for sound data; stop() ends parec before it reads the bytes.
 * The measuring methods count in frames, clip a given range to what was recorded, and answer an
 * empty recording with 0 or -1.
 */
#include "audiorecorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cmath>
#include <cstdlib>

qint64 AudioRecording::firstAbove(int threshold, int channel, qint64 from) const
{
    // Magnitudes are taken as int, so a sample of -32768 counts as 32768, which a qint16 cannot
    // hold.
    for (qint64 f = qMax<qint64>(from, 0); f < frames(); ++f)
        for (int c = 0; c < channels; ++c)
            if ((channel < 0 || c == channel) && std::abs(int(at(f, c))) > threshold)
                return f;
    return -1;
}

qint64 AudioRecording::lastAbove(int threshold, int channel) const
{
    for (qint64 f = frames() - 1; f >= 0; --f)
        for (int c = 0; c < channels; ++c)
            if ((channel < 0 || c == channel) && std::abs(int(at(f, c))) > threshold)
                return f;
    return -1;
}

int AudioRecording::peak(int channel, qint64 from, qint64 to) const
{
    int best = 0;
    for (qint64 f = qMax<qint64>(from, 0); f < qMin(to, frames()); ++f)
        best = qMax(best, std::abs(int(at(f, channel))));
    return best;
}

double AudioRecording::toneAmplitude(int channel, double frequency, qint64 from, qint64 to) const
{
    from = qMax<qint64>(from, 0);
    to = qMin(to, frames());
    const qint64 n = to - from;
    if (n <= 0)
        return 0;
    const double w = 2 * M_PI * frequency / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (qint64 f = from; f < to; ++f) {
        const double s0 = at(f, channel) + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A over n frames gives a magnitude of A * n / 2, hence the factor 2 / n.
    // With 4410 frames of 440 Hz at 44100 (44 whole periods), amplitude 16384 gives 36126720 and
    // comes back as 16384. Rounding can leave a tiny negative power, whose root would be NaN.
    return 2 * std::sqrt(qMax(power, 0.0)) / double(n);
}

double AudioRecording::zeroCrossingFrequency(int channel, qint64 from, qint64 to) const
{
    from = qMax<qint64>(from, 0);
    to = qMin(to, frames());
    qint64 first = -1, last = -1, crossings = 0;
    for (qint64 f = from + 1; f < to; ++f) {
        // Only upward crossings count, one for each period of a plain tone; the loop starts at
        // from + 1 because it looks one frame back.
        if (at(f - 1, channel) < 0 && at(f, channel) >= 0) {
            if (first < 0)
                first = f;
            last = f;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    // n crossings enclose n - 1 periods: at frames 100, 200 and 300 with rate 44100 this gives 2 *
    // 44100 / 200 = 441 Hz.
    return double(crossings - 1) * rate / double(last - first);
}

AudioRecorder::AudioRecorder(const QString &source, int rate, int channels)
    : source_(source), rate_(rate), channels_(channels)
{
}

AudioRecorder::~AudioRecorder()
{
    // A test that leaves early, before stop(), still has parec running; it must end before file_
    // is removed.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
}

bool AudioRecorder::start(int timeoutMs)
{
    if (!file_.open()) {
        error_ = QStringLiteral("no temporary file for the recording");
        return false;
    }
    // The file has a name only once open() has created it. parec writes to it directly, so
    // recording goes on while the test's thread sleeps.
    process_.setStandardOutputFile(file_.fileName(), QIODevice::Truncate);
    process_.setStandardErrorFile(QProcess::nullDevice());
    // The recording's latency also sets the sink's. PulseAudio's null sink,
    // left alone, renders seconds ahead, which no hardware sink does: hold it
    // at 10 ms. PipeWire's graph runs at the smallest block any stream asks
    // for; 10 ms would pull it to 256 frames (5.8 ms), where under load the
    // server drops whole blocks of every stream, paplay's too. 24 ms keeps it
    // at PipeWire's default of 1024 frames, as on a desktop.
    const int latencyMs = qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR") ? 24 : 10;
    process_.start(QStringLiteral("parec"),
                   {QStringLiteral("--device=%1").arg(source_), QStringLiteral("--raw"),
                    QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(rate_),
                    QStringLiteral("--channels=%1").arg(channels_), QStringLiteral("--latency-msec=%1").arg(latencyMs)});
    if (!process_.waitForStarted(timeoutMs)) {
        error_ = QStringLiteral("parec does not start: %1").arg(process_.errorString());
        return false;
    }
    // The null sink's monitor sends silence all the time: the first bytes show
    // that the recording runs.
    QElapsedTimer clock;
    clock.start();
    while (QFile(file_.fileName()).size() == 0) {
        if (process_.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs) {
            error_ = QStringLiteral("parec records nothing from %1 (is PULSE_SERVER set?)").arg(source_);
            return false;
        }
        QThread::msleep(2);
    }
    return true;
}

AudioRecording AudioRecorder::stop()
{
    AudioRecording rec;
    rec.rate = rate_;
    rec.channels = channels_;
    // The process has to be gone before the file is read, or the file could still grow meanwhile.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    QFile in(file_.fileName());
    if (!in.open(QIODevice::ReadOnly))
        return rec;
    const QByteArray bytes = in.readAll();
    // Rounds down to whole frames: 11 bytes in stereo are 5 samples, of which 4 are kept, so two
    // frames.
    const int count = bytes.size() / int(sizeof(qint16)) / channels_ * channels_;
    rec.samples.resize(count);
    for (int i = 0; i < count; ++i) {
        // Low byte first, as s16le says, whatever the host's byte order. Without quint8 a byte
        // above 127 would turn negative and spoil the upper bits; FF FF gives -1.
        const auto lo = quint8(bytes[2 * i]), hi = quint8(bytes[2 * i + 1]);
        rec.samples[i] = qint16(quint16(lo | (hi << 8)));
    }
    return rec;
}

#pragma once

// Records what the private test audio server really plays: the monitor of its
// null sink, through parec, as 16-bit samples at a fixed rate. Use it in tests
// registered with tovi_needs_audio(), which points PULSE_SERVER at the server.
//
//     AudioRecorder rec;
//     QVERIFY2(rec.start(), qPrintable(rec.error()));
//     ... play something, wait for it ...
//     AudioRecording r = rec.stop();
//     QVERIFY(r.lastAbove(1000) > r.firstAbove(1000));

#include <QProcess>
#include <QString>
#include <QTemporaryFile>
#include <QVector>

struct AudioRecording
{
    int rate = 44100;
    int channels = 2;
    QVector<qint16> samples; // interleaved

    qint64 frames() const { return channels > 0 ? samples.size() / channels : 0; }
    qint16 at(qint64 frame, int channel) const { return samples.at(int(frame * channels + channel)); }
    double seconds(qint64 frame) const { return double(frame) / rate; }

    // First / last frame from `from` on whose sample in `channel` (every
    // channel when -1) has a magnitude above `threshold`; -1 when none does.
    qint64 firstAbove(int threshold, int channel = -1, qint64 from = 0) const;
    qint64 lastAbove(int threshold, int channel = -1) const;
    // Largest magnitude in frames [from, to) of `channel`.
    int peak(int channel, qint64 from, qint64 to) const;
    // Amplitude of the sine at `frequency` Hz in frames [from, to) of
    // `channel` (Goertzel); a full-scale sine gives about 32767.
    double toneAmplitude(int channel, double frequency, qint64 from, qint64 to) const;
    // Frequency from the zero crossings in frames [from, to) of `channel`.
    double zeroCrossingFrequency(int channel, qint64 from, qint64 to) const;
};

class AudioRecorder
{
public:
    explicit AudioRecorder(const QString &source = QStringLiteral("null.monitor"), int rate = 44100,
                           int channels = 2);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder &) = delete;
    AudioRecorder &operator=(const AudioRecorder &) = delete;

    // Starts parec and returns once samples arrive (false, with error(), when
    // none come within `timeoutMs`).
    bool start(int timeoutMs = 5000);
    // Ends the recording and returns every frame recorded since start().
    AudioRecording stop();
    QString error() const { return error_; }

private:
    QString source_;
    int rate_;
    int channels_;
    QProcess process_;
    QTemporaryFile file_;
    QString error_;
};

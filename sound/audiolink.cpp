/*
 * Turns messages into length-prefixed frames and back, for both ends of the pipe. The encoder and
 * next() must handle the same fields in the same order under one stream version, or bodies no
 * longer parse. The blocking reader collects exactly one frame and hands it to a fresh
 * AudioMessageReader, so both ends parse bodies with the same code.
 */
#include "audiolink.h"

#include <QDataStream>
#include <QIODevice>
#include <cstring>

// StateReporter sends early only when this sees a difference, so a field left out here would reach
// the window late.
bool PlayerState::operator==(const PlayerState &o) const
{
    return active == o.active && fedFirst == o.fedFirst && reached == o.reached && stuck == o.stuck &&
           latency == o.latency && underflows == o.underflows && streamsOpened == o.streamsOpened &&
           reinitialisations == o.reinitialisations;
}

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_11;

bool knownKind(quint8 kind)
{
    switch (kind) {
    case AudioMessage::Play:
    case AudioMessage::Stop:
    case AudioMessage::Quit:
    case AudioMessage::State:
    case AudioMessage::Result:
        return true;
    default:
        return false;
    }
}

} // namespace

QByteArray encodeAudioMessage(const AudioMessage &m)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    const PlayerState &s = m.state;
    out << quint8(m.kind) << m.ok << m.text << s.active << s.fedFirst << s.reached << s.stuck << s.latency
        << quint64(s.underflows) << quint64(s.streamsOpened) << quint64(s.reinitialisations);
    const quint32 n = quint32(body.size());
    QByteArray frame(4, Qt::Uninitialized);
    // Lowest byte first: a body of 300 bytes gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        frame[i] = char((n >> (8 * i)) & 0xff);
    return frame + body;
}

std::optional<AudioMessage> AudioMessageReader::next()
{
    if (failed_ || buffer_.size() < 4)
        return std::nullopt;
    quint32 n = 0;
    // Through quint8 because char may be signed: 0x80 would otherwise spread ones into the higher
    // bytes.
    for (int i = 0; i < 4; ++i)
        n |= quint32(quint8(buffer_[i])) << (8 * i);
    if (n > kMaxAudioMessageBytes) {
        failed_ = true;
        return std::nullopt;
    }
    // Nothing is consumed yet, so a partial frame waits for the next append(). The size is at
    // least 4 here, so the subtraction cannot wrap.
    if (quint32(buffer_.size()) - 4 < n)
        return std::nullopt;
    const QByteArray body = buffer_.mid(4, int(n));
    buffer_.remove(0, int(n) + 4);

    QDataStream in(body);
    in.setVersion(kStreamVersion);
    AudioMessage m;
    PlayerState &s = m.state;
    quint8 kind = 0;
    quint64 underflows = 0, opened = 0, reinit = 0;
    in >> kind >> m.ok >> m.text >> s.active >> s.fedFirst >> s.reached >> s.stuck >> s.latency >> underflows >>
        opened >> reinit;
    // Leftover bytes count as failure too, and the kind is checked before it is cast to the enum.
    if (in.status() != QDataStream::Ok || !in.atEnd() || !knownKind(kind)) {
        failed_ = true;
        return std::nullopt;
    }
    m.kind = AudioMessage::Kind(kind);
    s.underflows = underflows;
    s.streamsOpened = opened;
    s.reinitialisations = reinit;
    return m;
}

std::optional<AudioMessage> readAudioMessage(std::FILE *in)
{
    char header[4];
    if (std::fread(header, 1, 4, in) != 4)
        return std::nullopt;
    quint32 n = 0;
    for (int i = 0; i < 4; ++i)
        n |= quint32(quint8(header[i])) << (8 * i);
    // Checked before allocating, since the length comes from the other end.
    if (n > kMaxAudioMessageBytes)
        return std::nullopt;
    QByteArray frame(int(n) + 4, Qt::Uninitialized);
    std::memcpy(frame.data(), header, 4);
    if (std::fread(frame.data() + 4, 1, n, in) != n)
        return std::nullopt;
    AudioMessageReader reader;
    reader.append(frame);
    return reader.next();
}

void writeAudioMessage(std::FILE *out, const AudioMessage &m)
{
    const QByteArray frame = encodeAudioMessage(m);
    std::fwrite(frame.constData(), 1, std::size_t(frame.size()), out);
    // Without the flush a short frame could sit in the stdio buffer while the window waits for it.
    std::fflush(out);
}

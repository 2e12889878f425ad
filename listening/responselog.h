#pragma once

// The response log's line formats and the result file it is saved to; the
// log's widget is filled through responselogview.h.

#include <QByteArray>
#include <QString>

namespace responselog {

// "題號,題目, Lwavefile, Rwavefile, 反應", appended at every table load.
QString headerLine();
// "受試者編號/ID: " + id + "\n": the entered text unchanged, then an empty paragraph.
QString listenerIdLine(const QString &id);
// The candidate the listener chose.
enum class Side { Left, Right };
// "item,question,left,right,resp: L" (or "resp: R").
QString answerLine(int item, const QString &question, const QString &left, const QString &right, Side answered);

// What a log's plain text holds, read back by the formats above.
struct Summary
{
    QString listenerId; // the last one entered, empty when none was
    bool hasListenerId = false;
    int answers = 0; // answer lines
};
Summary summarize(const QString &logText);

// Whether a link at a result file's name itself is followed.
enum class Link {
    Follow, // a name the examiner picked: what they picked
    Refuse, // a name nobody picked (the default one): the folder may come from
            // anyone, and a link there could lead to any file of the user's
};

// Appends the log's plain text to the result file at `path`, creating it when
// absent and never truncating it: in the system's text encoding, "\n" as the
// platform's line terminator, no byte-order mark, nothing after the text; one
// line break before it when the file does not end with one, so that saves
// never merge lines. An empty text writes and creates nothing. Only a regular
// file is written (a pipe or a device is refused without blocking), and it is
// on disk when this returns true. With Link::Refuse a link at `path` is
// refused and nothing is written. On failure returns false with a message for
// the user that also says what became of the file: nothing is written when a
// character cannot be encoded; after a failed write only the bytes this save
// wrote are taken back, and only while they are still the file's end (a file
// this save made is removed), so that what another program wrote meanwhile
// stays.
bool saveLogText(const QString &path, const QString &text, QString *errorMessage, Link link = Link::Follow);

// The bytes saveLogText writes for `text` (before any line break it puts in
// front): false, with the message naming `path`, when a character cannot be
// encoded.
bool encodeLogText(const QString &path, const QString &text, QByteArray *bytes, QString *errorMessage);

} // namespace responselog

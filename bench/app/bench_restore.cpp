// The time a start takes to offer and restore the answers of a journal left
// behind, by the journal's size: reading it, and the window's restore (box
// answered at once). Run: bench_restore [MB...]   (QT_QPA_PLATFORM=offscreen)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "journal.h"
#include "tovi.h"

namespace {

// A journal of `bytes` or a little less: an ID, a header line, answers.
bool writeJournal(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray out = "tovi-journal\t1\nA\t1766200000000\t受試者編號/ID: B01\\n\n"
                     "A\t1766200000000\t題號,題目, Lwavefile, Rwavefile, 反應\n";
    for (int item = 1;; ++item) {
        const QByteArray line = "A\t1766200000000\t" + QByteArray::number(item) + ",item_q.wav,item_l.wav,item_r.wav,resp: L\n";
        if (out.size() + line.size() > bytes)
            break;
        out += line;
    }
    return f.write(out) == out.size();
}

// Clicks 還原 in the box as soon as it is open.
void answerRestore()
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QString::fromUtf8("還原")) {
                b->click();
                poll->deleteLater();
            }
    });
    poll->start(0);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QList<double> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << std::atof(argv[i]);
    if (sizes.isEmpty())
        sizes = {1, 8, 63.9};
    std::printf("| journal MB | answers | read ms | restore ms (box answered at once) | lines in the log |\n"
                "|---|---|---|---|---|\n");
    for (const double mb : sizes) {
        QTemporaryDir tmp;
        const QString folder = tmp.filePath("journals");
        QDir().mkpath(folder);
        const QString path = folder + "/journal-20260101-000000-000-1-00000000.txt";
        if (!writeJournal(path, qint64(mb * (1 << 20)))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        const journal::ReadResult read = journal::readFile(path);
        const double readMs = t.nsecsElapsed() / 1e6;
        if (!read.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(read.error));
            return 1;
        }
        ListenUi w;
        w.show(); // as at a start: the log is in view while it fills
        w.startJournal(folder);
        answerRestore();
        t.restart();
        w.offerRecovery(folder);
        QApplication::processEvents();
        const double restoreMs = t.nsecsElapsed() / 1e6;
        std::printf("| %.1f | %d | %.0f | %.0f | %d |\n", mb, int(read.contents.appended.size()) - 2, readMs, restoreMs,
                    w.textBrowser->document()->blockCount());
        std::fflush(stdout);
        w.textBrowser->clear();
        w.textBrowser->document()->setModified(false);
        w.closeJournal();
    }
    return 0;
}

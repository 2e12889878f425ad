// The window's stimulus-table operations: Read_CSV and the random order.
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>

#include "fixednames.h"
#include "responselog.h"
#include "stimulustable.h"
#include "systemreason.h"
#include "tovi.h"

namespace {

void printLine(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

void ListenUi::readcsv()
{
    const QString chosen = QFileDialog::getOpenFileName(this, tr("開啟csv檔案"), QStringLiteral("./"),
                                                        tr("CSV files (*.csv)"));
    const QString tableBefore = csvfile;
    csvfile = chosen.isEmpty() ? fixednames::kTable : chosen;

    if (comboBox->currentText() == QLatin1String("Yes")) {
        printLine("use randomized order");
        // Only a table with nothing at its path falls back; a link loop is
        // reported as a table that cannot be opened.
        if (nothingAt(csvfile)) {
            csvfile = fixednames::kTable;
            printLine("***file not found");
        }
        const TableError shuffled = Randomseq();
        if (!shuffled.ok()) {
            csvfile = tableBefore;
            reportTableFailure(shuffled.message);
            return;
        }
    }

    TableResult loaded = loadStimulusTable(csvfile);
    if (loaded.error.kind == TableError::Missing) {
        csvfile = fixednames::kTable;
        loaded = loadStimulusTable(csvfile);
        printLine("***file not found");
    }
    if (!loaded.ok()) {
        csvfile = tableBefore;
        reportTableFailure(loaded.error.message);
        return;
    }

    filelist = loaded.table.questions;
    left_filelist = loaded.table.lefts;
    right_filelist = loaded.table.rights;
    totalitem = left_filelist.size();
    tableHash_ = loaded.hash;
    appendToLog(responselog::headerLine());
    nextButton->setEnabled(true);
    journalPosition();
}

TableError ListenUi::Randomseq()
{
    const TableError failed = shuffleTable(csvfile, fixednames::kShuffledTable);
    if (failed.ok())
        csvfile = fixednames::kShuffledTable;
    return failed;
}

void ListenUi::reportTableFailure(const QString &message)
{
    QString still;
    if (csvfile.isEmpty())
        still = tr("尚未載入任何題目表；反應紀錄沒有改變。");
    else if (nextButton->isEnabled())
        still = tr("先前載入的題目表（%1 題）仍然有效；反應紀錄沒有改變。").arg(totalitem);
    else // after Reset: the lists are kept, but only a load opens the test again
        still = tr("反應紀錄沒有改變；請載入一個題目表再開始。");
    QMessageBox::information(this, tr("無法載入題目表"), message + QLatin1String("\n\n") + still);
}

// The window's stimulus-table operations: Read_CSV and the random order.
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>

#include "responselog.h"
#include "stimulustable.h"
#include "tovi.h"

namespace {

const QString kDefaultTable = QStringLiteral("toviq.csv");
const QString kShuffledTable = QStringLiteral("output.csv");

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
    csvfile = chosen.isEmpty() ? kDefaultTable : chosen;

    if (comboBox->currentText() == QLatin1String("Yes")) {
        printLine("use randomized order");
        if (!QFileInfo::exists(csvfile)) {
            csvfile = kDefaultTable;
            printLine("***file not found");
        }
        if (!Randomseq()) {
            csvfile = tableBefore;
            return;
        }
    }

    TableResult loaded = loadStimulusTable(csvfile);
    if (loaded.error.kind == TableError::Missing) {
        csvfile = kDefaultTable;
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
    appendToLog(responselog::headerLine());
    nextButton->setEnabled(true);
}

bool ListenUi::Randomseq()
{
    const TableError failed = shuffleTable(csvfile, kShuffledTable);
    if (!failed.ok()) {
        reportTableFailure(failed.message);
        return false;
    }
    csvfile = kShuffledTable;
    return true;
}

void ListenUi::reportTableFailure(const QString &message)
{
    const QString still = csvfile.isEmpty()
        ? tr("尚未載入任何題目表；反應紀錄沒有改變。")
        : tr("先前載入的題目表（%1 題）仍然有效；反應紀錄沒有改變。").arg(totalitem);
    QMessageBox::information(this, tr("無法載入題目表"), message + QLatin1String("\n\n") + still);
}

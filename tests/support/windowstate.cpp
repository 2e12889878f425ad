/*
 * Copies the window's fields and widget flags into plain values with of(), then compares two such
 * copies with firstDifference(). Since a copy holds no pointers into the window, later changes to
 * the window leave it alone. The comparison goes from the lists through the counters and texts to
 * the widgets and stops at the first mismatch.
 */
#include "windowstate.h"

#include <QMenu>
#include <utility>

#include "tovi.h"

QList<QPushButton *> testControls(ListenUi &w)
{
    return {w.nextButton, w.preButton, w.againButton, w.left_Button, w.right_Button, w.Button_1, w.Button_2};
}

WindowState WindowState::of(ListenUi &w)
{
    WindowState s;
    s.lists[0] = w.filelist;
    s.lists[1] = w.left_filelist;
    s.lists[2] = w.right_filelist;
    s.totalitem = w.totalitem;
    s.item = w.item;
    s.csvfile = w.csvfile;
    s.log = w.textBrowser->toPlainText();
    s.itemno = w.itemno->text();
    s.currentDir = w.Current_dir->text();
    s.wavpath = w.wavpath;
    s.order = w.comboBox->currentText();
    s.title = w.windowTitle();
    s.names = QStringList{w.current_w, w.current_L, w.current_R, w.pfilename, w.Lpfilename, w.Rpfilename}.join('|');
    // One character per button: with just the first two enabled this gives "1100000".
    for (QPushButton *b : testControls(w))
        s.enabled += b->isEnabled() ? '1' : '0';
    // The search covers nested children too, and the entries keep its order, which
    // firstDifference() relies on to pair them by index.
    for (QWidget *c : w.findChildren<QWidget *>())
        if (!qobject_cast<QMenu *>(c))
            s.widgets << QStringLiteral("%1 enabled=%2 visible=%3").arg(c->objectName()).arg(c->isEnabled()).arg(c->isVisible());
    return s;
}

QString firstDifference(const WindowState &a, const WindowState &b)
{
    // An item going from 3 to 4 reads: item: "3" before, "4" after.
    auto shown = [](const char *field, const QString &x, const QString &y) {
        return QStringLiteral("%1: \"%2\" before, \"%3\" after").arg(QLatin1String(field), x, y);
    };
    static const char *lists[] = {"filelist", "left_filelist", "right_filelist"};
    for (int i = 0; i < 3; ++i)
        if (a.lists[i] != b.lists[i])
            return shown(lists[i], a.lists[i].join('|'), b.lists[i].join('|'));
    if (a.totalitem != b.totalitem)
        return shown("totalitem", QString::number(a.totalitem), QString::number(b.totalitem));
    if (a.item != b.item)
        return shown("item", QString::number(a.item), QString::number(b.item));
    const std::pair<const char *, std::pair<QString, QString>> texts[] = {
        {"csvfile", {a.csvfile, b.csvfile}},       {"log", {a.log, b.log}},
        {"itemno", {a.itemno, b.itemno}},          {"Current_dir", {a.currentDir, b.currentDir}},
        {"wavpath", {a.wavpath, b.wavpath}},       {"order", {a.order, b.order}},
        {"title", {a.title, b.title}},             {"names", {a.names, b.names}},
        {"enabled", {a.enabled, b.enabled}}};
    for (const auto &t : texts)
        if (t.second.first != t.second.second)
            return shown(t.first, t.second.first, t.second.second);
    // Equal sizes must be settled first, because the loop below indexes both lists by the length
    // of a. A widget added in between is reported as a changed count.
    if (a.widgets.size() != b.widgets.size())
        return shown("widgets", QString::number(a.widgets.size()), QString::number(b.widgets.size()));
    for (int i = 0; i < a.widgets.size(); ++i)
        if (a.widgets[i] != b.widgets[i])
            return shown("widget", a.widgets[i], b.widgets[i]);
    return QString();
}

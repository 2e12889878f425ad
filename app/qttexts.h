#pragma once

class QCoreApplication;

// Qt's own texts (the choosers' buttons and labels, the boxes' standard
// buttons) in Traditional Chinese, as the window's own texts are, where
// Qt's translations are installed (qttranslations5-l10n); else Qt's English.
void useChineseQtTexts(QCoreApplication &app);

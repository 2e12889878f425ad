#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Maps the form's Windows font families to the nearest faces at hand, so
// that the window looks as designed where those families are not installed.
// Where a family exists it is still used unchanged. Call after the
// application object exists.
void registerFontSubstitutes();

// One of the form's families and its stand-ins, the most alike first.
struct FontSubstitute {
    QString family;
    QStringList substitutes;
};

// This platform's table (fonts_linux.cpp or fonts_windows.cpp): each of the
// form's families with the faces that stand in for it where it is missing.
QVector<FontSubstitute> platformFontSubstitutes();

// The face that draws the window's Chinese texts in a plain sans style where
// a Latin face (or the default font) lacks them.
QString platformChineseFace();

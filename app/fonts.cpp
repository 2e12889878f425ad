#include "fonts.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>

void registerFontSubstitutes()
{
    for (const FontSubstitute &s : platformFontSubstitutes())
        QFont::insertSubstitutions(s.family, s.substitutes);
    // The default font (menus, captions) may be an alias such as "Sans Serif"
    // or "MS Shell Dlg 2": keep the face it stands for, with the Chinese face
    // after it, so that Chinese is not drawn in whatever face comes first.
    const QFont defaultFont = QGuiApplication::font();
    QFont::insertSubstitutions(defaultFont.family(), {QFontInfo(defaultFont).family(), platformChineseFace()});
}

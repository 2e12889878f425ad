#include "fonts.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QStringList>

// A face with the window's Chinese texts in a plain sans style; listed after
// the Latin faces, it draws what they lack (otherwise fontconfig's first
// Chinese face would, which may be a brush-style Kai).
static const QString kChineseSans = QStringLiteral("Noto Sans CJK TC");

void registerFontSubstitutes()
{
    QFont::insertSubstitutions(QString::fromUtf8("微軟正黑體"),
                               {kChineseSans, QStringLiteral("Noto Sans TC"),
                                QStringLiteral("WenQuanYi Zen Hei")});
    QFont::insertSubstitutions(QString::fromUtf8("標楷體"),
                               {QStringLiteral("AR PL UKai TW"), QStringLiteral("AR PL KaitiM Big5"),
                                QStringLiteral("Noto Serif CJK TC")});
    QFont::insertSubstitutions(QStringLiteral("Arial Black"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), kChineseSans});
    QFont::insertSubstitutions(QStringLiteral("Arial Narrow"),
                               {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"), kChineseSans});
    // The default font (menus, captions) may be a fontconfig alias such as
    // "Sans Serif": keep the face it stands for, with the Chinese face after it.
    const QFont defaultFont = QGuiApplication::font();
    QFont::insertSubstitutions(defaultFont.family(), {QFontInfo(defaultFont).family(), kChineseSans});
}

#include "fonts.h"

#include <QFont>
#include <QGuiApplication>
#include <QStringList>

void registerFontSubstitutes()
{
    QFont::insertSubstitutions(QString::fromUtf8("微軟正黑體"),
                               {QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans TC"),
                                QStringLiteral("WenQuanYi Zen Hei")});
    QFont::insertSubstitutions(QString::fromUtf8("標楷體"),
                               {QStringLiteral("AR PL UKai TW"), QStringLiteral("AR PL KaitiM Big5"),
                                QStringLiteral("Noto Serif CJK TC")});
    QFont::insertSubstitutions(QStringLiteral("Arial Black"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QFont::insertSubstitutions(QStringLiteral("Arial Narrow"),
                               {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow")});
    // Texts in the default font (menus, captions, the log) would otherwise take
    // fontconfig's first Chinese face, which may be a brush-style Kai.
    QFont::insertSubstitution(QGuiApplication::font().family(), QStringLiteral("Noto Sans CJK TC"));
}

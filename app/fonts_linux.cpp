// The free faces of Linux distributions (fontconfig) for the form's families.
#include "fonts.h"

// Listed after the Latin faces, it draws what they lack (otherwise
// fontconfig's first Chinese face would, which may be a brush-style Kai).
QString platformChineseFace()
{
    return QStringLiteral("Noto Sans CJK TC");
}

QVector<FontSubstitute> platformFontSubstitutes()
{
    const QString chinese = platformChineseFace();
    return {
        {QString::fromUtf8("微軟正黑體"), {chinese, QStringLiteral("Noto Sans TC"), QStringLiteral("WenQuanYi Zen Hei")}},
        {QString::fromUtf8("標楷體"),
         {QStringLiteral("AR PL UKai TW"), QStringLiteral("AR PL KaitiM Big5"), QStringLiteral("Noto Serif CJK TC")}},
        {QStringLiteral("Arial Black"), {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), chinese}},
        {QStringLiteral("Arial Narrow"),
         {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"), chinese}},
    };
}

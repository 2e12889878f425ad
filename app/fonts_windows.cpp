// Windows has the form's families, but not on every installation: 標楷體
// and the MingLiU faces come with the Traditional Chinese fonts that Windows
// adds only with that language, and Arial Black and Arial Narrow are missing
// from some editions. The English names are listed too, for the systems that
// name the Chinese faces in English only.
#include "fonts.h"

// Part of every Windows since 7. Listed after the Latin faces, it draws the
// Chinese they lack; Qt's own choice there depends on the user's language
// and may be a Japanese or Simplified Chinese face.
QString platformChineseFace()
{
    return QStringLiteral("Microsoft JhengHei");
}

QVector<FontSubstitute> platformFontSubstitutes()
{
    const QString chinese = platformChineseFace();
    const QString mingLiU = QStringLiteral("MingLiU");
    const QString pMingLiU = QStringLiteral("PMingLiU");
    return {
        {QString::fromUtf8("微軟正黑體"), {chinese, QStringLiteral("Microsoft JhengHei UI"), pMingLiU, mingLiU}},
        {QString::fromUtf8("標楷體"), {QStringLiteral("DFKai-SB"), mingLiU, pMingLiU, chinese}},
        {QStringLiteral("Arial Black"), {QStringLiteral("Arial"), chinese}},
        {QStringLiteral("Arial Narrow"), {QStringLiteral("Arial"), chinese}},
    };
}

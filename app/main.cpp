#include <QApplication>

#include "fonts.h"
#include "tovi.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    registerFontSubstitutes();
    ListenUi window;
    window.show();
    return app.exec();
}

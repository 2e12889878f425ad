#include <QApplication>

#include "fonts.h"
#include "soundplayer.h"
#include "tovi.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    registerFontSubstitutes();
    ListenUi window;
    window.show();
    AudioSession audio; // PortAudio starts in the background, after the window
    return app.exec();
}

#include <QApplication>
#include <csignal>

#include "fonts.h"
#include "soundplayer.h"
#include "tovi.h"

int main(int argc, char *argv[])
{
    // A file size limit makes an oversized write fail (EFBIG), so that a save
    // is undone and reported, instead of ending the program half-written.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    registerFontSubstitutes();
    ListenUi window;
    window.show();
    AudioSession audio; // PortAudio starts in the background, after the window
    return app.exec();
}

// Starts a window the way tovi's main() does (or a bare QMainWindow of the
// same size), prints "shown" at its first paint and exits at once.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>

#ifdef STARTUP_TOVI
#include "fonts.h"
#include "tovi.h"
#endif

namespace {
class FirstPaint : public QObject
{
protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            std::puts("shown");
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FirstPaint hook;
#ifdef STARTUP_TOVI
    registerFontSubstitutes();
    ListenUi window;
    window.centralWidget()->installEventFilter(&hook);
#else
    QMainWindow window;
    window.resize(1280, 902);
    auto *central = new QWidget(&window);
    window.setCentralWidget(central);
    central->installEventFilter(&hook);
#endif
    window.show();
    return app.exec();
}

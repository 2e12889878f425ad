// The reference for bench_startup: a bare main window of tovi's size with
// one label, started and shown as plainly as Qt allows. --raster-only: its
// widgets drawn without OpenGL, as tovi's are.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <cstring>

#include "startuptrace.h"

int main(int argc, char *argv[])
{
    StartupTrace trace;
    trace.mark("libraries loaded, main() entered");
    if (argc > 1 && std::strcmp(argv[1], "--raster-only") == 0)
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    trace.mark("QApplication");
    QMainWindow window;
    window.resize(1280, 902);
    window.setCentralWidget(new QLabel(QStringLiteral("Listening test"), &window));
    trace.mark("window built");
    window.show();
    trace.mark("shown, event loop next");
    return app.exec();
}

// Exits at the first paint of the main window. "bench-startup" runs the application's start-up
// (tool location, device list, main window); "bench-startup --tool PATH" the same with that tool;
// "bench-startup --bare" shows an empty 800x600 window.
#include "windows/font_warm_up.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstring>

namespace {
struct QuitOnPaint : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

int main(int argc, char** argv)
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "--bare") == 0;
    const char* tool = argc > 2 && std::strcmp(argv[1], "--tool") == 0 ? argv[2] : nullptr;
    // The application's own order: fonts are read while the application object is made.
    std::jthread fonts;
    if (!bare)
        fonts = windows::warm_up_fonts();
    QApplication application(argc, argv);
    if (fonts.joinable())
        fonts.join();
    QWidget* root = nullptr;
    if (bare) {
        root = new QWidget;
        root->resize(800, 600);
    } else if (tool) {
        root = windows::start_up(QString::fromLocal8Bit(tool));
    } else {
        root = windows::start_up();
    }
    QuitOnPaint quit;
    root->installEventFilter(&quit);
    root->show();
    const int status = QApplication::exec();
    delete root;
    return status;
}

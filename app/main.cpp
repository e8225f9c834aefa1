#include "korvex/core_dumps.h"
#include "windows/font_warm_up.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    // Before a PIN can be typed: no core file, and no other process of the user may read memory.
    korvex::forbid_core_dumps();
    std::jthread fonts = windows::warm_up_fonts();
    QApplication application(argc, argv);
    if (fonts.joinable())
        fonts.join();
    QApplication::setApplicationName(QStringLiteral("keymoss"));
    QApplication::setApplicationVersion(QStringLiteral(KEYMOSS_VERSION));
    QWidget* root = windows::start_up();
    root->setAttribute(Qt::WA_DeleteOnClose);
    root->show();
    return QApplication::exec();
}

#include "windows/font_warm_up.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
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

#include "app/main_window.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("keymoss"));
    QApplication::setApplicationVersion(QStringLiteral(KEYMOSS_VERSION));
    QWidget* root = app::start_up();
    root->setAttribute(Qt::WA_DeleteOnClose);
    root->show();
    return QApplication::exec();
}

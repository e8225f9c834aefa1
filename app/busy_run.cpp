#include "app/busy_run.h"

#include <QApplication>
#include <QGuiApplication>

namespace app {

namespace {
struct BusyCursor {
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
} // namespace

tool::RunResult run_tool(const QStringList& argv)
{
    BusyCursor busy;
    return tool::run_captured(argv);
}

} // namespace app

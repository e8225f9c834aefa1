// A bare 800x600 Qt Widgets window and nothing else; bench/run times it to its map and ends it.
// "bench-anchor --label" puts one line of text in it, which costs the fonts a window with text
// has to load before it can be laid out. "bench-anchor --label --list TOOL" also runs "TOOL -L"
// as soon as the application object exists and shows its output as a second label before the
// window is shown: the least a Qt program does to map with a device list.
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv)
{
    const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
    const char* tool = label && argc > 3 && std::strcmp(argv[2], "--list") == 0 ? argv[3] : nullptr;
    QApplication application(argc, argv);
    QProcess listing;
    if (tool)
        listing.start(QString::fromLocal8Bit(tool), {QStringLiteral("-L")});
    QWidget window;
    window.resize(800, 600);
    if (label) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Select Device:")));
        if (tool) {
            listing.waitForFinished();
            layout->addWidget(new QLabel(QString::fromUtf8(listing.readAllStandardOutput())));
        }
    }
    window.show();
    return QApplication::exec();
}

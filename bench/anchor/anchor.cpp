// A bare 800x600 Qt Widgets window and nothing else; bench/run times it to its map and ends it.
// "bench-anchor --label" puts one line of text in it, which costs the fonts a window with text
// has to load before it can be laid out.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv)
{
    const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
    QApplication application(argc, argv);
    QWidget window;
    window.resize(800, 600);
    if (label)
        (new QVBoxLayout(&window))->addWidget(new QLabel(QStringLiteral("Select Device:")));
    window.show();
    return QApplication::exec();
}

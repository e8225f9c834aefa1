// Build step: turns the desktop icon (a PNG of the largest layer's size) into the raw layers that
// the application loads as its window icon. Usage: keymoss-icon-layers ICON.png OUT.rgba
#include "windows/window_icon.h"

#include <QFile>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: keymoss-icon-layers ICON.png OUT.rgba\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    const int largest = windows::window_icon_sizes.back();
    if (source.isNull() || source.size() != QSize(largest, largest)) {
        std::fprintf(stderr, "keymoss-icon-layers: %s is not a %dx%d image\n", argv[1], largest, largest);
        return 1;
    }
    QByteArray layers;
    for (const int size : windows::window_icon_sizes) {
        const QImage layer = source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        for (int y = 0; y < size; ++y)
            layers.append(reinterpret_cast<const char*>(layer.constScanLine(y)), qsizetype(size) * 4);
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(layers) != layers.size() || !out.flush()) {
        std::fprintf(stderr, "keymoss-icon-layers: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

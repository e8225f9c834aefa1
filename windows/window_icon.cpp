#include "windows/window_icon.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QResource>

namespace windows {

QIcon window_icon()
{
    // Uncompressed in the resource, so this is the program's own memory, not a copy.
    const QByteArray bytes = QResource(QString::fromLatin1(window_icon_resource)).uncompressedData();
    QIcon icon;
    qsizetype offset = 0;
    for (const int size : window_icon_sizes) {
        const qsizetype length = qsizetype(size) * size * 4;
        if (bytes.size() - offset < length)
            return {};
        const auto* pixels = reinterpret_cast<const uchar*>(bytes.constData() + offset);
        // fromImage copies, so the image may point into the resource.
        icon.addPixmap(QPixmap::fromImage(QImage(pixels, size, size, size * 4, QImage::Format_RGBA8888_Premultiplied)));
        offset += length;
    }
    return icon;
}

} // namespace windows

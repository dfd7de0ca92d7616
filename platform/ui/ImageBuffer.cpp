#include "platform/ui/ImageBuffer.h"

QImage ImageBuffer::image(QSize pixels)
{
    if (pixels.isEmpty())
        return QImage();
    const QSize held = m_buffer.size();
    const bool fits = !m_buffer.isNull() && m_buffer.isDetached() && held.width() >= pixels.width()
                      && held.height() >= pixels.height()
                      && 2 * qint64(pixels.width()) * pixels.height() > qint64(held.width()) * held.height();
    if (!fits) {
        // The first size to measure (most drawings never change size, and a
        // wider row spreads the first drawing over more fresh pages); room
        // to grow once the size has changed.
        const QSize room = m_buffer.isNull() ? QSize(0, 0) : QSize(pixels.width() / 8 + 16, pixels.height() / 8 + 16);
        m_buffer = QImage();  // before the new one: the old pages may serve it
        m_buffer = QImage(pixels + room, QImage::Format_ARGB32_Premultiplied);
        ++m_generation;
        if (m_buffer.isNull())
            return QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    // The image holds a copy of the buffer (not its pixels), so the buffer
    // counts as in use until the image and every copy of it are gone.
    auto* hold = new QImage(m_buffer);
    return QImage(
        const_cast<uchar*>(hold->constBits()), pixels.width(), pixels.height(), hold->bytesPerLine(),
        QImage::Format_ARGB32_Premultiplied, [](void* info) { delete static_cast<QImage*>(info); }, hold);
}

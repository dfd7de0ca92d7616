#pragma once
// Pixels kept across small size changes. A window resized a few pixels at a
// time would otherwise make a new image at each size, and on this kind of
// machine the fresh pages cost more than the drawing into them.

#include <QImage>
#include <QSize>

class ImageBuffer {
public:
    // An image of `pixels` (premultiplied ARGB) whose rows lie in the kept
    // buffer: the buffer is reused while no earlier image of it is alive,
    // it holds the size and the size is more than half its area; otherwise
    // a new one is made, to measure the first time and with some room to
    // grow after that. What the image holds is
    // left as it was: the caller clears what it draws.
    QImage image(QSize pixels);
    // Gives the pixels up (images handed out keep theirs).
    void release() { m_buffer = QImage(); }
    QSize capacity() const { return m_buffer.size(); }
    // Counts the buffers made: an image of the size the last one had, of
    // the same generation, lies on the same pixels.
    quint64 generation() const { return m_generation; }

private:
    QImage m_buffer;
    quint64 m_generation = 0;
};

/*
 * Finds the content class for a URL, parses the file once, then answers range requests by copying
 * from a buffer that is refilled whenever the wanted frame lies outside it. The buffer's range
 * records which file frames it holds, so small sequential reads can share one call into the
 * content. That range carries over between getAudio calls and is emptied when a refill fails.
 */
#include "project/files/QBLAudioFileReader.h"

#include "project/core/QBLBufferList.h"

#include <cmath>

std::shared_ptr<QBLAudioFileReader> QBLAudioFileReader::withURL(const QUrl& url, QBLErrorRef* error)
{
    const QString className = QBLAudioFileContent::fileContentClassAtURL(url, error);
    if (className.isNull())
        return nullptr;
    auto content = QBLAudioFileContent::fileContentWithClass(className);
    if (!content)
        return nullptr;
    content->setURL(url);
    if (error)
        *error = nullptr;
    if (!content->parse(error))
        return nullptr;
    std::shared_ptr<QBLAudioFileReader> reader(new QBLAudioFileReader);
    reader->m_fileContent = std::move(content);
    return reader;
}

bool QBLAudioFileReader::getAudio(QBLAudioBufferList& list, int64_t frame, QBLErrorRef* error)
{
    const uint64_t N = list.frames();
    list.clear();
    const uint64_t F = frames();
    // Negating as -(frame + 1) + 1 keeps the lowest int64_t from overflowing.
    if (N == 0 || (frame >= 0 && uint64_t(frame) >= F) || (frame < 0 && uint64_t(-(frame + 1)) + 1 >= N))
        return true;
    // Here d is the file frame, e the place in the list and n the count: frame -3 with 10 wanted
    // of 100 gives 0, 3 and 7.
    uint64_t d = frame > 0 ? uint64_t(frame) : 0;
    uint64_t e = frame < 0 ? uint64_t(-(frame + 1)) + 1 : 0;
    uint64_t n = std::min(N - e, F - d);
    if (!m_readBuffer) {
        const uint64_t channels = std::max<uint64_t>(numberOfChannels(), 1);
        const double rate = sampleRate();
        uint64_t capacity = rate >= 1 && rate < 1e12 ? uint64_t(rate) : 1;
        capacity = std::clamp<uint64_t>(capacity, 1, std::max<uint64_t>(1, maximumCacheSamples / channels));
        m_readBuffer = QBLAudioBufferList::withChannels(numberOfChannels(), capacity, error);
        if (!m_readBuffer)
            return false;
        m_readBuffer->setRange({0, 0});
    }
    while (n > 0) {
        _NSLongRange held = m_readBuffer->range();
        if (d < held.location || d - held.location >= held.length) {
            // Asks for a full buffer again, since a short read near the file's end may have
            // lowered the frame count.
            m_readBuffer->setFrames(m_readBuffer->frameCapacity());
            if (!m_fileContent->getAudio(*m_readBuffer, d, error)) {
                m_readBuffer->setRange({0, 0});
                return false;
            }
            held = {d, m_readBuffer->frames()};
            m_readBuffer->setRange(held);
            if (held.length == 0)
                return true;  // the file ended early; the rest stays silent
        }
        const uint64_t m = std::min(n, held.length - (d - held.location));
        if (!list.copyFrames({d - held.location, m}, *m_readBuffer, e, error))
            return false;
        d += m;
        e += m;
        n -= m;
    }
    return true;
}

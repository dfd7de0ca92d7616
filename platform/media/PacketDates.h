#pragma once
// Shared by the two packet indexes (the reader's and the packet source's).

#include "platform/media/FFmpeg.h"

#include <QList>

// Some demuxers (CAF) give packets no duration: an undated packet takes it
// from the next packet's time stamp, the last from the stream's end; then
// every packet's first frame is counted again. Gives the total frames, or -1
// when a packet stays undated.
template <class Packet, class Stamp>
qint64 datePackets(QList<Packet>& packets, const QList<Stamp>& timestamps, const AVStream* stream, AVRational frameBase)
{
    const qint64 end = stream->duration > 0 ? (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0) + stream->duration
                                            : AV_NOPTS_VALUE;
    qint64 frame = 0;
    for (qsizetype i = 0; i < packets.size(); ++i) {
        Packet& info = packets[i];
        if (info.frames <= 0) {
            const qint64 from = timestamps[i];
            const qint64 to = i + 1 < packets.size() ? qint64(timestamps[i + 1]) : end;
            if (from != AV_NOPTS_VALUE && to != AV_NOPTS_VALUE && to > from)
                info.frames = av_rescale_q(to - from, stream->time_base, frameBase);
        }
        if (info.frames <= 0)
            return -1;
        info.firstFrame = frame;
        frame += info.frames;
    }
    return frame;
}

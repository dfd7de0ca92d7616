/*
 * Turns the scan's findings into QDataStream bytes and back, and builds and sends the raw bytes
 * that go over a descriptor. Each write and its read must name the same fields in the same order,
 * since the stream carries no tags. The readers distrust their input: a count is weighed against
 * the bytes left before room is made for it, and port indices against the plug-in's port count,
 * which is therefore read first. A read that returns false may leave its target partly filled, so
 * the caller must drop it.
 */
#include "platform/audiounits/Lv2Description.h"

#include <QIODevice>

#include <unistd.h>

#include <cerrno>

#include <algorithm>

namespace lv2description {

// A plug-in without audio inputs never fits, not even with zero outputs; 2 in and 2 out fit, 2 in
// and 4 out do not.
bool fitsLayers(size_t ins, size_t outs)
{
    return (ins > 0 && ins == outs) || (ins == 1 && outs == 2) || (ins == 2 && outs == 1);
}

namespace {

QList<quint32> indexList(const std::vector<uint32_t>& ports)
{
    return QList<quint32>(ports.begin(), ports.end());
}

// A port list: its count, then each index, every one a port of the plug-in.
bool readPorts(QDataStream& in, uint32_t portCount, std::vector<uint32_t>& ports)
{
    quint32 count = 0;
    in >> count;
    // Checked before the resize, so a damaged count cannot ask for more entries than the plug-in
    // has ports.
    if (in.status() != QDataStream::Ok || count > portCount || !canFollow(in, count, sizeof(quint32)))
        return false;
    ports.resize(count);
    for (quint32& index : ports) {
        in >> index;
        // A read past the end yields index 0, which passes here; the status check after the loop
        // catches it.
        if (index >= portCount)
            return false;
    }
    return in.status() == QDataStream::Ok;
}

template <class List>
bool readList(QDataStream& in, List& list)
{
    quint32 count = 0;
    in >> count;
    // Each item is at least its length's four bytes.
    if (in.status() != QDataStream::Ok || !canFollow(in, count, sizeof(quint32)))
        return false;
    list.clear();
    list.reserve(qsizetype(count));
    // The status ends the loop early where canFollow could not judge the count, as on a pipe.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        typename List::value_type item;
        in >> item;
        list.append(std::move(item));
    }
    return in.status() == QDataStream::Ok;
}

}  // namespace

bool canFollow(QDataStream& in, quint64 count, quint64 size)
{
    const QIODevice* device = in.device();
    // A device that cannot say (a pipe) is read until it fails.
    if (!device || device->isSequential())
        return true;
    // Dividing the bytes left, rather than multiplying count by size, cannot overflow: with 50
    // bytes left and a size of 20, a count of 2 passes and 3 fails.
    return count <= quint64(std::max<qint64>(0, device->bytesAvailable())) / std::max<quint64>(size, 1);
}

bool read(QDataStream& in, QList<QByteArray>& list)
{
    return readList(in, list);
}

bool read(QDataStream& in, QStringList& list)
{
    return readList(in, list);
}

void write(QDataStream& out, const PluginInfo& info)
{
    // The int ports and size_t counts are cast to fixed widths, so that they match the types the
    // reader extracts.
    out << info.uri << info.bundle << info.name << info.portCount << qint32(info.latencyPort)
        << qint32(info.freeWheelPort) << info.hasState << indexList(info.audioIn) << indexList(info.audioOut)
        << indexList(info.outputControls) << indexList(info.sideChainIn) << indexList(info.eventIn)
        << indexList(info.eventOut) << quint32(info.controls.size());
    for (const ControlPort& port : info.controls) {
        out << port.index << port.symbol << port.name << port.minimum << port.maximum << port.defaultValue << port.unit
            << port.flags << port.sampleRate << quint32(port.valueNames.size());
        for (const auto& named : port.valueNames)
            out << named.value << named.name;
    }
    out << quint32(info.presets.size());
    for (const auto& preset : info.presets)
        out << preset.name << preset.values;
    out << info.files;
}

bool read(QDataStream& in, PluginInfo& info)
{
    qint32 latency = -1;
    qint32 freeWheel = -1;
    in >> info.uri >> info.bundle >> info.name >> info.portCount >> latency >> freeWheel >> info.hasState;
    if (in.status() != QDataStream::Ok || info.uri.isEmpty() || info.bundle.isEmpty() || info.portCount > kMaxPorts)
        return false;
    const uint32_t ports = info.portCount;
    // -1 stands for no such port: with 4 ports, -1 to 3 pass, while -2 and 4 fail.
    const auto inRange = [ports](qint32 index) { return index >= -1 && (index < 0 || uint32_t(index) < ports); };
    if (!inRange(latency) || !inRange(freeWheel))
        return false;
    info.latencyPort = latency;
    info.freeWheelPort = freeWheel;
    if (!readPorts(in, ports, info.audioIn) || !readPorts(in, ports, info.audioOut)
        || !readPorts(in, ports, info.outputControls) || !readPorts(in, ports, info.sideChainIn)
        || !readPorts(in, ports, info.eventIn) || !readPorts(in, ports, info.eventOut)
        || !fitsLayers(info.audioIn.size(), info.audioOut.size()))
        return false;
    quint32 controls = 0;
    in >> controls;
    // A control is at least its index and four numbers.
    if (in.status() != QDataStream::Ok || controls > ports || !canFollow(in, controls, 5 * sizeof(quint32)))
        return false;
    info.controls.clear();
    info.controls.reserve(controls);
    for (quint32 i = 0; i < controls; ++i) {
        ControlPort port;
        quint32 names = 0;
        in >> port.index >> port.symbol >> port.name >> port.minimum >> port.maximum >> port.defaultValue >> port.unit
            >> port.flags >> port.sampleRate >> names;
        // Checked for each control, as port.index is only meaningful after a good read and the
        // names count must be bounded before its loop.
        if (in.status() != QDataStream::Ok || port.index >= ports || !canFollow(in, names, sizeof(float)))
            return false;
        for (quint32 n = 0; n < names && in.status() == QDataStream::Ok; ++n) {
            AudioUnitParameterNamedValue named;
            in >> named.value >> named.name;
            port.valueNames.push_back(named);
        }
        info.controls.push_back(std::move(port));
    }
    quint32 presets = 0;
    in >> presets;
    // A preset takes at least two four-byte counts, its name's length and its values' number.
    if (in.status() != QDataStream::Ok || !canFollow(in, presets, 2 * sizeof(quint32)))
        return false;
    for (quint32 i = 0; i < presets && in.status() == QDataStream::Ok; ++i) {
        AudioUnitInstance::FactoryPreset preset;
        in >> preset.name >> preset.values;
        // The values are keyed by port index, so a key past the last port refuses the whole
        // description.
        if (std::any_of(preset.values.keyBegin(), preset.values.keyEnd(), [ports](uint32_t p) { return p >= ports; }))
            return false;
        info.presets.push_back(preset);
    }
    return in.status() == QDataStream::Ok && read(in, info.files);
}

void write(QDataStream& out, const Skipped& skipped)
{
    out << skipped.uri << skipped.name << skipped.reason << quint8(skipped.retry) << skipped.files;
}

bool read(QDataStream& in, Skipped& skipped)
{
    quint8 retry = 0;
    in >> skipped.uri >> skipped.name >> skipped.reason >> retry;
    // Checked before the cast, so that skipped.retry only ever holds a named enumerator: 2 is
    // taken, 3 refused.
    if (retry > quint8(Retry::NextStart))
        return false;
    skipped.retry = Retry(retry);
    return in.status() == QDataStream::Ok && read(in, skipped.files);
}

QByteArray bundleList(const QList<QPair<QByteArray, BundleUse>>& bundles)
{
    QByteArray list;
    for (const auto& [path, use] : bundles) {
        // The use is one character directly before the path, and the zero byte ends the entry, so
        // a path must not contain one.
        list += char(use);
        list += path;
        list += '\0';
    }
    return list;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of nothing counts as a failure too, or the loop could spin without progress.
        if (n <= 0)
            return false;
        // A pipe may take only part of the bytes; the next turn goes on from the first one not yet
        // written.
        at += n;
        left -= n;
    }
    return true;
}

}  // namespace lv2description

#include "platform/audiounits/Lv2Description.h"

#include <algorithm>

namespace lv2description {

bool fitsLayers(size_t ins, size_t outs)
{
    return (ins > 0 && ins == outs) || (ins == 1 && outs == 2) || (ins == 2 && outs == 1);
}

void write(QDataStream& out, const PluginInfo& info)
{
    out << info.uri << info.bundle << info.name << info.portCount << qint32(info.latencyPort)
        << qint32(info.freeWheelPort) << info.hasState << QList<quint32>(info.audioIn.begin(), info.audioIn.end())
        << QList<quint32>(info.audioOut.begin(), info.audioOut.end())
        << QList<quint32>(info.outputControls.begin(), info.outputControls.end())
        << QList<quint32>(info.sideChainIn.begin(), info.sideChainIn.end())
        << QList<quint32>(info.eventIn.begin(), info.eventIn.end())
        << QList<quint32>(info.eventOut.begin(), info.eventOut.end()) << quint32(info.controls.size());
    for (const ControlPort& port : info.controls) {
        out << port.index << port.symbol << port.name << port.minimum << port.maximum << port.defaultValue << port.unit
            << port.flags << port.sampleRate << quint32(port.valueNames.size());
        for (const auto& named : port.valueNames)
            out << named.value << named.name;
    }
    out << quint32(info.presets.size());
    for (const auto& preset : info.presets)
        out << preset.name << preset.values;
}

bool read(QDataStream& in, PluginInfo& info)
{
    qint32 latency = -1;
    qint32 freeWheel = -1;
    QList<quint32> audioIn, audioOut, outputControls, sideChainIn, eventIn, eventOut;
    quint32 controls = 0;
    in >> info.uri >> info.bundle >> info.name >> info.portCount >> latency >> freeWheel >> info.hasState >> audioIn
        >> audioOut >> outputControls >> sideChainIn >> eventIn >> eventOut >> controls;
    if (in.status() != QDataStream::Ok || controls > info.portCount)
        return false;
    info.latencyPort = latency;
    info.freeWheelPort = freeWheel;
    info.audioIn.assign(audioIn.begin(), audioIn.end());
    info.audioOut.assign(audioOut.begin(), audioOut.end());
    info.outputControls.assign(outputControls.begin(), outputControls.end());
    info.sideChainIn.assign(sideChainIn.begin(), sideChainIn.end());
    info.eventIn.assign(eventIn.begin(), eventIn.end());
    info.eventOut.assign(eventOut.begin(), eventOut.end());
    for (quint32 i = 0; i < controls && in.status() == QDataStream::Ok; ++i) {
        ControlPort port;
        quint32 names = 0;
        in >> port.index >> port.symbol >> port.name >> port.minimum >> port.maximum >> port.defaultValue >> port.unit
            >> port.flags >> port.sampleRate >> names;
        for (quint32 n = 0; n < names && in.status() == QDataStream::Ok; ++n) {
            AudioUnitParameterNamedValue named;
            in >> named.value >> named.name;
            port.valueNames.push_back(named);
        }
        info.controls.push_back(std::move(port));
    }
    quint32 presets = 0;
    in >> presets;
    for (quint32 i = 0; i < presets && in.status() == QDataStream::Ok; ++i) {
        AudioUnitInstance::FactoryPreset preset;
        in >> preset.name >> preset.values;
        info.presets.push_back(preset);
    }
    // Every port a listing names must be one the plug-in has.
    const auto inRange = [&info](uint32_t index) { return index < info.portCount; };
    const auto allInRange = [&inRange](const std::vector<uint32_t>& ports) {
        return std::all_of(ports.begin(), ports.end(), inRange);
    };
    return in.status() == QDataStream::Ok && !info.uri.isEmpty() && !info.bundle.isEmpty()
        && allInRange(info.audioIn) && allInRange(info.audioOut) && allInRange(info.sideChainIn)
        && allInRange(info.eventIn) && allInRange(info.eventOut) && fitsLayers(info.audioIn.size(), info.audioOut.size())
        && std::all_of(info.controls.begin(), info.controls.end(),
                       [&](const ControlPort& port) { return inRange(port.index); })
        && (info.latencyPort < 0 || inRange(uint32_t(info.latencyPort)))
        && (info.freeWheelPort < 0 || inRange(uint32_t(info.freeWheelPort)));
}

void write(QDataStream& out, const Skipped& skipped)
{
    out << skipped.uri << skipped.name << skipped.reason;
}

bool read(QDataStream& in, Skipped& skipped)
{
    in >> skipped.uri >> skipped.name >> skipped.reason;
    return in.status() == QDataStream::Ok;
}

}  // namespace lv2description

#pragma once
// Private to the LV2 host: what the scan learns of a plug-in, shared by the
// scan helper (sonavel-lv2-scan, which describes plug-ins) and the program
// (which lists, caches and runs them), and the messages the helper sends.

#include "platform/audiounits/AudioUnitInstance.h"

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace lv2description {

// Range and default as the description gives them: for a port marked
// lv2:sampleRate, fractions of the rate (its value, and the parameter, are
// in Hz).
struct ControlPort {
    uint32_t index;
    QByteArray symbol;
    QString name;
    float minimum;
    float maximum;
    float defaultValue;
    uint32_t unit;
    uint32_t flags = 0;  // integer, logarithmic, named values
    AudioUnitParameterValueNames valueNames;
    bool sampleRate = false;
};

// What the scan learns of a plug-in: all a listing and a unit need until it
// is instantiated, kept in the cache between starts.
struct PluginInfo {
    QByteArray uri;
    QByteArray bundle;  // its bundle's URI: all the program loads to run it
    QString name;  // "Maker: Name"
    std::vector<uint32_t> audioIn;
    std::vector<uint32_t> audioOut;
    std::vector<uint32_t> sideChainIn;  // audio inputs fed silence
    std::vector<uint32_t> eventIn;  // atom sequences: each run gets an empty one
    std::vector<uint32_t> eventOut;  // atom sequences, given room each run
    std::vector<ControlPort> controls;  // inputs: the parameters
    std::vector<uint32_t> outputControls;
    int latencyPort = -1;
    int freeWheelPort = -1;
    uint32_t portCount = 0;
    bool hasState = false;
    QList<AudioUnitInstance::FactoryPreset> presets;
    // Files outside its bundle's folder that its description names (its
    // library, data files), by path: their changes are its bundle's.
    QStringList files;
    // The program's, never sent nor encoded with the rest: the bundle's
    // folder, the key of its files as the scan checked them, and the files
    // outside the folder the key covers.
    QString bundlePath;
    QByteArray bundleKey;
    QStringList bundleFiles;
};

// When a refusal is read again: never until the bundle changes (what the
// bundle's own code or data does every time), once the libraries the
// system offers change (a library that does not load: the library it needs
// may have been installed since), or at the next start (a failure that may
// pass: a time-out, a signal from outside, a bundle the scan did not reach).
enum class Retry : quint8 { UntilChanged = 0, LibrariesChange = 1, NextStart = 2 };

// A plug-in the scan refused: its name as it would be listed, and why. A
// bundle refused before its plug-ins were known is named by its folder.
struct Skipped {
    QByteArray uri;
    QString name;
    QString reason;
    Retry retry = Retry::UntilChanged;
    QStringList files = {};  // as a PluginInfo's: outside its bundle's folder, named by its description
    QString line() const { return QStringLiteral("LV2: skipping %1 (%2)").arg(QString::fromUtf8(uri), reason); }
};

// Whether the plug-in's main audio ports fit a layer: equal counts (run
// once per group of channels of that width), or one to two and two to one
// (mixed or copied to the layer's one or two channels).
bool fitsLayers(size_t ins, size_t outs);

// The most ports a description may give a plug-in: a count past it is a
// damaged one (the unit keeps a value for every port).
constexpr uint32_t kMaxPorts = 1u << 16;

void write(QDataStream& out, const PluginInfo& info);
// False when the bytes do not read, a count is more than the bytes that
// follow could hold, or a port named is not one the plug-in has.
bool read(QDataStream& in, PluginInfo& info);
void write(QDataStream& out, const Skipped& skipped);
bool read(QDataStream& in, Skipped& skipped);
// A list of byte strings (URIs, paths) or texts; false as read above.
bool read(QDataStream& in, QList<QByteArray>& list);
bool read(QDataStream& in, QStringList& list);
// Whether `count` items of at least `size` bytes each can follow in the
// stream: a damaged count is caught before anything is made for it.
bool canFollow(QDataStream& in, quint64 count, quint64 size);

// The helper's messages, each a kind, a length and that many bytes (a
// QDataStream of the fields named), on the descriptor the program gives it.
// Every bundle is announced before the helper touches it, so that the
// program knows which one was under way when the helper died or stalled;
// the bundle's results count only once it is done. The program takes them
// only in the order of a run (see Lv2Units.cpp): whatever else it reads was
// written by a bundle's code, and refuses that bundle.
enum class Message : uint32_t {
    Loading = 1,  // bundle path: its manifests are read (a dynamic manifest runs here)
    Checking,  // bundle path, its plug-ins' URIs: their data is read, their
               // libraries loaded and the plug-ins described
    Plugin,  // a PluginInfo of the bundle under way
    Skipped,  // a Skipped of the bundle under way
    Extension,  // bundle URI: it defines LV2 extensions (loaded before any plug-in)
    Done,  // bundle path: its results are complete
    Finished,  // every bundle is done
    Named,  // the names of the bundle under way's plug-ins, in its URIs' order
    Loaded,  // every bundle is loaded: none is under way
    Hello,  // kProtocolVersion: the first message of every run
    Holds,  // the URIs of the plug-ins the manifest of the bundle loading declares,
            // sent before its files are read
};

// The messages' version: a helper of another build that speaks another is
// refused whole, never read as bundles' findings.
constexpr quint32 kProtocolVersion = 2;

// The file descriptor the helper writes its messages to.
constexpr int kMessageDescriptor = 3;
// The helper's exit status when its pipe was closed under it (by a
// plug-in): nothing more can be told.
constexpr int kPipeClosedStatus = 3;
// The longest message the program takes: longer is a damaged one.
constexpr uint32_t kMaxMessage = 64u << 20;

// What the helper does with a bundle: checks it, or loads it for what its
// data adds to the others (an extension bundle, a bundle done before), never
// running its code again (one with a dynamic manifest is left out).
enum class BundleUse : char { Check = 'c', Data = 'd' };

// The helper reads the bundles from its standard input: for each, its use,
// its path, and a zero byte.
QByteArray bundleList(const QList<QPair<QByteArray, BundleUse>>& bundles);

// Writes all of `bytes`, through interruptions; false (errno says why) when
// a write fails.
bool writeAll(int fd, const QByteArray& bytes);

}  // namespace lv2description

// LV2 plug-ins as effect units, through lilv. The first search of the
// component list scans LV2_PATH (lilv's default path when unset) and lists
// every plug-in with equal audio input and output counts and only control
// ports besides them; the rest are refused with their reasons. A plug-in is
// listed as 'aufx' with a fixed maker code and the 32-bit FNV-1a hash of its
// URI as subtype (a second URI with the same hash is refused). The port
// index is the parameter ID; the latency port gives the latency; the
// free-wheeling port follows offline rendering. Presets (pset) are the
// factory presets; the class info adds "ports" (values by symbol) and, for
// plug-ins with state, "state" (lilv's text of it).
//
// The scan runs in a helper process (sonavel-lv2-scan, beside this
// library), because reading a bundle runs its code: a dynamic manifest, a
// library's constructors, its lv2_descriptor. The helper describes each
// plug-in and checks that its library loads and names it; a bundle that
// crashes or stalls the helper is refused whole, with the signal or the
// time limit as its reason, and the helper starts again for the bundles
// left. Every refused plug-in goes to the component list's refused ones,
// where the effect library shows it greyed.
//
// The scan's listing is cached ("lv2-plugins" in the cache folder) bundle
// by bundle, each with the key of its files, the refused included: while
// they stay, a start lists the cache without the helper or lilv. When they
// change, the program (scanning in the background) lists the old cache at
// once and the new scan when it is done. A refusal that may pass (a
// time-out, a signal from outside, a library that does not load) is tried
// again at the next start, that bundle alone. The program itself never
// reads a bundle it does not run, nor one the helper did not check as it
// is: to instantiate a plug-in it compares its bundle's key (a changed
// bundle is checked in the helper first), then loads the LV2 core and
// extension bundles and that plug-in's own bundle (in a world of its own
// where it declares a plug-in URI another loaded bundle declares too).
//
// The host in files by concern (their shared names in Lv2Internal.h):
// Lv2Unit.cpp the unit and its world, Lv2ScanCache.cpp the cache and the
// bundles' keys, Lv2ScanRun.cpp the helper's runs, Lv2Scan.cpp the scan's
// policy; this file the public face.

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/Lv2Internal.h"
#include "platform/audiounits/Lv2Units.h"

#include <QDataStream>
#include <QIODevice>

Q_LOGGING_CATEGORY(lv2host::lv2Log, "sonavel.lv2", QtInfoMsg)

uint32_t lv2host::uriHash(const QByteArray& uri)
{
    uint32_t hash = 2166136261u;
    for (char c : uri) {
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    return hash;
}

namespace {
const bool registered = [] {
    AudioComponentRegistry::shared().addProvider(lv2host::scan);
    return true;
}();
}  // namespace

using namespace lv2host;

uint32_t Lv2Units::subtypeForURI(const QByteArray& uri)
{
    return uriHash(uri);
}

bool Lv2Units::scanWithoutCache(const QStringList& folders, ScanCounts& counts)
{
    const Bundles bundles = installedBundles(folders, std::nullopt);
    QStringList answered;
    for (qsizetype i = 0; i < bundles.paths.size(); ++i)
        if (!bundles.keys[i].isEmpty())
            answered.append(bundles.paths[i]);
    ScanResult result;
    std::map<QString, PassingFailure> passing;
    if (!scanInHelper(answered, {}, bundleSecondsLimit(), scanSecondsLimit(),
                      result.bundles, passing))
        return false;
    const Listing listing = listingOf(result);
    counts = {int(listing.plugins.size()), int(listing.skipped.size())};
    return true;
}

int Lv2Units::fuzzing::readCache(const QByteArray& bytes, QByteArray* written)
{
    QDataStream in(bytes);
    const std::optional<ScanResult> result = readScan(in);
    if (!result)
        return -1;
    // What a start does with a cache that reads: list it, make its units
    // (which lay out their ports from it), and write it.
    const Listing listing = listingOf(*result);
    for (const auto& info : listing.plugins)
        makeUnit({{kAudioUnitType_Effect, uriHash(info->uri), Lv2Units::kManufacturer, 0, 0}, info->name, 1}, info);
    if (written) {
        written->clear();
        QDataStream out(written, QIODevice::WriteOnly);
        writeScan(out, *result);
    }
    return int(listing.plugins.size() + size_t(listing.skipped.size()));
}


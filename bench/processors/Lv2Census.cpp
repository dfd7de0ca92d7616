// The host over every installed LV2 plug-in, against lv2apply: how many are
// listed, how many of the mono and stereo effects run, how many of those
// render bit-identically to lv2apply (one frame a block, as lv2apply runs),
// and how many are refused with a reason. Not a test: it reads whatever the
// system has installed. Run by hand:
//   build/bench/processors/lv2_census [--frames N] [--details FILE] [URI...]
// Each plug-in's line goes to FILE (tab-separated) when asked.

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/Lv2Units.h"
#include "tests/platform/audiounits/AudioUnitTestSupport.h"

#include <lilv/lilv.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

QHash<QByteArray, QString> g_skipped;  // by URI: the scan's reason
// All other messages. It is emptied before each plug-in is opened, so a failure's line carries the
// messages of that plug-in alone.
QStringList g_warnings;

// Qt takes a plain function here, with no context to pass along, which is why the results go to
// globals. It replaces the default handler, so no message reaches the console.
void handler(QtMsgType, const QMessageLogContext&, const QString& text)
{
    // "LV2: skipping urn:a (needs b (c))" files "needs b (c)" under urn:a: the match runs to the
    // last bracket, so a reason may hold brackets itself. The wording must match the scan's
    // message, or the plug-in counts as refused without a reason.
    static const QRegularExpression skip(QStringLiteral("^LV2: skipping (\\S+) \\((.*)\\)$"));
    const auto m = skip.match(text);
    if (m.hasMatch())
        g_skipped.insert(m.captured(1).toUtf8(), m.captured(2));
    else
        g_warnings.append(text);
}

// Writes 32-bit float samples at 48000 Hz. The numbers go out in the machine's own byte order, so
// this needs a little-endian host. There must be at least one channel, and all must be as long as
// the first.
void writeWave(const QString& path, const std::vector<std::vector<float>>& signal)
{
    const uint32_t channels = uint32_t(signal.size());
    const uint32_t frames = uint32_t(signal[0].size());
    const uint32_t bytes = frames * channels * 4;
    QByteArray out;
    auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    out.append("RIFF");
    // Everything after this field: "WAVE" 4, the format chunk 8 + 18, the fact chunk 8 + 4, the
    // data header 8, then the samples. Two channels of 6000 frames are 48000 bytes, which gives
    // 48050 here.
    u32(4 + 26 + 12 + 8 + bytes);
    out.append("WAVEfmt ");
    // 18 bytes rather than 16, because a format other than plain PCM ends with the size of its
    // extension, the 0 written last.
    u32(18);
    // Format 3 is IEEE float.
    u16(3);
    u16(uint16_t(channels));
    u32(48000);
    u32(48000 * channels * 4);
    u16(uint16_t(channels * 4));
    u16(32);
    u16(0);
    out.append("fact");
    u32(4);
    // The fact chunk holds frames per channel, not the total number of samples.
    u32(frames);
    out.append("data");
    u32(bytes);
    // Samples are interleaved: one of each channel, then the next frame.
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            out.append(reinterpret_cast<const char*>(&signal[c][i]), 4);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(out);
}

// Returns one vector for each channel. A file that can't be opened, has no data chunk or holds
// another format gives an empty result, which main takes as no reference.
std::vector<std::vector<float>> readWave(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    uint16_t channels = 0;
    uint16_t format = 0;
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE". Each has a header of 8 bytes,
    // and the loop ends when less than a header is left.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        if (bytes.mid(at, 4) == "fmt ") {
            // The format chunk has to come before the data: until it is read, channels is 0 and a
            // data chunk is passed over.
            std::memcpy(&format, bytes.constData() + at + 8, 2);
            std::memcpy(&channels, bytes.constData() + at + 10, 2);
        } else if (bytes.mid(at, 4) == "data" && channels > 0 && (format == 3 || format == 0xFFFE)) {
            // Goes by the bytes really there when the header claims more, and drops an incomplete
            // last frame: 1000 bytes of two channels are 125 frames.
            const size_t frames = std::min<size_t>(size, size_t(bytes.size() - at - 8)) / 4 / channels;
            std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channels; ++c)
                    std::memcpy(&out[c][i], bytes.constData() + at + 8 + (i * channels + c) * 4, 4);
            return out;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// The sums that hold: installed is listed plus both kinds of refusal, and effectsListed is run
// plus failedToRun. Identical and differ count just the plug-ins that rendered on both sides, so
// together they may be fewer than referenceRan.
struct Counts {
    int installed = 0;
    int listed = 0;
    int refusedWithReason = 0;
    int refusedSilently = 0;
    int effects = 0;  // 1 or 2 audio inputs and outputs
    int effectsListed = 0;
    int run = 0;
    int failedToRun = 0;
    int referenceRan = 0;
    int identical = 0;
    int differ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    uint32_t frames = 6000;
    QString details;
    QList<QByteArray> only;
    const QStringList args = app.arguments();
    // Whatever isn't an option followed by its value is taken as a URI. With no URI, every plug-in
    // is looked at.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--frames" && i + 1 < args.size())
            frames = args[++i].toUInt();
        else if (args[i] == "--details" && i + 1 < args.size())
            details = args[++i];
        else
            only.append(args[i].toUtf8());
    }
    // A scan of its own, with every skipped plug-in's line.
    QTemporaryDir dir;
    // A new, empty cache folder keeps an earlier scan's results from being used, which would leave
    // out the skip messages. It has to be set before the registry is first touched.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath("cache")));
    QLoggingCategory::setFilterRules(QStringLiteral("sonavel.lv2.debug=true"));
    // Installed before the scan, since the reasons for skipping are logged while it runs.
    qInstallMessageHandler(handler);
    // Called for the scan it sets off; the count itself isn't used.
    AudioComponentRegistry::shared().count();

    // A list of the installed plug-ins read apart from the registry, so that the registry can be
    // measured against it.
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri(world, LV2_CORE__OutputPort);
    LilvNode* sampleRate = lilv_new_uri(world, LV2_CORE__sampleRate);

    QFile detailFile(details);
    QTextStream detail(&detailFile);
    // Without --details the file stays closed, and each write to the stream below is guarded by
    // the same test.
    if (!details.isEmpty())
        detailFile.open(QIODevice::WriteOnly | QIODevice::Truncate);

    Counts n;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, it, plugins) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, it);
        const QByteArray uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        // Comes before any counting, so with URIs given the totals cover those plug-ins alone.
        if (!only.isEmpty() && !only.contains(uri))
            continue;
        ++n.installed;
        uint32_t ins = 0;
        uint32_t outs = 0;
        // lv2apply sets ports whose range is a fraction of the rate to the
        // bare fraction; both sides get the default in Hz.
        QStringList rateControls;
        for (uint32_t p = 0; p < lilv_plugin_get_num_ports(plugin); ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            if (lilv_port_has_property(plugin, port, sampleRate) && lilv_port_is_a(plugin, port, input)) {
                LilvNode* def = nullptr;
                lilv_port_get_range(plugin, port, &def, nullptr, nullptr);
                // A default of 0.25 is passed on as 12000. Nine significant digits are enough to
                // bring back the same 32-bit float.
                if (def)
                    rateControls << "-c" << QString::fromUtf8(lilv_node_as_string(lilv_port_get_symbol(plugin, port)))
                                 << QString::number(double(lilv_node_as_float(def) * 48000.0f), 'g', 9);
                // The range call hands over a node that the caller must free; a port without a
                // default leaves it null, which is allowed here.
                lilv_node_free(def);
            }
            if (lilv_port_is_a(plugin, port, audio)) {
                if (lilv_port_is_a(plugin, port, input))
                    ++ins;
                else if (lilv_port_is_a(plugin, port, output))
                    ++outs;
            }
        }
        // Generators without audio input, analysers without audio output and plug-ins with more
        // than two of either are left out. They may still count as listed, but aren't rendered.
        const bool effect = ins >= 1 && ins <= 2 && outs >= 1 && outs <= 2;
        n.effects += effect;
        g_warnings.clear();
        auto unit = makeUnit(kAudioUnitType_Effect, Lv2Units::subtypeForURI(uri), Lv2Units::kManufacturer);
        QString state;
        if (!unit) {
            // The reason was filed during the scan above, not by the failed makeUnit.
            if (g_skipped.contains(uri)) {
                ++n.refusedWithReason;
                state = "refused\t" + g_skipped.value(uri);
            } else {
                ++n.refusedSilently;
                state = "refused\t(no reason)";
            }
            if (!details.isEmpty())
                detail << uri << '\t' << ins << "->" << outs << '\t' << state << '\n';
            continue;
        }
        ++n.listed;
        if (!effect) {
            if (!details.isEmpty())
                detail << uri << '\t' << ins << "->" << outs << "\tlisted\n";
            continue;
        }
        ++n.effectsListed;
        // The layer: as wide as the wider side; when the sides differ, every
        // channel carries the same signal, so a mix of them is that signal.
        const uint32_t channels = std::max(ins, outs);
        std::vector<std::vector<float>> signal(channels, std::vector<float>(frames));
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i) {
                const double t = i / 48000.0;
                // With equal sides the channels get 300 and 450 Hz, so swapped or mixed channels
                // would show. Otherwise k stays 0 and all get 300 Hz.
                const uint32_t k = ins == outs ? c : 0;
                // The 2700 Hz tone sounds for the first 2000 of every 4000 frames, which gives
                // plug-ins that follow the level something to react to. The sum stays within 0.5.
                signal[c][i] = float(0.4 * std::sin(2 * M_PI * (300 + 150 * k) * t)
                                     + 0.1 * std::sin(2 * M_PI * 2700 * t) * (i % 4000 < 2000 ? 1 : 0));
            }
        SignalSource source;
        source.signal = signal;
        source.install(*unit);
        std::vector<std::vector<float>> ours;
        const OSStatus status = configure(*unit, 48000, 48000, channels, 512);
        // The last argument is the block length of one frame, although the unit is set up for up
        // to 512.
        if (status == noErr)
            ours = renderAll(*unit, channels, frames, 1);
        // Empty either because the set-up was refused or because rendering gave nothing; in the
        // second case the status printed is noErr and the messages have to tell why.
        if (ours.empty()) {
            ++n.failedToRun;
            state = QStringLiteral("failed\t%1 %2").arg(status).arg(g_warnings.join(" / "));
        } else {
            ++n.run;
            state = "ran";
        }
        // lv2apply on the plug-in's own inputs.
        const QString in = dir.filePath("in.wav");
        const QString out = dir.filePath("out.wav");
        // The same file name serves every plug-in, so a leftover from the one before would pass as
        // this one's output if lv2apply wrote nothing.
        QFile::remove(out);
        // The layer may be wider than the plug-in's input: with one input and two outputs only the
        // first channel is written.
        writeWave(in, std::vector<std::vector<float>>(signal.begin(), signal.begin() + ins));
        QProcess reference;
        reference.start("lv2apply", QStringList{"-i", in, "-o", out} + rateControls + QStringList{QString::fromUtf8(uri)});
        // Also false when lv2apply can't be started. Every plug-in then reads "no reference", and
        // the rest of the census still works.
        const bool finished = reference.waitForFinished(20000);
        if (!finished)
            reference.kill();
        const auto theirs = finished && reference.exitCode() == 0 ? readWave(out) : decltype(readWave(out)){};
        if (theirs.empty()) {
            state += "\tno reference";
        } else {
            ++n.referenceRan;
            if (!ours.empty()) {
                // A wrong number of channels skips the comparison and is reported as differing by
                // 0 from frame 0.
                bool same = theirs.size() == outs;
                double worst = 0;
                size_t first = 0;
                for (uint32_t c = 0; same && c < channels; ++c) {
                    const auto& a = ours[c];
                    // With two inputs and one output, both of our channels are compared with the
                    // single one of lv2apply.
                    const auto& b = theirs[std::min(c, outs - 1)];
                    if (a.size() != b.size()) {
                        same = false;
                        break;
                    }
                    for (size_t i = 0; i < a.size(); ++i) {
                        // Comparing bits lets a NaN match the same NaN, which == would not. Where
                        // the bits differ and either side isn't finite, the difference counts as
                        // infinite.
                        if (std::memcmp(&a[i], &b[i], 4) != 0) {
                            const double d = std::isfinite(a[i]) && std::isfinite(b[i]) ? std::abs(a[i] - b[i])
                                                                                        : INFINITY;
                            // Set while worst is still 0, so it is the first differing frame of
                            // the first channel that differs; a later channel may differ at an
                            // earlier frame.
                            if (worst == 0)
                                first = i;
                            worst = std::max(worst, d);
                        }
                    }
                }
                if (same && worst == 0) {
                    ++n.identical;
                    state += "\tidentical";
                } else {
                    ++n.differ;
                    state += QStringLiteral("\tdiffers by %1 from frame %2").arg(worst).arg(first);
                }
            }
        }
        if (!details.isEmpty())
            detail << uri << '\t' << ins << "->" << outs << '\t' << state << '\n';
    }
    detail.flush();
    std::printf("installed plug-ins            %d\n", n.installed);
    std::printf("listed                        %d\n", n.listed);
    std::printf("refused with a reason         %d\n", n.refusedWithReason);
    std::printf("refused without a reason      %d\n", n.refusedSilently);
    std::printf("mono/stereo effects           %d (listed %d)\n", n.effects, n.effectsListed);
    std::printf("  run                         %d (failed when added %d)\n", n.run, n.failedToRun);
    std::printf("  lv2apply ran                %d\n", n.referenceRan);
    std::printf("  bit-identical to lv2apply   %d (differ %d)\n", n.identical, n.differ);
    // Nodes are freed before the world they were made in. The plug-in list belongs to the world
    // and goes with it.
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_node_free(output);
    lilv_node_free(sampleRate);
    lilv_world_free(world);
    return 0;
}

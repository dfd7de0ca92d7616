// An arrangement rendered offline against sox's rendering of the same edit
// list (trim, reverse, vol, pad, then a mix at unit volume), as 24-bit integers.

#include "ArrangementTestSupport.h"

#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace ArrangementTest;

TEST(ArrangementSox, OfflineRenderEqualsSoxMix)
{
    AssetFolder folder;
    const QStringList rawFloat{"-t", "raw", "-r", "8000", "-c", "1", "-e", "floating-point", "-b", "32", "-L"};
    ASSERT_EQ(runNamedTool("sox", QStringList{"-n"} + rawFloat + QStringList{folder.path("a.f32"), "synth", "1", "sine", "440", "vol", "0.4"}), 0);
    ASSERT_EQ(runNamedTool("sox", QStringList{"-n"} + rawFloat + QStringList{folder.path("b.f32"), "synth", "1", "pinknoise", "vol", "0.3"}), 0);

    auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    QHash<QString, QString> keys;
    for (const QString name : {"a.f32", "b.f32"}) {
        QString key;
        controller->addAssetData(readFile(folder.path(name)), 8000, &key);
        keys[name] = key;
    }
    auto arrangement = QBLAudioArrangement::arrangement();
    arrangement->setAssetController(controller);
    auto lane = QBLAudioArrangementChannel::channel();
    arrangement->insertObjectInChannelsAtIndex(lane, 0);

    struct Edit {
        const char* asset;
        double location, length, assetStart;
        bool reversed, inverted;
        float gain;
    };
    const Edit edits[] = {
        {"a.f32", 0.1, 0.5, 0.2, false, false, 1.0f},
        {"b.f32", 0.4, 0.3, 0.1, true, false, 0.5f},   // overlaps the first, reversed
        {"a.f32", 0.5, 0.2, 0.0, false, true, 1.0f},   // phase inverted
        {"b.f32", 1.0, 0.25, 0.3, false, false, 1.0f}, // after a gap
    };
    QStringList mix{"-m"};
    int n = 0;
    for (const Edit& e : edits) {
        auto edit = QBLAudioArrangementEdit::edit();
        edit->setAssetKey(keys[e.asset]);
        lane->insertObjectInEditsAtIndex(edit, lane->countOfEdits());
        edit->setLocation(e.location);
        edit->setLength(e.length);
        edit->setAssetStart(e.assetStart);
        edit->setReversed(e.reversed);
        edit->setPhaseInverted(e.inverted);
        edit->setGain(e.gain);

        const QString part = folder.path(QString("e%1.wav").arg(n++));
        QStringList effects{"trim", QString::number(e.assetStart), QString::number(e.length)};
        if (e.reversed)
            effects << "reverse";
        effects << "vol" << QString::number(e.inverted ? -e.gain : e.gain) << "pad" << QString::number(e.location);
        ASSERT_EQ(runNamedTool("sox", rawFloat + QStringList{folder.path(e.asset), "-e", "signed-integer", "-b", "32", part} + effects), 0);
        mix << "-v" << "1" << part;
    }
    int exitCode = -1;
    const QByteArray soxOut = runToolForOutput(
        "sox", mix + QStringList{"-D", "-t", "raw", "-e", "signed-integer", "-b", "32", "-L", "-"}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    const size_t frames = 10000;  // 1.25 s
    ASSERT_EQ(size_t(soxOut.size()), frames * 4);

    // Offline in windows that cut through edits and fades.
    std::vector<float> rendered(frames);
    for (size_t at = 0; at < frames; at += 1500) {
        const size_t count = std::min<size_t>(1500, frames - at);
        ASSERT_TRUE(lane->getAudio(rendered.data() + at, count, {double(at) / 8000, double(count) / 8000}));
    }
    for (size_t i = 0; i < frames; ++i) {
        int32_t v;
        std::memcpy(&v, soxOut.constData() + 4 * i, 4);
        const int64_t sox24 = (int64_t(v) + 128) >> 8;
        // Ties round upwards, as sox's reduction of its 32-bit samples does.
        const int64_t ours = int64_t(std::floor(double(rendered[i]) * 8388608.0 + 0.5));
        // Overlaps are summed in float: a sum one ulp off a half step may
        // round to the neighbouring integer, and builds differ in that.
        ASSERT_LE(std::abs(sox24 - ours), 1) << "frame " << i;
    }
}

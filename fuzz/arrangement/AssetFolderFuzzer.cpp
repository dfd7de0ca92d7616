// An asset folder made from the input: the bytes are split into an index
// (taken as it is, or built as an archive from the fuzzer's values), one
// summary file and one sample file. The folder is opened, then random
// ranges are read and drawn in all three regimes, and assets are deleted.
// Nothing may crash, hang, or touch a file outside the folder.

#include "platform/foundation/KeyedArchive.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLWaveform.h"

#include "fuzz/support/FuzzInput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    template <class T>
    T take()
    {
        T v{};
        const size_t n = std::min(sizeof v, size);
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
    QByteArray bytes(size_t n)
    {
        n = std::min(n, size);
        QByteArray b(reinterpret_cast<const char*>(data), qsizetype(n));
        data += n;
        size -= n;
        return b;
    }
};

const char* const kKeys[] = {"S.00", "S.00.QBLMinMaxWaveform", "S.00.QBLRMSWaveform", "S.00.QBLSmallMeanWaveform",
                             "S.00.QBMaxWaveform", "S.00.Foo", "../outside", "", ".", "S", "S.0", "assets.plist"};
const char* const kClasses[] = {"QBLMinMaxWaveform", "QBLRMSWaveform", "QBLSmallMeanWaveform", "QBMaxWaveform",
                                "QBLSmallMinMaxWaveform", "QBLMagnitudeWaveform"};

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static QTemporaryDir root;
    static const QString folder = QDir(root.path()).filePath("assets");
    static const QString outside = QDir(root.path()).filePath("outside");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    writeBytes(outside, "keep");

    Input in{data, size};
    const uint8_t mode = in.take<uint8_t>();
    const size_t indexLength = in.take<uint16_t>() % 2048;
    const size_t summaryLength = in.take<uint16_t>() % 4096;
    const uint8_t summaryClass = in.take<uint8_t>();
    QByteArray index;
    if (mode & 1) {
        index = in.bytes(indexLength);
    } else {
        QVariantList entries;
        for (int i = 0, n = int(mode >> 1 & 7); i < n; ++i) {
            const uint8_t k = in.take<uint8_t>();
            QVariantMap entry{{"key", QString::fromLatin1(kKeys[k % std::size(kKeys)])}};
            if (k & 0x80) {
                entry.insert("sampleRate", double(in.take<float>()));
                entry.insert("bitDepth", qint64(in.take<int8_t>()));
                entry.insert("isFloatingPoint", bool(k & 0x40));
                entry.insert("endian", qint64(k & 0x20 ? 2 : 1));
            }
            entries.append(entry);
        }
        index = KeyedArchive::archive(entries);
    }
    writeBytes(QDir(folder).filePath("assets.plist"), index);
    writeBytes(QDir(folder).filePath(QString("S.00.") + kClasses[summaryClass % std::size(kClasses)]),
               in.bytes(summaryLength));

    // The read requests come next; the rest is the sample file.
    struct Request {
        int16_t start;
        uint16_t frames;
        uint16_t points;
        double location, length;
    };
    std::vector<Request> requests(4);
    for (Request& r : requests)
        r = {in.take<int16_t>(), in.take<uint16_t>(), in.take<uint16_t>(), in.take<double>(), in.take<double>()};
    writeBytes(QDir(folder).filePath("S.00"), in.bytes(in.size));

    QBLAudioArrangementAssetController controller;
    controller.setAssetDirectory(QUrl::fromLocalFile(folder));
    if (mode & 0x10)
        controller.addAssetAtURL(QUrl::fromLocalFile(QDir(folder).filePath("S.00")), 8000, 8 * (1 + (mode >> 5)),
                                 mode & 0x80, 2, nullptr);
    std::vector<float> buffer(70000);
    for (const QString& key : controller.assetKeys()) {
        const auto asset = controller.assetForKey(key);
        const double rate = asset->sampleRate();
        (void)asset->length();
        for (const Request& r : requests) {
            // Callers size the buffer for the frames they ask for.
            const uint16_t frames = std::min<uint16_t>(r.frames, 65000);
            controller.getAudio(buffer.data(), {double(r.start) / rate, double(frames) / rate}, key);
            const uint16_t points = r.points % 512;
            // Summaries, reduced samples and raw samples, by span per point.
            for (double perPoint : {4096.0, 40.0, 0.5})
                controller.getWaveform(buffer.data(), points, {double(r.start) / rate, perPoint * points / rate}, key,
                                       kClasses[r.frames % std::size(kClasses)], r.frames & 1);
            controller.getWaveform(buffer.data(), points, {r.location, r.length}, key, "QBLMinMaxWaveform", true);
        }
    }
    controller.update();
    controller.deleteAssets({QString(), "S", "../outside", "S.00"});
    if (!QFile::exists(outside))
        __builtin_trap();
    return 0;
}

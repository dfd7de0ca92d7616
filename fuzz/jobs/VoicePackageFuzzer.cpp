// The input as a voice-over package's meta.xml, beside one short channel.

#include "fuzz/jobs/ImportFuzzing.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static QTemporaryDir packages;
    static FuzzAssetFolder folder;
    // Made on the first input only: the 1,200 zero bytes of audio stay the same while meta.xml
    // changes.
    static const QString package = [] {
        const QString path = QDir(packages.path()).filePath(QStringLiteral("take.voicepkg"));
        QDir().mkpath(path);
        QFile audio(QDir(path).filePath(QStringLiteral("00.audio")));
        if (audio.open(QIODevice::WriteOnly))
            audio.write(QByteArray(300 * 4, '\0'));
        return path;
    }();
    QFile meta(QDir(package).filePath(QStringLiteral("meta.xml")));
    if (!meta.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    meta.write(reinterpret_cast<const char*>(data), qint64(size));
    // QFile buffers its writes, so the close has to come before the job reads the package.
    meta.close();
    auto job = folder.job(QUrl::fromLocalFile(package));
    job->main();
    // A label without a location reads as 0 and passes; one that converts to NaN or infinity
    // aborts.
    for (const QVariantMap& label : job->labels()) {
        if (!std::isfinite(label.value(QStringLiteral("location")).toDouble()))
            std::abort();
    }
    // The folder is static, so it is reset before the next input uses it.
    folder.reset();
    return 0;
}

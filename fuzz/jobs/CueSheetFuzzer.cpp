// The input as a cue sheet's bytes through the parser the import uses.

#include "project/jobs/CueSheet.h"

#include "fuzz/support/FuzzInput.h"

#include <cmath>

// Parses the bytes in memory and aborts when the sheet breaks a promise about its labels.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    if (size > size_t(CueSheet::maximumLength))
        return 0;
    const CueSheet sheet = CueSheet::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                                           QStringLiteral("/music"));
    // The current track must index an existing label; without labels even 0 is out of range.
    if (sheet.currentTrack >= sheet.labels.size())
        std::abort();
    for (const QVariantMap& label : sheet.labels) {
        const double location = label.value(QStringLiteral("location")).toDouble();
        const double length = label.value(QStringLiteral("length")).toDouble();
        // The finite test is needed because NaN passes both comparisons with 0.
        if (!std::isfinite(location) || !std::isfinite(length) || location < 0 || length < 0)
            std::abort();
    }
    return 0;
}

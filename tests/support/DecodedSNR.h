#pragma once

// Signal-to-noise ratios (dB) of coded files against a reference, each
// decoded by ffmpeg (which trims an MP3's encoder delay and padding by its
// LAME tag) and aligned by cross-correlation in case a decoder does not.
// One entry per file, in order; empty when the measure could not be run.

#include "tests/support/TestProcess.h"

#include <QList>

inline QList<double> decodedSNR(const QString& reference, const QStringList& files)
{
    static const char* script = R"(
import subprocess, sys
import numpy as np
def decoded(p):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", p, "-f", "f32le", "-ac", "2", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=np.float32).reshape(-1, 2).astype(np.float64)
ref = decoded(sys.argv[1])
for p in sys.argv[2:]:
    x = decoded(p)
    n = min(1 << 18, len(ref), len(x))
    c = np.fft.irfft(np.fft.rfft(x[:n, 0], 2 * n) * np.conj(np.fft.rfft(ref[:n, 0], 2 * n)))
    lags = list(range(-4096, 4097))
    lag = max(lags, key=lambda l: c[l])
    y = x[lag:] if lag >= 0 else np.vstack([np.zeros((-lag, 2)), x])
    m = min(len(ref), len(y))
    e = ref[:m] - y[:m]
    print("%.3f" % (10 * np.log10(np.sum(ref[:m] ** 2) / np.sum(e ** 2))))
)";
    int code = 0;
    const QByteArray out = runToolForOutput(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromLatin1(script), reference} + files, &code);
    QList<double> ratios;
    if (code != 0)
        return ratios;
    for (const QByteArray& line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            ratios.append(line.trimmed().toDouble());
    return ratios.size() == files.size() ? ratios : QList<double>();
}

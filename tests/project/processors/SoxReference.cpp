/*
 * Supplies the signals, the two renderers and the measure that differential tests use. A test
 * makes a signal with testSignal, sends it through renderOffline and soxRender, and hands both
 * results to maximum24BitDifference. Either renderer returns an empty Planar on failure, which the
 * comparison reports as INT32_MAX, so a failed render cannot pass for agreement. Planar data is
 * expected to have channels of equal length, as the frame count is taken from the first one.
 */
#include "tests/project/processors/SoxReference.h"

#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

Planar testSignal(uint64_t channels, uint64_t frames, double rate)
{
    // The fixed seed repeats the signal in each run. Noise is drawn channel after channel, so
    // another frame count also changes the noise of every channel after the first.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    Planar out(channels, std::vector<float>(frames));
    for (uint64_t c = 0; c < channels; ++c)
        for (uint64_t k = 0; k < frames; ++k)
            out[c][k] = noise(random) + float(0.3 * std::sin(2 * M_PI * 440.0 * (c + 1) * k / rate))
                        + float(0.3 * std::sin(2 * M_PI * 97.0 * k / rate + c));
    return out;
}

Planar renderOffline(const std::shared_ptr<QBLAudioProcessor>& processor, const Planar& input, double rate,
                     const std::vector<uint64_t>& blocks)
{
    // `blocks` must not be empty, as the iterator is dereferenced. The largest size becomes the
    // frame limit the chain is built with.
    const uint64_t maxBlock = *std::max_element(blocks.begin(), blocks.end());
    ProcessorChain chain = makeProcessorChain(processor, rate, input.size(), maxBlock);
    chain.generator->record = false;
    // Frames before the start or past the end read as silence, so a processor may ask for more
    // than the input holds. The input is captured by reference and outlives the chain, which is
    // local.
    chain.generator->signal = [&input](int64_t t, uint64_t c) {
        return t >= 0 && uint64_t(t) < input[c].size() ? input[c][size_t(t)] : 0.0f;
    };
    if (!chain.stream->initialize())
        return {};
    return chain.head->pullFrames(input.empty() ? 0 : input[0].size(), blocks);
}

Planar soxRender(const Planar& input, double rate, const QStringList& effect, uint64_t outputChannels)
{
    const size_t channels = input.size(), frames = channels ? input[0].size() : 0;
    QByteArray raw(qsizetype(channels * frames * sizeof(float)), Qt::Uninitialized);
    auto* interleaved = reinterpret_cast<float*>(raw.data());
    for (size_t k = 0; k < frames; ++k)
        for (size_t c = 0; c < channels; ++c)
            interleaved[k * channels + c] = input[c][k];
    // QString::number keeps six significant digits, which is enough for whole rates up to 999999.
    const QString r = QString::number(rate);
    // Raw data has no header, so the sample format, rate and channel count have to be spelled out.
    // -D keeps sox from adding dither, which would hide small differences.
    const QStringList arguments = QStringList{"-D", "-t", "f32", "-r", r, "-c", QString::number(channels), "-",
                                              "-t", "f32", "-c", QString::number(outputChannels), "-"}
                                  + effect;
    int code = -1;
    const QByteArray out = runToolForOutput("sox", arguments, &code, raw);
    // An effect that changes the number of frames counts as a failure too.
    if (code != 0 || size_t(out.size()) != outputChannels * frames * sizeof(float))
        return {};
    Planar result(outputChannels, std::vector<float>(frames));
    for (size_t k = 0; k < frames; ++k)
        for (size_t c = 0; c < outputChannels; ++c)
            std::memcpy(&result[c][k], out.constData() + (k * outputChannels + c) * sizeof(float), sizeof(float));
    return result;
}

// 0.5 becomes 4194304; 1.0 would be 8388608 and is clipped to 8388607, while -1.0 fits exactly.
int32_t to24(float x)
{
    const double v = std::nearbyint(double(x) * 8388608.0);
    return int32_t(std::clamp(v, -8388608.0, 8388607.0));
}

int32_t maximum24BitDifference(const Planar& a, const Planar& b)
{
    if (a.size() != b.size() || a.empty())
        return INT32_MAX;
    int32_t worst = 0;
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size())
            return INT32_MAX;
        for (size_t k = 0; k < a[c].size(); ++k)
            worst = std::max(worst, std::abs(to24(a[c][k]) - to24(b[c][k])));
    }
    return worst;
}

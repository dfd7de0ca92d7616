// Test signals: exact samples at the edges of their periods, block
// independence, and the noises' levels and spectra measured by sox and numpy.

#include "project/jobs/Generator.h"

#include "JobsTestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The waveform is appended to "Generator_", so it has to match the class suffix exactly, as in
// "whiteNoise". The level is in decibels: the default 0 is full scale, and -6 gives an amplitude
// of about 0.501.
std::shared_ptr<Generator> make(const QString& waveform, double rate, double frequency, float level = 0)
{
    auto generator = ClassRegistry::shared().create<Generator>(QStringLiteral("Generator_") + waveform);
    EXPECT_TRUE(generator) << qPrintable(waveform);
    if (generator) {
        generator->setSampleRate(rate);
        generator->setFrequency(frequency);
        generator->setLevel(level);
    }
    return generator;
}

// Calls the generator repeatedly on consecutive pieces of one buffer, so whatever phase it keeps
// between calls becomes audible in the result. The block must not be 0, or the loop would never
// advance.
std::vector<float> render(Generator& generator, uint32_t frames, uint32_t block)
{
    std::vector<float> out(frames);
    // The last piece is cut to what is left: 65536 frames in blocks of 1000 make 65 full calls and
    // one of 536.
    for (uint32_t done = 0; done < frames; done += block)
        generator.render(out.data() + done, std::min(block, frames - done));
    return out;
}

}  // namespace

TEST(Generator, OnlyGeneratorClassesAreMadeByName)
{
    // Neither a name outside the Generator_ family nor an unknown suffix may yield an object.
    EXPECT_FALSE(ClassRegistry::shared().create<Generator>(QStringLiteral("QBLAudioWriterAudioProcessor")));
    EXPECT_FALSE(ClassRegistry::shared().create<Generator>(QStringLiteral("Generator_bogus")));
    for (const char* name : {"sine", "square", "sawtooth", "triangle", "whiteNoise", "pinkNoise"})
        EXPECT_TRUE(ClassRegistry::shared().create<Generator>(QStringLiteral("Generator_") + name)) << name;
}

TEST(Generator, PeriodicWavesAtTheirEdges)
{
    // -6 dB as a factor, 10^(-0.3) or about 0.501187, so the table below can state its values as
    // plain fractions of the peak.
    const float A = std::pow(10.0f, -6.0f / 20.0f);
    struct Case {
        const char* waveform;
        double frequency;
        uint32_t frame;
        float expected;  // in units of A
    };
    // At 48000 Hz a 1000 Hz period is 48 frames: the square is high for frames 0 to 23, low for 24
    // to 47 and high again at 48, while the sawtooth climbs from -1 to 0.9583 at frame 47 and then
    // wraps. At 12000 Hz a period is four frames, which puts the triangle and the sine exactly on
    // their zeros and peaks.
    const Case cases[] = {
        {"square", 1000, 0, 1},          {"square", 1000, 23, 1},        {"square", 1000, 24, -1},
        {"square", 1000, 47, -1},        {"square", 1000, 48, 1},        {"square", 1000, 71, 1},
        {"sawtooth", 1000, 0, -1},       {"sawtooth", 1000, 47, float(47.0 / 48 * 2 - 1)},
        {"sawtooth", 1000, 48, -1},      {"triangle", 12000, 0, 0},      {"triangle", 12000, 1, 1},
        {"triangle", 12000, 2, 0},       {"triangle", 12000, 3, -1},     {"triangle", 12000, 4, 0},
        {"sine", 12000, 0, 0},           {"sine", 12000, 1, 1},
    };
    for (const Case& c : cases) {
        auto generator = make(QString::fromLatin1(c.waveform), 48000, c.frequency, -6);
        const std::vector<float> out = render(*generator, 100, 100);
        EXPECT_NEAR(out[c.frame], c.expected * A, 1e-6) << c.waveform << " frame " << c.frame;
    }
}

TEST(Generator, BlockSizesNeverShowInTheSignal)
{
    for (const char* waveform : {"sine", "square", "sawtooth", "triangle"}) {
        // 44100 / 997 is about 44.23 frames, so block edges fall at varying phases. A phase that
        // restarted or was rounded at an edge would break the exact equality.
        auto a = make(QString::fromLatin1(waveform), 44100, 997);
        auto b = make(QString::fromLatin1(waveform), 44100, 997);
        EXPECT_EQ(render(*a, 65536, 1000), render(*b, 65536, 65536)) << waveform;
    }
}

TEST(Generator, WhiteNoiseLevelsAndSpread)
{
    auto generator = make(QStringLiteral("whiteNoise"), 48000, 0);
    auto* white = static_cast<Generator_whiteNoise*>(generator.get());
    // The random range is 31 bits, and the ends map slightly off centre: their midpoint is
    // 0.0003662, the value for 1 << 30. The top therefore passes 1 by about 0.0004.
    EXPECT_FLOAT_EQ(white->sampleForRandom(0), -0.99969482421875f);
    EXPECT_FLOAT_EQ(white->sampleForRandom(0x7FFFFFFF), 1.00042724609375f);
    EXPECT_FLOAT_EQ(white->sampleForRandom(1u << 30), 0.0003662109375f);

    const std::vector<float> out = render(*generator, 480000, 65536);
    for (float s : out)
        ASSERT_TRUE(s >= -0.99969482421875f && s <= 1.00042724609375f) << s;
    // sox measures what a listener would: uniform noise has RMS 1/sqrt(3).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("white.f32"));
    // The file is bare floats without a header, so sox has to be told the encoding, rate and
    // channel count.
    writeFile(path, QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() * sizeof(float))));
    // sox prints stat to standard error; the shell is there for the redirection that brings it
    // into the captured output.
    const QString stat = QString::fromUtf8(runToolForOutput(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("sox -t raw -e floating-point -b 32 -r 48000 -c 1 '%1' -n stat 2>&1").arg(path)}));
    const QRegularExpression rms(QStringLiteral("RMS\\s+amplitude:\\s+([0-9.]+)"));
    const auto match = rms.match(stat);
    ASSERT_TRUE(match.hasMatch()) << qPrintable(stat);
    EXPECT_NEAR(match.captured(1).toDouble(), 0.577, 0.005);
}

TEST(Generator, PinkNoiseFallsThreeDecibelsPerOctave)
{
    auto generator = make(QStringLiteral("pinkNoise"), 48000, 0);
    const std::vector<float> out = render(*generator, 48000 * 20, 65536);
    for (float s : out)
        ASSERT_LE(std::fabs(s), 2.0f);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pink.f32"));
    writeFile(path, QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() * sizeof(float))));
    // The slope of the Welch spectrum, fitted over 100 Hz to 10 kHz in
    // decibels per octave.
    const QString script = QStringLiteral(
        "import sys, numpy as np\n"
        "from scipy.signal import welch\n"
        "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)\n"
        "f, p = welch(x, fs=48000, nperseg=16384)\n"
        "m = (f >= 100) & (f <= 10000)\n"
        "slope = np.polyfit(np.log2(f[m]), 10*np.log10(p[m]), 1)[0]\n"
        "print('%.4f' % slope)\n");
    // Starts as a failure, so a run that never sets it cannot pass.
    int code = -1;
    const QByteArray output = runToolForOutput(JobsTest::python(), {QStringLiteral("-c"), script, path}, &code);
    ASSERT_EQ(code, 0);
    // Pink noise has power proportional to 1/f: doubling the frequency halves it, and 10 *
    // log10(0.5) is -3.01 dB.
    EXPECT_NEAR(output.trimmed().toDouble(), -3.0, 0.5) << output.constData();
}

TEST(Generator, NoiseSourcesContinueAcrossGenerators)
{
    // Two generators in a row draw one sequence: the second never repeats
    // the first.
    for (const char* waveform : {"whiteNoise", "pinkNoise"}) {
        // Both exist before either renders, so equal starting states kept per object would give
        // equal output here.
        auto a = make(QString::fromLatin1(waveform), 48000, 0);
        auto b = make(QString::fromLatin1(waveform), 48000, 0);
        EXPECT_NE(render(*a, 1024, 1024), render(*b, 1024, 1024)) << waveform;
    }
}

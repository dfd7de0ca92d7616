// The sine, sine-voice, FM-voice and pink-noise generators.

#include "project/arrangement/QBLFMSynthAudioGenerator.h"
#include "project/arrangement/QBLPinkNoiseAudioGenerator.h"
#include "project/arrangement/QBLSineWaveAudioGenerator.h"
#include "tests/project/arrangement/ArrangementTestSupport.h"
#include "tests/project/arrangement/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <cmath>
#include <numbers>
#include <thread>

namespace {

constexpr double TwoPi = 2 * std::numbers::pi;

// sin(2 pi f t / r) for whole-number f and r, its phase reduced exactly.
double exactSine(int64_t t, int64_t f, int64_t r)
{
    // The remainder is taken in integers, so no rounding builds up however large t grows. At 48000
    // Hz, frame 50 of a 1000 Hz tone gives 50000 % 48000 = 2000, or 2000/48000 of a cycle.
    return std::sin(TwoPi * double((t * f) % r) / double(r));
}

}  // namespace

TEST(SignalGenerators, EveryGeneratorIsMadeByName)
{
    for (const char* name : {"QBLSineWaveAudioGenerator", "QBLSineWaveSynthAudioGenerator", "QBLFMSynthAudioGenerator",
                             "QBLPinkNoiseAudioGenerator"}) {
        const auto processor = QBLAudioProcessor::processorOfClass(QString::fromLatin1(name));
        // Stops before the pointer is used if the name makes no processor.
        ASSERT_TRUE(processor) << name;
        EXPECT_EQ(processor->numberOfInputBuses(), 0u) << name;
        EXPECT_EQ(processor->numberOfOutputBuses(), 1u) << name;
    }
}

TEST(SineWaveGenerator, BlocksContinueThePhase)
{
    struct Case {
        double rate;
        uint64_t block;
        double phasePerBlock;  // cycles
    };
    // At 48 kHz a block holds 480 * 1000 / 48000 = 10 whole cycles, so the phase returns to 0. At
    // 44.1 kHz it holds 11.60998 cycles and only the fraction is left over.
    for (const Case& c : {Case{48000, 480, 0.0}, Case{44100, 512, 0.6099773242630386}}) {
        auto sine = QBLAudioProcessor::create<QBLSineWaveAudioGenerator>();
        ASSERT_FLOAT_EQ(sine->frequency(), 1000.0f);
        SignalRig rig(*sine, c.rate, 2, c.block);
        ASSERT_TRUE(sine->initializeForRender());
        const QBLAudioBufferList& out = rig.render(*sine, c.block);
        // The stored phase is in radians and has whole turns removed, so it is compared with the
        // fraction of a cycle alone.
        EXPECT_NEAR(sine->lastPhase(), TwoPi * c.phasePerBlock, 1e-5) << c.rate;
        for (uint64_t i = 0; i < c.block; ++i) {
            ASSERT_NEAR(out.channel(0)[i], exactSine(int64_t(i), 1000, int64_t(c.rate)), 1e-6) << i;
            ASSERT_EQ(out.channel(1)[i], out.channel(0)[i]);
        }
    }
}

TEST(SineWaveGenerator, TenMinutesKeepThePhaseExact)
{
    // An unwrapped float phase is off by whole radians after ten minutes.
    auto sine = QBLAudioProcessor::create<QBLSineWaveAudioGenerator>();
    SignalRig rig(*sine, 44100, 1, 512);
    ASSERT_TRUE(sine->initializeForRender());
    // Integer division gives 51679 whole blocks, 352 frames short of ten minutes.
    const int64_t blocks = 600 * 44100 / 512;
    for (int64_t b = 0; b < blocks; ++b)
        rig.render(*sine, 512);
    // Read before the last render, so that it is the time of that block's first frame.
    const int64_t start = rig.info.sampleTime();
    const QBLAudioBufferList& out = rig.render(*sine, 512);
    for (int64_t i = 0; i < 512; ++i)
        ASSERT_NEAR(out.channel(0)[i], exactSine(start + i, 1000, 44100), 1e-5) << i;
    // The phase must stay within one turn, from 0 up to but not including 2 pi.
    EXPECT_GE(sine->lastPhase(), 0.0f);
    EXPECT_LT(sine->lastPhase(), float(TwoPi));
}

TEST(SineWaveGenerator, MatchesSoxSine)
{
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty())
        GTEST_SKIP() << "sox missing";
    for (int rate : {48000, 44100}) {
        const QByteArray reference = runToolForOutput(
            sox, {QStringLiteral("-r"), QString::number(rate), QStringLiteral("-n"), QStringLiteral("-t"),
                  QStringLiteral("f32"), QStringLiteral("-"), QStringLiteral("synth"), QStringLiteral("1"),
                  QStringLiteral("sine"), QStringLiteral("1000")});
        const std::vector<float> expected = ArrangementTest::floatsOf(reference);
        // One second must give exactly one sample per frame. Without this check, a failed tool run
        // with empty output would skip the loop and leave the worst error at 0, which passes.
        ASSERT_EQ(expected.size(), size_t(rate));
        auto sine = QBLAudioProcessor::create<QBLSineWaveAudioGenerator>();
        SignalRig rig(*sine, rate, 1, 512);
        ASSERT_TRUE(sine->initializeForRender());
        double worst = 0;
        for (size_t done = 0; done < expected.size();) {
            // The last block is shorter, 384 frames at 48 kHz and 68 at 44.1 kHz, so the
            // comparison never reads past the reference.
            const uint64_t n = std::min<uint64_t>(512, expected.size() - done);
            const QBLAudioBufferList& out = rig.render(*sine, n);
            for (uint64_t i = 0; i < n; ++i)
                worst = std::max(worst, std::abs(double(out.channel(0)[i]) - double(expected[done + i])));
            done += n;
        }
        EXPECT_LE(worst, 1e-5) << rate;
    }
}

TEST(SineWaveSynthGenerator, NotesGlideTheGainAcrossOneBlock)
{
    auto voice = QBLAudioProcessor::create<QBLSineWaveSynthAudioGenerator>();
    SignalRig rig(*voice, 48000, 2, 480);
    ASSERT_TRUE(voice->initializeForRender());
    // The phase runs on during this silent block at the default 1000 Hz, which is why the note's
    // expected phase below starts from it.
    EXPECT_EQ(rig.render(*voice, 480).magnitude(), 0.0f);  // silent before a note

    voice->notesBegan({QBLMusicalNote(69, -6)});
    EXPECT_FLOAT_EQ(voice->frequency(), 440.0f);
    // Note levels are in decibels: -6 gives a gain of about 0.501.
    const float g1 = std::pow(10.0f, -6.0f / 20.0f);
    const QBLAudioBufferList& rising = rig.render(*voice, 480);
    const double phase0 = TwoPi * 1000.0 * 480 / 48000;  // where the 1000 Hz block left off
    for (int i = 0; i < 480; ++i) {
        // The frequency changes at once while the gain rises in a line from 0, so frame 240 has
        // half of g1. The oscillator's phase is carried over and not reset by the note.
        const double expected = std::sin(i * TwoPi * 440 / 48000 + std::fmod(phase0, TwoPi)) * (i / 480.0) * g1;
        ASSERT_NEAR(rising.channel(0)[i], expected, 1e-5) << i;
        ASSERT_EQ(rising.channel(1)[i], rising.channel(0)[i]);
    }
    EXPECT_NEAR(rig.render(*voice, 480).magnitude(), g1, 1e-3);  // held

    // An empty set is enough to end the note.
    voice->notesEnded({});
    const QBLAudioBufferList& falling = rig.render(*voice, 480);
    // A sample soon after the end must still sound, which shows that the note fades and is not cut
    // off. The loop below then bounds the fade by a straight line to 0.
    EXPECT_GT(std::abs(falling.channel(0)[10]), 0.0f);
    for (int i = 0; i < 480; ++i)
        ASSERT_LE(std::abs(falling.channel(0)[i]), g1 * (1 - i / 480.0f) + 1e-6f) << i;
    EXPECT_EQ(rig.render(*voice, 480).magnitude(), 0.0f);
}

TEST(FMSynthGenerator, SettersAndSettingsClamp)
{
    auto fm = QBLAudioProcessor::create<QBLFMSynthAudioGenerator>();
    ASSERT_TRUE(fm->carrierAtIndex(1));
    // There are two carriers; an index past them gives a null result.
    EXPECT_FALSE(fm->carrierAtIndex(2));
    EXPECT_FLOAT_EQ(fm->carrierAtIndex(0)->modulationIndex(), 1.0f);

    struct Case {
        double delayTime, expectedDelay;
        float feedback, expectedFeedback;
        float distortion, expectedDistortion;
    };
    // Delay time is held to 0 to 2 seconds and feedback to at most 1. Distortion is raised to 0
    // but 3 passes unchanged, and NaN becomes 0 for all three setters.
    for (const Case& c : {Case{3.5, 2.0, 1.5f, 1.0f, -1.0f, 0.0f}, Case{-0.5, 0.0, 0.25f, 0.25f, 3.0f, 3.0f},
                          Case{NAN, 0.0, NAN, 0.0f, NAN, 0.0f}}) {
        fm->setDelayTime(c.delayTime);
        fm->setDelayFeedback(c.feedback);
        fm->setDistortion(c.distortion);
        EXPECT_EQ(fm->delayTime(), c.expectedDelay);
        EXPECT_EQ(fm->delayFeedback(), c.expectedFeedback);
        EXPECT_EQ(fm->distortion(), c.expectedDistortion);
    }

    // The release of 0 here comes back as 0.000001, the same floor that the setter applies.
    const QVariantMap first{{"tuning", 12}, {"modulationIndex", 2.5}, {"mix", 0.5},   {"attack", 0.1},
                            {"decay", 0.2}, {"sustain", 0.6},         {"release", 0}, {"lfoFrequency", 5},
                            {"lfoDepth", 0.3}};
    const auto made = QBLAudioProcessor::processorWithSettings(
        {{"class", "QBLFMSynthAudioGenerator"},
         {"carriers", QVariantList{first, QVariantMap{{"mix", 0.25}}, QVariantMap{{"mix", 9}}}},
         {"delayTime", 7},
         {"transpose", -12}});
    // The cast gives null if the settings made another class. The synth pointer and the carrier
    // references borrow from made, which has to outlive them.
    auto* synth = dynamic_cast<QBLFMSynthAudioGenerator*>(made.get());
    ASSERT_TRUE(synth);
    const QBLFMSynthCarrier& a = *synth->carrierAtIndex(0);
    EXPECT_FLOAT_EQ(a.tuning(), 12);
    EXPECT_FLOAT_EQ(a.modulationIndex(), 2.5f);
    EXPECT_FLOAT_EQ(a.attackLength(), 0.1f);
    EXPECT_FLOAT_EQ(a.sustainLength(), 0.6f);
    EXPECT_FLOAT_EQ(a.releaseLength(), 0.000001f);
    EXPECT_FLOAT_EQ(a.lfoDepth(), 0.3f);
    EXPECT_FLOAT_EQ(synth->carrierAtIndex(1)->mix(), 0.25f);
    EXPECT_FLOAT_EQ(synth->carrierAtIndex(1)->modulationIndex(), 0.0f);  // missing keys read 0
    // The 7 in the settings is limited to 2 just as it is by the setter.
    EXPECT_EQ(synth->delayTime(), 2.0);
    EXPECT_FLOAT_EQ(synth->transpose(), -12);

    // The transpose applies to the whole voice and the tuning to one carrier: 81 - 12 = 69 is 440
    // Hz, and 12 semitones up is 880 Hz. The level of -20 dB becomes an amplitude of 0.1.
    synth->notesBegan({QBLMusicalNote(81, -20)});
    EXPECT_FLOAT_EQ(synth->modFreq(), 440.0f);                       // 81 - 12
    EXPECT_FLOAT_EQ(synth->carrierAtIndex(0)->frequency(), 880.0f);  // + 12
    EXPECT_NEAR(synth->nextAmp(), 0.1f, 1e-7);
}

TEST(FMSynthGenerator, EnvelopesFollowTheControlTicks)
{
    auto fm = QBLAudioProcessor::create<QBLFMSynthAudioGenerator>();
    QBLFMSynthCarrier& slow = *fm->carrierAtIndex(0);
    QBLFMSynthCarrier& flat = *fm->carrierAtIndex(1);
    // A control tick lasts 32 samples, so one second at 48 kHz has 48000 / 32 = 1500 ticks and a
    // block of 480 frames has 15.
    slow.setAttackLength(1.0f);  // 1500 ticks at 48 kHz
    slow.setSustainLength(0.5f);
    slow.setMix(0.5f);
    flat.setSustainLength(0.7f);
    flat.setMix(0.5f);
    flat.setReleaseLength(0);
    EXPECT_FLOAT_EQ(flat.releaseLength(), 0.000001f);
    SignalRig rig(*fm, 48000, 2, 480);
    ASSERT_TRUE(fm->initializeForRender());
    EXPECT_EQ(rig.render(*fm, 480).magnitude(), 0.0f);  // no note yet

    fm->notesBegan({QBLMusicalNote(69, 0)});
    // Ticks count from the note, so the silent block rendered before it adds nothing.
    EXPECT_EQ(fm->controlIndex(), 0u);
    rig.render(*fm, 480);  // 15 ticks
    // This carrier is already at its sustain level after one block, while the slow one has climbed
    // only 15 of its 1500 attack ticks.
    EXPECT_FLOAT_EQ(flat.envelopeValue(), 0.7f);
    EXPECT_NEAR(slow.envelopeValue(), 15.0 / 1500, 1e-6);
    for (int b = 1; b < 50; ++b)
        rig.render(*fm, 480);
    // Fifty blocks make 750 ticks, half of the attack.
    EXPECT_NEAR(slow.envelopeValue(), 0.5, 1e-6);
    for (int b = 50; b < 100; ++b)
        rig.render(*fm, 480);
    EXPECT_EQ(fm->controlIndex(), 1500u);
    EXPECT_FLOAT_EQ(slow.envelopeValue(), 1.0f);
    const float playing = rig.render(*fm, 480).magnitude();
    EXPECT_GT(playing, 0.1f);
    // The two mixes of 0.5 add up to 1, so the peak must not pass 1.
    EXPECT_LE(playing, 1.0f);

    fm->notesEnded({});
    EXPECT_TRUE(fm->isReleasing());
    rig.render(*fm, 480);
    EXPECT_EQ(flat.envelopeValue(), 0.0f);  // R = 1 tick
    // The voice gain reaches 0 after 200 ticks (6400 samples).
    for (int b = 0; b < 14; ++b)
        rig.render(*fm, 480);
    // Fifteen blocks since the note ended make 225 ticks, past the 200 that the voice gain needs,
    // so this whole block is silent.
    EXPECT_EQ(rig.render(*fm, 480).magnitude(), 0.0f);

    // A new note leaves the release and restarts the attack.
    fm->notesBegan({QBLMusicalNote(60, 0)});
    EXPECT_FALSE(fm->isReleasing());
    rig.render(*fm, 480);
    // The attack starts again from 0: after 15 ticks the value is the same 0.01 as on the first
    // note.
    EXPECT_NEAR(slow.envelopeValue(), 15.0 / 1500, 1e-6);
}

TEST(FMSynthGenerator, DelayEchoesAfterItsTime)
{
    auto fm = QBLAudioProcessor::create<QBLFMSynthAudioGenerator>();
    fm->carrierAtIndex(0)->setMix(1);
    fm->carrierAtIndex(0)->setSustainLength(1);
    fm->carrierAtIndex(0)->setReleaseLength(0);
    // The delay equals the block size on purpose, so every further block holds one more pass of
    // the echo.
    fm->setDelayTime(0.01);  // 480 frames
    fm->setDelayFeedback(0.5f);
    SignalRig rig(*fm, 48000, 1, 480);
    ASSERT_TRUE(fm->initializeForRender());
    fm->notesBegan({QBLMusicalNote(69, 0)});
    for (int b = 0; b < 4; ++b)
        rig.render(*fm, 480);
    fm->notesEnded({});
    // The voice gain needs 6400 samples to reach 0, and 14 blocks give 6720. What the next block
    // holds can only come from the delay line.
    for (int b = 0; b < 14; ++b)  // the dry voice is silent from here on
        rig.render(*fm, 480);
    const float echo = rig.render(*fm, 480).magnitude();
    EXPECT_GT(echo, 0.0f);
    EXPECT_LT(echo, 1.0f);
    EXPECT_LT(rig.render(*fm, 480).magnitude(), echo);  // halved on each pass
}

// Notes arrive from a second thread while this one renders. The notes themselves depend on timing,
// so the test asks only for finite output.
TEST(FMSynthGenerator, NotesFromAnotherThreadWhileRendering)
{
    auto fm = QBLAudioProcessor::create<QBLFMSynthAudioGenerator>();
    fm->carrierAtIndex(0)->setMix(1);
    fm->carrierAtIndex(0)->setSustainLength(1);
    SignalRig rig(*fm, 48000, 2, 256);
    ASSERT_TRUE(fm->initializeForRender());
    // Atomic because the player thread reads it while this thread writes it.
    std::atomic<bool> done{false};
    std::thread player([&] {
        // Cycles through begin, change and end over notes 48 to 71, so changes also arrive around
        // releases and restarts.
        for (int k = 0; !done.load(); ++k) {
            const QBLMusicalNoteSet notes{QBLMusicalNote(float(48 + k % 24), -6)};
            if (k % 3 == 0)
                fm->notesBegan(notes);
            else if (k % 3 == 1)
                fm->notesChanged(notes);
            else
                fm->notesEnded(notes);
        }
    });
    // Results are gathered and checked only after the join. An ASSERT that returned from inside
    // the loop would destroy a running thread object, which ends the program.
    bool finite = true;
    for (int b = 0; b < 400; ++b) {
        const QBLAudioBufferList& out = rig.render(*fm, 256);
        finite = finite && std::isfinite(out.magnitude());
    }
    // Must come before the join, as the player loops until it sees this flag.
    done = true;
    player.join();
    EXPECT_TRUE(finite);
}

TEST(PinkNoiseGenerator, RowsIndexesAndBounds)
{
    auto noise = QBLAudioProcessor::create<QBLPinkNoiseAudioGenerator>();
    SignalRig rig(*noise, 48000, 1, 4096);
    ASSERT_TRUE(noise->initializeForRender());
    // A reference to the live state, so the fields read below change with each render.
    const auto& state = *noise->channelState(0);
    EXPECT_EQ(state.indexMask, 0x7FFFFu);

    // The first frame updates row 0 with the first value of the sequence
    // that starts at 22222 (3, then 7318884 for the sample).
    EXPECT_FLOAT_EQ(rig.render(*noise, 1).channel(0)[0], float(3 + 7318884) * 1.1920929e-8f);
    EXPECT_EQ(state.index, 1u);
    EXPECT_EQ(state.rows[0], 3);

    float peak = 0;
    const auto run = [&](uint64_t frames) {
        while (frames) {
            // The rig is set up for 4096 frames, so long runs are split into blocks of at most
            // that size.
            const uint64_t n = std::min<uint64_t>(frames, 4096);
            peak = std::max(peak, rig.render(*noise, n).magnitude());
            frames -= n;
        }
    };
    // One frame has been rendered already, hence the minus one. Row 18 gets its first turn at
    // index 0x40000, which is 2 to the power 18, so it must still be 0 just before.
    run(0x3FFFF - 1);
    EXPECT_EQ(state.index, 0x3FFFFu);
    EXPECT_EQ(state.rows[18], 0);
    run(1);
    EXPECT_NE(state.rows[18], 0);  // index 0x40000
    run(0x7FFFF - 0x40000);
    ASSERT_EQ(state.index, 0x7FFFFu);
    // A copy, unlike state itself, so it keeps the values from before the wrap.
    const auto before = state;
    run(1);
    // The mask turns 0x7FFFF + 1 into 0.
    EXPECT_EQ(state.index, 0u);  // the wrap updates no row
    EXPECT_EQ(state.runningSum, before.runningSum);
    EXPECT_TRUE(std::equal(std::begin(state.rows), std::end(state.rows), std::begin(before.rows)));
    // The bound allows twenty terms of at most 8388608 each. Scaled, each is about 0.1, so the
    // limit is about 2.
    EXPECT_LE(peak, 20 * 8388608 * 1.1920929e-8f);
    EXPECT_GT(peak, 0.1f);
}

TEST(PinkNoiseGenerator, EachInstanceHasItsOwnSequence)
{
    // Two generators on two threads: equal output, no shared state.
    std::vector<float> outputs[2];
    // Each thread fills its own vector, so no lock is needed; the vectors are compared only after
    // both joins.
    std::thread threads[2];
    for (int k = 0; k < 2; ++k) {
        // The index is captured by value because the loop goes on changing k while the thread
        // runs.
        threads[k] = std::thread([&outputs, k] {
            auto noise = QBLAudioProcessor::create<QBLPinkNoiseAudioGenerator>();
            SignalRig rig(*noise, 48000, 2, 512);
            noise->initializeForRender();
            for (int b = 0; b < 200; ++b) {
                const QBLAudioBufferList& out = rig.render(*noise, 512);
                outputs[k].insert(outputs[k].end(), out.channel(0), out.channel(0) + 512);
                // Adds one flag after the first block, at position 512: 1 if both channels begin
                // with the same sample, otherwise 0.
                if (b == 0)
                    outputs[k].push_back(out.channel(1)[0] == out.channel(0)[0] ? 1.0f : 0.0f);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Exact equality is meant: each generator starts the same sequence afresh, and any shared
    // state would let the threads disturb each other's values.
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0][512], 0.0f);  // channels are independent
}

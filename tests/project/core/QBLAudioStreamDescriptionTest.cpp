/*
 * Checks a value type that wraps the Core Audio stream description: its defaults, the byte counts
 * its setters derive, its equality, and how complete fills in the rest of a format. Setters
 * recompute linear PCM sizes at once but leave those of coded formats alone until complete is
 * called. Fields can also be written directly through description(), which skips that
 * recomputation, so such writes have to follow the setters. When complete refuses, the description
 * is unchanged.
 */
#include "project/core/QBLAudioStreamDescription.h"

#include <gtest/gtest.h>

TEST(QBLAudioStreamDescription, DefaultIsMonoFloatNonInterleaved)
{
    QBLAudioStreamDescription d;
    EXPECT_EQ(d, QBLAudioStreamDescription::descriptionWithSampleRate(44100, 1));
    const AudioStreamBasicDescription& r = d.description();
    EXPECT_EQ(r.mSampleRate, 44100.0);
    EXPECT_EQ(r.mFormatID, 0x6C70636Du);
    EXPECT_EQ(r.mFormatFlags, 0x29u);
    // One channel of 32 bits is 32 / 8 = 4 bytes, and with one frame per packet the packet has the
    // same size.
    EXPECT_EQ(r.mBytesPerPacket, 4u);
    EXPECT_EQ(r.mFramesPerPacket, 1u);
    EXPECT_EQ(r.mBytesPerFrame, 4u);
    EXPECT_EQ(r.mChannelsPerFrame, 1u);
    EXPECT_EQ(r.mBitsPerChannel, 32u);

    d.clear();
    EXPECT_EQ(d.sampleRate(), 0.0);
    EXPECT_EQ(d.format(), 0u);
}

TEST(QBLAudioStreamDescription, RefreshFollowsLayout)
{
    QBLAudioStreamDescription d;
    d.setNumberOfChannels(2);
    EXPECT_EQ(d.description().mBytesPerFrame, 4u);  // non-interleaved: per channel
    // Without the non-interleaved flag a frame holds both channels, so 2 * 4 = 8 bytes.
    d.setFlags(kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
    EXPECT_EQ(d.description().mBytesPerFrame, 8u);
    EXPECT_EQ(d.bytesPerPacket(), 8u);

    d.setFlags(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
    // 24 bits are 3 bytes, times two interleaved channels makes 6.
    d.setBitDepth(24);
    EXPECT_EQ(d.description().mBytesPerFrame, 6u);
    EXPECT_EQ(d.bytesPerPacket(), 6u);
    d.setBitDepth(20);
    EXPECT_EQ(d.description().mBytesPerFrame, 4u);  // 20 bits round down to 2 bytes

    // Coded formats keep their byte counts; so does the sample rate setter.
    d.setFormat(kAudioFormatMPEG4AAC);
    // Still the 4 bytes from the 20-bit step above, as the format change does not touch them.
    EXPECT_EQ(d.description().mBytesPerFrame, 4u);
    d.setBitDepth(16);
    EXPECT_EQ(d.description().mBytesPerFrame, 4u);
}

TEST(QBLAudioStreamDescription, EqualityIgnoresReservedOnly)
{
    AudioStreamBasicDescription r = QBLAudioStreamDescription().description();
    r.mReserved = 7;
    EXPECT_EQ(QBLAudioStreamDescription(r), QBLAudioStreamDescription());
    EXPECT_NE(QBLAudioStreamDescription(44100, 2), QBLAudioStreamDescription(48000, 2));
    QBLAudioStreamDescription a;
    QBLAudioStreamDescription copy = a;
    // description() gives access to the stored struct itself, so this changes the copy without
    // going through a setter.
    copy.description().mFramesPerPacket = 2;
    EXPECT_NE(a, copy);
    EXPECT_EQ(a.framesPerPacket(), 1u);  // copies are independent
}

TEST(QBLAudioStreamDescription, CompletesCodedFormats)
{
    // Each row gives the format, rate and channels put in, then the packet layout that complete
    // must produce. 0 bytes per packet means that the packet size varies.
    struct Case {
        uint32_t format;
        double rate;
        uint32_t channels;
        uint32_t framesPerPacket;
        uint32_t bytesPerPacket;
    };
    // MP3 packets halve from 1152 to 576 frames at the lower sample rate. IMA4 takes 34 bytes per
    // channel, so stereo gives 68, and µ-law takes one byte per channel, so stereo gives 2.
    const Case cases[] = {
        {kAudioFormatMPEG4AAC, 44100, 2, 1024, 0},
        {kAudioFormatMPEG4AAC_HE, 44100, 2, 2048, 0},
        {kAudioFormatAppleLossless, 48000, 2, 4096, 0},
        {kAudioFormatMPEGLayer3, 44100, 2, 1152, 0},
        {kAudioFormatMPEGLayer3, 22050, 1, 576, 0},
        {kAudioFormatAppleIMA4, 44100, 2, 64, 68},
        {kAudioFormatULaw, 8000, 2, 1, 2},
    };
    for (const Case& c : cases) {
        // The object starts as linear PCM and setFormat keeps the PCM byte counts, so complete has
        // to replace them and not just fill in zeros.
        QBLAudioStreamDescription d(c.rate, c.channels);
        d.setFormat(c.format);
        QBLErrorRef error;
        ASSERT_TRUE(d.complete(&error)) << d.formatName().toStdString();
        EXPECT_FALSE(error);
        EXPECT_EQ(d.framesPerPacket(), c.framesPerPacket) << d.formatName().toStdString();
        EXPECT_EQ(d.bytesPerPacket(), c.bytesPerPacket) << d.formatName().toStdString();
        EXPECT_EQ(d.numberOfChannels(), c.channels);
        EXPECT_EQ(d.sampleRate(), c.rate);
    }

    // Apple Lossless carries the source bit depth in its flags.
    QBLAudioStreamDescription alac(44100, 2);
    alac.setFormat(kAudioFormatAppleLossless);
    alac.setFlags(0);
    // 24 bits must end up as the matching source flag, after which the bit depth itself is 0. The
    // flags were cleared first, so the flag found below can come only from this depth.
    alac.setBitDepth(24);
    ASSERT_TRUE(alac.complete());
    EXPECT_EQ(alac.flags(), kAppleLosslessFormatFlag_24BitSourceData);
    EXPECT_EQ(alac.bitDepth(), 0u);

    // Linear PCM keeps a container the caller chose.
    QBLAudioStreamDescription pcm(44100, 2);
    pcm.setFlags(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh);
    pcm.setBitDepth(24);
    // Two channels of 24 bits would fit in 6 bytes, but here each sits in a 4-byte container. This
    // is written after the setters because they would recompute it.
    pcm.description().mBytesPerFrame = 8;
    // A missing packet length becomes 1 for PCM, which makes the packet as large as the 8-byte
    // frame.
    pcm.description().mFramesPerPacket = 0;
    ASSERT_TRUE(pcm.complete());
    EXPECT_EQ(pcm.description().mBytesPerFrame, 8u);
    EXPECT_EQ(pcm.bytesPerPacket(), 8u);
    EXPECT_EQ(pcm.framesPerPacket(), 1u);
}

TEST(QBLAudioStreamDescription, CompleteRefusesUnknownFormatsWithAnError)
{
    QBLAudioStreamDescription d;
    d.setFormat(QBLFourCharCode("FLAC"));
    // A copy of the struct, taken to prove that the refused call left the description as it was.
    const AudioStreamBasicDescription before = d.description();
    QBLErrorRef error;
    EXPECT_FALSE(d.complete(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioStreamDescriptionErrorDomain");
    EXPECT_EQ(error->code(), kAudioFormatUnsupportedDataFormatError);
    EXPECT_EQ(QBLAudioStreamDescription(before), d);
    EXPECT_FALSE(d.complete());  // no out-parameter: the flag alone

    // Naming the format is not enough: with everything else cleared, even linear PCM is refused.
    QBLAudioStreamDescription empty;
    empty.clear();
    empty.setFormat(kAudioFormatLinearPCM);
    EXPECT_FALSE(empty.complete());
}

TEST(QBLAudioStreamDescription, FormatNames)
{
    EXPECT_EQ(QBLAudioStreamDescription().formatName(), "Linear PCM");
    EXPECT_EQ(QBLAudioStreamDescription::formatName(QBLFourCharCode("ulaw")), QStringLiteral("\u00B5Law"));
    EXPECT_EQ(QBLAudioStreamDescription::formatName(QBLFourCharCode("cac3")), "AC-3");
    // The low byte 0x31 is 49 in decimal, the ACM code that is added to the name.
    EXPECT_EQ(QBLAudioStreamDescription::formatName(0x6D730031), "Microsoft GSM 6.10 - ACM code 49");
    EXPECT_EQ(QBLAudioStreamDescription::formatName(QBLFourCharCode("FLAC")), "unknown");
}

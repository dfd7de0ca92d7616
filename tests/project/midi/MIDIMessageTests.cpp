/*
 * Feeds literal bytes to the MIDI message classes and checks what comes back, then does the same
 * with numbers and text for the note formatter. Most tests go from raw bytes through make() to a
 * message, cast that to its concrete class, and read or set single fields. Others start from the
 * default layout that message<T>() gives and compare the whole buffer through bytesOf(). The tests
 * share no state, so they can run in any order; inside a test the setters build on each other, and
 * later expectations depend on the values set before them.
 */
#include "project/core/QBLMIDIMessage.h"
#include "project/core/QBLMIDINoteFormatter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The result can be null: the table below expects that for bytes that select no class, and for
// data that is too long. Tests that go on to use the message check it or the cast first.
QBLMIDIMessageRef make(const QByteArray& bytes, double timestamp = 0)
{
    return QBLMIDIMessage::messageWithData(bytes, timestamp);
}

// The explicit length matters because MIDI data is full of zero bytes. Built from the pointer
// alone, the array would end at the first zero, and 90 00 00 would compare as one byte.
QByteArray bytesOf(const QBLMIDIMessage& message)
{
    return QByteArray(reinterpret_cast<const char*>(message.bytes()), message.length());
}

// One row for each choice the class lookup has to make, including status bytes that have no class.
TEST(QBLMIDIMessage, ClassesComeFromTheStatusByteAndTheBytesThatArePresent)
{
    struct Case {
        QByteArray bytes;
        // Compared by content with EXPECT_STREQ, since equal names need not share an address.
        const char* className;  // null: none
    };
    // Each row gives its length, because several strings hold \x00 and would otherwise be cut
    // there. A velocity of 0 turns a note-on status into a note off, while 90 on its own stays a
    // note on. For F0 messages the bytes after the status decide, and a layout that is too short
    // falls back to the general class.
    const Case cases[] = {
        {QByteArray("\x3C", 1), nullptr},
        {QByteArray("\x90\x3C\x00", 3), "QBLMIDINoteOffMessage"},
        {QByteArray("\x90\x3C\x01", 3), "QBLMIDINoteOnMessage"},
        {QByteArray("\x90", 1), "QBLMIDINoteOnMessage"},  // the velocity has not come yet
        {QByteArray("\x8F\x3C\x40", 3), "QBLMIDINoteOffMessage"},
        {QByteArray("\xA0\x3C\x40", 3), "QBLMIDIAftertouchMessage"},
        {QByteArray("\xB0\x07\x40", 3), "QBLMIDIControllerMessage"},
        {QByteArray("\xC0\x05", 2), "QBLMIDIProgramChangeMessage"},
        {QByteArray("\xD0\x05", 2), "QBLMIDIChannelPressureMessage"},
        {QByteArray("\xE0\x00\x40", 3), "QBLMIDIPitchWheelMessage"},
        {QByteArray("\xF1\x10", 2), "QBLMIDIMTCQuarterFrameMessage"},
        {QByteArray("\xF2\x10\x10", 3), "QBLMIDISongPositionMessage"},
        {QByteArray("\xF3\x01", 2), "QBLMIDISongSelectMessage"},
        {QByteArray("\xF4", 1), nullptr},
        {QByteArray("\xF5", 1), nullptr},
        {QByteArray("\xF6", 1), "QBLMIDITuneRequestMessage"},
        {QByteArray("\xF7", 1), nullptr},
        {QByteArray("\xF8", 1), "QBLMIDIClockMessage"},
        {QByteArray("\xF9", 1), "QBLMIDITickMessage"},
        {QByteArray("\xFA", 1), "QBLMIDIStartMessage"},
        {QByteArray("\xFB", 1), "QBLMIDIContinueMessage"},
        {QByteArray("\xFC", 1), "QBLMIDIStopMessage"},
        {QByteArray("\xFD", 1), nullptr},
        {QByteArray("\xFE", 1), "QBLMIDIActiveSenseMessage"},
        {QByteArray("\xFF", 1), "QBLMIDIResetMessage"},
        {QByteArray("\xF0\xF7", 2), "QBLMIDISysexMessage"},
        {QByteArray("\xF0\x7F\x7F\x01\x01\x21\x3B\x3B\x1D\xF7", 10), "QBLMIDIMTCFullFrameMessage"},
        {QByteArray("\xF0\x7F\x7F\x01\x02\x21\x3B\x3B\x1D\xF7", 10), "QBLMIDIMTCFullFrameMessage"},
        {QByteArray("\xF0\x7F\x7F\x02\x01\x21\x3B\x3B\x1D\xF7", 10), "QBLMIDISysexMessage"},
        // Shorter than their layouts: plain system exclusive messages.
        {QByteArray("\xF0\x7F\x7F\x01\xF7", 5), "QBLMIDISysexMessage"},
        {QByteArray("\xF0\x7E\x00\x01\x00\xF7", 6), "QBLMIDISysexMessage"},
        {QByteArray("\xF0\x7E\x00\x02\x00\xF7", 6), "QBLMIDISysexMessage"},
        {QByteArray("\xF0\x7E\x00\x7F", 4), "QBLMIDISysexMessage"},
        {QByteArray("\xF0\x7E\x00\x7F\x05\xF7", 6), "QBLMIDISDSSuccessMessage"},
        {QByteArray("\xF0\x7E\x00\x7E\x05\xF7", 6), "QBLMIDISDSErrorMessage"},
        {QByteArray("\xF0\x7E\x00\x7D\x05\xF7", 6), "QBLMIDISDSCancelMessage"},
        {QByteArray("\xF0\x7E\x00\x7C\x05\xF7", 6), "QBLMIDISDSWaitMessage"},
        {QByteArray("\xF0\x7E\x00\x06\x01\xF7", 6), "QBLMIDISysexMessage"},
    };
    for (const Case& c : cases) {
        // The lookup is asked directly as well as through make(), so a failure shows whether the
        // choice of class or the construction went wrong.
        const QBLMIDIMessageClass* cls = QBLMIDIMessage::classForMIDIBytes(
            reinterpret_cast<const uint8_t*>(c.bytes.constData()), size_t(c.bytes.size()));
        // Kept in a variable because the failure messages take its constData(). It names the row
        // that failed, as the loop alone would not.
        const QByteArray hex = c.bytes.toHex(' ');
        // With no class, construction has to fail too. The continue keeps the null class away from
        // the className access further down.
        if (!c.className) {
            EXPECT_EQ(cls, nullptr) << hex.constData();
            EXPECT_EQ(make(c.bytes), nullptr) << hex.constData();
            continue;
        }
        ASSERT_NE(cls, nullptr) << hex.constData();
        EXPECT_STREQ(cls->className, c.className) << hex.constData();
        const QBLMIDIMessageRef message = make(c.bytes);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->className(), QString::fromLatin1(c.className));
        // Construction keeps the bytes as they came: a one-byte 90 stays one byte long and is not
        // filled up to three.
        EXPECT_EQ(message->length(), c.bytes.size());
        // Log names are padded to eight characters so that the text after them lines up; "SongPos"
        // with its 300 and "MTCFulFr" with its timecode, further down, both show this.
        EXPECT_EQ(message->logName().size(), 8) << c.className;
    }
    // The first byte is F0, which selects a class by itself, so it is the size that makes this
    // null: 70000 is above 65535, the largest 16-bit count.
    EXPECT_EQ(make(QByteArray(70000, '\xF0')), nullptr) << "longer than a packet";
}

// Reads come from received bytes, writes go to default messages, and a value out of range is
// clamped, not wrapped.
TEST(QBLMIDIMessage, VoiceMessagesReadAndClampTheirFields)
{
    auto off = std::dynamic_pointer_cast<QBLMIDINoteOffMessage>(make(QByteArray("\x90\x3C\x00", 3)));
    ASSERT_TRUE(off);
    // Channels count from 1, while the status byte stores them from 0 in its low four bits: 90 is
    // channel 1 and 9F is channel 16.
    EXPECT_EQ(off->channel(), 1);
    EXPECT_EQ(off->note(), 60);
    EXPECT_EQ(off->velocity(), 0);
    auto on = std::dynamic_pointer_cast<QBLMIDINoteOnMessage>(make(QByteArray("\x9F\x3C\x40", 3)));
    ASSERT_TRUE(on);
    EXPECT_EQ(on->channel(), 16);
    // Numbers are right-aligned in fixed columns and a blank ends the line, so this string changes
    // with any change of width.
    EXPECT_EQ(on->logDescription(), QStringLiteral("Ch 16  Note On   60   64 "));
    EXPECT_EQ(on->description(), QStringLiteral("QBLMIDINoteOnMessage: note 60, velocity 64"));

    // Starts from the class's own default layout, here three bytes on channel 1, and not from
    // received data.
    auto empty = QBLMIDIMessage::message<QBLMIDINoteOnMessage>();
    EXPECT_EQ(bytesOf(*empty), QByteArray("\x90\x00\x00", 3));
    EXPECT_EQ(empty->channel(), 1);
    empty->setChannel(10);
    // Channel 10 is stored as 9, and the upper four bits keep the message kind: 90 becomes 99.
    EXPECT_EQ(empty->status(), 0x99);
    // Clamping gives 127. Masking to seven bits would give 72 instead, a different but valid note
    // that nobody asked for.
    empty->setNote(200);
    EXPECT_EQ(empty->note(), 127);

    // Only the status byte exists, so the velocity has nowhere to go. The setter must neither
    // write past the end nor grow the message, and the getter answers 0 for the absent byte.
    auto shortNote = std::dynamic_pointer_cast<QBLMIDINoteOnMessage>(make(QByteArray("\x90", 1)));
    ASSERT_TRUE(shortNote);
    shortNote->setVelocity(100);
    EXPECT_EQ(shortNote->velocity(), 0);
    EXPECT_EQ(shortNote->length(), 1);

    auto controller = QBLMIDIMessage::message<QBLMIDIControllerMessage>();
    // 0.5 × 127 is 63.5 and rounds up to 64; -1 and 2 clamp to the ends. NaN needs a row of its
    // own because its comparisons are false, so it can slip through a plain range check.
    const std::pair<float, int> floats[] = {{0.5f, 64}, {-1.0f, 0}, {2.0f, 127}, {NAN, 0}};
    for (const auto& [x, stored] : floats) {
        controller->setFloatValue(x);
        EXPECT_EQ(controller->value(), stored) << x;
    }
    // One name for each seven-bit controller number, so the number itself is the index: 7 finds
    // "Channel Volume".
    EXPECT_EQ(QBLMIDIControllerMessage::controllerNames().size(), 128);
    EXPECT_EQ(QBLMIDIControllerMessage::controllerNames()[7], QStringLiteral("Channel Volume"));

    auto wheel = QBLMIDIMessage::message<QBLMIDIPitchWheelMessage>();
    // The value has 14 bits, sent as two seven-bit bytes with the low one first: 8192 is 64 × 128
    // + 0, hence 00 40. It is the centre of the range and reads as 0.0.
    wheel->setValue(8192);
    EXPECT_EQ(bytesOf(*wheel), QByteArray("\xE0\x00\x40", 3));
    EXPECT_FLOAT_EQ(wheel->floatValue(), 0.0f);
    wheel->setFloatValue(1.0f);
    // The top of the range is 127 × 128 + 127 = 16383, and -1 maps to 0 at the other end.
    EXPECT_EQ(wheel->value(), 16383);
    wheel->setFloatValue(-1.0f);
    EXPECT_EQ(wheel->value(), 0);
    EXPECT_EQ(wheel->description(), QStringLiteral("QBLMIDIPitchWheelMessage: floatValue -1.000"));

    auto position = QBLMIDIMessage::message<QBLMIDISongPositionMessage>();
    // 300 does not fit in seven bits. It is stored as 2 × 128 + 44, so this checks both data
    // bytes.
    position->setBeat(300);
    EXPECT_EQ(position->beat(), 300);
    EXPECT_EQ(position->logDescription(), QStringLiteral("SongPos   300"));
}

// The payload length is unsigned: subtracting a header and an end byte that are not there would
// give a huge number instead of 0.
TEST(QBLMIDIMessage, SystemExclusivePayloadsNeverUnderflow)
{
    struct Case {
        QByteArray bytes;
        int manufacturer;
        // Offset of the payload from the message's first byte; the length beside it leaves out the
        // closing F7.
        size_t start;
        size_t length;
    };
    // A nonzero byte after F0 is the whole manufacturer ID, so the payload starts at 2 and holds 6
    // - 2 - 1 = 3 bytes. A zero byte announces two more: 20 29 gives 32 × 128 + 41 = 4137, with
    // the payload at 4. In the cut-off rows the start stops at the message's end and the length is
    // 0, even where F7 is read as part of the ID.
    const Case cases[] = {
        {QByteArray("\xF0\x41\x10\x42\x12\xF7", 6), 0x41, 2, 3},
        {QByteArray("\xF0\x00\x20\x29\x01\xF7", 6), 4137, 4, 1},
        {QByteArray("\xF0\xF7", 2), 0, 2, 0},
        {QByteArray("\xF0\x00\xF7", 3), 0, 3, 0},
        {QByteArray("\xF0\x00\x20\xF7", 4), 0x20 * 128 + 0xF7, 4, 0},
        {QByteArray("\xF0\x00\x20", 3), 0, 3, 0},
    };
    for (const Case& c : cases) {
        auto sysex = std::dynamic_pointer_cast<QBLMIDISysexMessage>(make(c.bytes));
        ASSERT_TRUE(sysex) << c.bytes.toHex(' ').constData();
        EXPECT_EQ(sysex->manufacturerID(), c.manufacturer) << c.bytes.toHex(' ').constData();
        // Compared as a distance, so that a start equal to the message's length is allowed: it
        // points just past the last byte and is never read here.
        EXPECT_EQ(sysex->sysexData() - sysex->bytes(), ptrdiff_t(c.start)) << c.bytes.toHex(' ').constData();
        EXPECT_EQ(sysex->sysexDataLength(), c.length) << c.bytes.toHex(' ').constData();
    }
    // The log counts the three payload bytes, not the six of the message.
    EXPECT_EQ(make(QByteArray("\xF0\x41\x10\x42\x12\xF7", 6))->logDescription(), QStringLiteral("Sysex     (3 bytes)"));
}

TEST(QBLMIDIMessage, FullFrameTimecode)
{
    auto frame = std::dynamic_pointer_cast<QBLMIDIMTCFullFrameMessage>(
        make(QByteArray("\xF0\x7F\x7F\x01\x01\x21\x3B\x3B\x1D\xF7", 10)));
    ASSERT_TRUE(frame);
    // Type and hours share the byte 21, binary 0 01 00001: the type is the two bits above the low
    // five, and the hours are those five. The next bytes are plain numbers, 3B = 59 and 1D = 29.
    EXPECT_EQ(frame->type(), 1);
    EXPECT_EQ(frame->rate(), 1u);
    EXPECT_EQ(frame->hours(), 1);
    EXPECT_EQ(frame->minutes(), 59);
    EXPECT_EQ(frame->seconds(), 59);
    EXPECT_EQ(frame->frames(), 29);
    EXPECT_EQ(frame->logDescription(), QStringLiteral("MTCFulFr  01:59:59:29"));
    // 30 would fit into the five bits, so the limit of 23 has to come from the setter. Hours are
    // read again after the type is set, to show that neither setter disturbs the other's part of
    // the shared byte.
    frame->setHours(30);
    frame->setType(7);
    EXPECT_EQ(frame->hours(), 23);
    EXPECT_EQ(frame->type(), 3);
    // 9 does not fit into the type's two bits; the type still reads 3 afterwards.
    frame->setRate(9);
    EXPECT_EQ(frame->type(), 3);

    // Received bytes report "all devices": the initializer writes the frame.
    auto received = std::dynamic_pointer_cast<QBLMIDIMTCFullFrameMessage>(
        make(QByteArray("\xF0\x7F\x05\x01\x02\x21\x3B\x3B\x1D\xF7", 10)));
    ASSERT_TRUE(received);
    // The third byte came in as 05, yet the message reports 7F.
    EXPECT_EQ(received->sysexID(), 0x7F);
    auto empty = QBLMIDIMessage::message<QBLMIDIMTCFullFrameMessage>();
    // A default frame is already complete, with header, sub-IDs and F7 in place and the time at
    // zero, so callers need only set the fields they care about.
    EXPECT_EQ(bytesOf(*empty), QByteArray("\xF0\x7F\x7F\x01\x01\x00\x00\x00\x00\xF7", 10));
    EXPECT_TRUE(empty->isRealtime());
}

TEST(QBLMIDIMessage, SampleDumpHeaderAndDataPackets)
{
    auto header = QBLMIDIMessage::message<QBLMIDISDSHeaderMessage>();
    ASSERT_EQ(header->length(), 21);
    EXPECT_EQ(header->status(), 0xF0);
    EXPECT_FALSE(header->loop().has_value());
    // The rate is derived from a stored period, so both directions have to handle 0 without
    // dividing by it.
    EXPECT_EQ(header->rate(), 0u) << "a period of 0 divides nothing";
    header->setRate(0);
    EXPECT_EQ(header->rate(), 0u);
    header->setDepth(16);
    // At 16 bits the two counts agree. At 12 bits frame 3 maps to word 3, but word 3 maps to frame
    // 4, so the conversions are not inverses of each other at each depth. A depth of 0 answers 0.
    EXPECT_EQ(header->wordForFrame(3), 3u);
    EXPECT_EQ(header->frameForWord(3), 3u);
    header->setDepth(12);
    EXPECT_EQ(header->wordForFrame(3), 3u);
    EXPECT_EQ(header->frameForWord(3), 4u);
    header->setDepth(0);
    EXPECT_EQ(header->wordForFrame(3), 0u);

    header->setDepth(16);
    // Rate and frames come before the loop, because loop points are given in seconds and the
    // sample length of the later case is 5000 / 1000 = 5.0 seconds.
    header->setRate(1000);
    header->setFrames(5000);
    header->setSampleNumber(300);
    EXPECT_EQ(header->rate(), 1000u);
    EXPECT_EQ(header->sampleNumber(), 300u);
    EXPECT_EQ(header->description(), QStringLiteral("sampleNumber: 300, depth: 16, rate: 1000, frames: 5000"));
    // At 1000 frames a second these are frames 500 and 2000, whole numbers, so the seconds read
    // back exactly.
    header->setLoop(QBLMIDISampleLoop{0.5, 2.0, QStringLiteral("backward")});
    auto loop = header->loop();
    ASSERT_TRUE(loop);
    EXPECT_DOUBLE_EQ(loop->start, 0.5);
    EXPECT_DOUBLE_EQ(loop->end, 2.0);
    EXPECT_EQ(loop->loopType, QStringLiteral("backward"));
    // Clearing does not bring back the "no loop" of a fresh header: loop() still has a value
    // afterwards.
    header->setLoop(std::nullopt);
    EXPECT_DOUBLE_EQ(header->loop()->end, 5.0) << "both loop points take the sample length";
    // Neither number can be converted to a frame count directly. The call has to survive both, and
    // the empty type reads back as "forward".
    header->setLoop(QBLMIDISampleLoop{NAN, 1e30, {}});
    EXPECT_EQ(header->loop()->loopType, QStringLiteral("forward"));

    auto data = QBLMIDIMessage::message<QBLMIDISDSDataMessage>();
    ASSERT_EQ(data->length(), 127);
    // The checksum is the XOR of the bytes between F0 and itself. For an empty packet that is 7E ^
    // 02 = 7C, stored just before the F7.
    EXPECT_EQ(data->bytes()[125], 0x7C);
    EXPECT_EQ(data->bytes()[126], 0xF7);
    EXPECT_TRUE(data->confirmChecksum());
    uint8_t payload[120];
    // Values 0 to 119 stay below 128, as MIDI data bytes must.
    for (int i = 0; i < 120; ++i)
        payload[i] = uint8_t(i);
    data->setData(payload);
    EXPECT_TRUE(data->confirmChecksum());
    // ID and packet number lie inside the checksummed range, so their setters have to renew it as
    // setData() does. The payload 0 to 119 XORs to 0, which leaves 7E ^ 05 ^ 02 ^ 09 = 70.
    data->setSysexID(5);
    data->setPacketNumber(9);
    EXPECT_TRUE(data->confirmChecksum());
    EXPECT_EQ(data->description(), QStringLiteral("SDS packet number 9"));
    // Writing through data() bypasses the setters, so the checksum goes stale and one flipped bit
    // is enough to show it.
    data->data()[3] ^= 1;
    EXPECT_FALSE(data->confirmChecksum());
}

TEST(QBLMIDIMessage, EqualityCopiesTimestampsAndArchives)
{
    const auto a = make(QByteArray("\x90\x3C\x40", 3), 1.5);
    const auto b = make(QByteArray("\x90\x3C\x40", 3), 7.0);
    // Only the timestamps differ, 1.5 against 7.0, so equality goes by content and not by time.
    EXPECT_TRUE(a->isEqualToMessage(*b));
    EXPECT_DOUBLE_EQ(a->timestamp(), 1.5);
    // The packet counts nanoseconds: 1.5 seconds are 1,500,000,000.
    EXPECT_EQ(a->packet()->timeStamp, 1'500'000'000u);
    const auto base = QBLMIDIMessage::message(QBLMIDIMessage::messageClass());
    EXPECT_FALSE(base->isEqualToMessage(*a));

    // The copy is made through the base reference and still has to keep the concrete class, the
    // bytes and the time.
    const auto copy = a->copy();
    EXPECT_EQ(copy->className(), a->className());
    EXPECT_TRUE(copy->isEqualToMessage(*a));
    EXPECT_DOUBLE_EQ(copy->timestamp(), 1.5);

    // A full round trip through bytes: the class name in the archive decides what is built again.
    const auto back = QBLMIDIMessage::unarchive(a->archivedData());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->className(), QStringLiteral("QBLMIDINoteOnMessage"));
    EXPECT_TRUE(back->isEqualToMessage(*a));
    EXPECT_DOUBLE_EQ(back->timestamp(), 1.5);

    // Archives name only registered message classes, with whole layouts.
    QVariantMap foreign = a->properties();
    // Everything else in the map is still valid, so the refusal rests on the class name alone.
    foreign.insert(QStringLiteral("class"), QStringLiteral("QBLAudioProcessor"));
    EXPECT_FALSE(QBLMIDIMessage::messageWithProperties(foreign));
    QVariantMap shortFrame = a->properties();
    // The map holds a note's three bytes, while a full frame needs ten. Accepting it would let the
    // field readers run past the data.
    shortFrame.insert(QStringLiteral("class"), QStringLiteral("QBLMIDIMTCFullFrameMessage"));
    EXPECT_FALSE(QBLMIDIMessage::messageWithProperties(shortFrame));

    // Converting a double that does not fit into an unsigned integer is undefined in C++, so
    // negative values and NaN go to 0 and huge ones stop at the maximum.
    EXPECT_EQ(QBLMIDIMessage::machineTimestampForTimestamp(-1), 0u);
    EXPECT_EQ(QBLMIDIMessage::machineTimestampForTimestamp(NAN), 0u);
    EXPECT_EQ(QBLMIDIMessage::machineTimestampForTimestamp(1e300), UINT64_MAX);
    // Here the status byte decides the length. A note needs three bytes and has two, and F0 has no
    // fixed length, so both are refused; the program change below takes its two bytes and leaves
    // 99 behind.
    EXPECT_FALSE(QBLMIDIMessage::messageWithBytes(reinterpret_cast<const uint8_t*>("\x90\x3C"), 2, 0));
    EXPECT_FALSE(QBLMIDIMessage::messageWithBytes(reinterpret_cast<const uint8_t*>("\xF0\x01\xF7"), 3, 0));
    const auto fixed = QBLMIDIMessage::messageWithBytes(reinterpret_cast<const uint8_t*>("\xC1\x05\x99"), 3, 0);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->length(), 2);
}

// Octaves start at -2: the number is (octave + 2) × 12 plus the step, so 60 is C3 and 127, ten
// octaves and 7 steps, is G8.
TEST(QBLMIDINoteFormatter, NamesAndNumbers)
{
    QBLMIDINoteFormatter formatter;
    EXPECT_EQ(formatter.stringForObjectValue(61), QStringLiteral("C#3"));
    EXPECT_EQ(formatter.stringForObjectValue(60), QStringLiteral("C3"));
    EXPECT_EQ(formatter.stringForObjectValue(0), QStringLiteral("C-2"));
    EXPECT_EQ(formatter.stringForObjectValue(127), QStringLiteral("G8"));
    // A number outside 0 to 127 gives empty text, and an invalid value gives a null string.
    EXPECT_EQ(formatter.stringForObjectValue(128), QStringLiteral(""));
    EXPECT_TRUE(formatter.stringForObjectValue(QVariant()).isNull());

    // G9 would be 139 and stops at 127, while the plain number 200 passes unchanged. A name
    // without an octave counts from the lowest one, so "A" is 9. Unreadable text becomes 0, and
    // empty text an invalid value.
    const std::pair<const char*, QVariant> reads[] = {
        {"C3", 60}, {"c3", 60}, {"Db3", 61}, {"C#3", 61}, {"C-2", 0}, {"G9", 127},
        {"A", 9},   {"200", 200}, {"", QVariant()}, {"H3", 0}, {"x", 0},
    };
    for (const auto& [text, expected] : reads) {
        // 5 is not among the expected results, so a call that leaves the value untouched is
        // noticed.
        QVariant value = 5;
        EXPECT_TRUE(formatter.getObjectValue(&value, QString::fromLatin1(text)));
        EXPECT_EQ(value.isValid(), expected.isValid()) << text;
        if (expected.isValid()) {
            EXPECT_EQ(value.toLongLong(), expected.toLongLong()) << text;
        }
    }
    // These could still grow into a note while being typed, so a name without its octave is
    // allowed. The rejected ones below cannot, and a leading digit counts as such even though a
    // finished "200" is read as a number.
    for (const char* good : {"", "C#", "Eb-1", "g4"})
        EXPECT_TRUE(formatter.isPartialStringValid(QString::fromLatin1(good))) << good;
    for (const char* bad : {"H", "C##", "C--1", "4", "Cx"})
        EXPECT_FALSE(formatter.isPartialStringValid(QString::fromLatin1(bad))) << bad;
}

}  // namespace

/*
 * Checks QBLCRC in three ways: against the catalogue's check values for many widths, through its
 * setters and bit reversal, and against Python's binascii on random data. The catalogue test
 * builds each object from a preset and then overrides its parameters, so one loop covers orders
 * from 3 to 32 bits. The last test pipes hex lines to a python3 process and compares its output
 * line by line, so python3 must be on the path.
 */
#include "project/files/QBLCRC.h"
#include "tests/project/files/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

struct Catalogue {
    const char* name;
    uint32_t width, polynomial, initial;
    bool reflectIn, reflectOut;
    uint32_t xorOut, check;
};

// Sets the width through a CCITT-16 object when the reflections differ:
// output reflection has no setter, only the two presets choose it.
QBLCRC crcFor(const Catalogue& c)
{
    QBLCRC crc = c.reflectOut ? QBLCRC::crc() : QBLCRC::crcForCCITT16();
    // The width goes first because the setters cut values to the current order. At the CCITT
    // preset's 16 bits, CRC-32/BZIP2's polynomial 0x04C11DB7 would shrink to 0x1DB7.
    crc.setOrder(c.width);
    crc.setPolynomial(c.polynomial);
    crc.setInitialValue(c.initial);
    crc.setXorValue(c.xorOut);
    crc.setReflectInput(c.reflectIn);
    return crc;
}

}  // namespace

TEST(CRC, CatalogueCheckValues)
{
    const Catalogue table[] = {
        {"CRC-32", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xCBF43926},
        {"CRC-16/GSM", 16, 0x1021, 0, false, false, 0xFFFF, 0xCE3C},
        {"CRC-8/SMBUS", 8, 0x07, 0, false, false, 0, 0xF4},
        {"CRC-16/ARC", 16, 0x8005, 0, true, true, 0, 0xBB3D},
        {"CRC-16/XMODEM", 16, 0x1021, 0, false, false, 0, 0x31C3},
        {"CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF, 0xFC891918},
        {"CRC-32C", 32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xE3069283},
        {"CRC-7/MMC", 7, 0x09, 0, false, false, 0, 0x75},
        {"CRC-5/USB", 5, 0x05, 0x1F, true, true, 0x1F, 0x19},
        {"CRC-3/GSM", 3, 0x3, 0, false, false, 0x7, 0x4},
    };
    for (const Catalogue& c : table) {
        QBLCRC crc = crcFor(c);
        EXPECT_EQ(crc.order(), c.width) << c.name;
        EXPECT_EQ(crc.crcForString(QStringLiteral("123456789")), c.check) << c.name;
        // A second call starts again from the initial value.
        EXPECT_EQ(crc.crcForData(QByteArrayLiteral("123456789")), c.check) << c.name;
    }
    // With no bytes the result is the initial value XORed with the final value: 0xFFFFFFFF ^
    // 0xFFFFFFFF is 0, and 0 ^ 0xFFFF is 0xFFFF.
    EXPECT_EQ(QBLCRC::crc().crcForBuffer(nullptr, 0), 0u);
    EXPECT_EQ(QBLCRC::crcForCCITT16().crcForBuffer(nullptr, 0), 0xFFFFu);
}

TEST(CRC, SettersKeepTheParametersConsistent)
{
    QBLCRC crc = QBLCRC::crcForCCITT16();
    // Orders outside 1 to 32 are ignored, so the mask and high bit still belong to 16.
    crc.setOrder(0);
    crc.setOrder(33);
    EXPECT_EQ(crc.order(), 16u);
    EXPECT_EQ(crc.mask(), 0xFFFFu);
    EXPECT_EQ(crc.highBit(), 0x8000u);
    // Bits above the order are dropped: 0x11021 & 0xFFFF is 0x1021.
    crc.setPolynomial(0x11021);
    crc.setInitialValue(0x10000);
    crc.setXorValue(0x1FFFF);
    EXPECT_EQ(crc.polynomial(), 0x1021u);
    EXPECT_EQ(crc.initialValue(), 0u);
    EXPECT_EQ(crc.xorValue(), 0xFFFFu);
    // A changed polynomial rebuilds the table: XMODEM's check differs only by
    // the final XOR, ARC needs a new table.
    crc.setXorValue(0);
    EXPECT_EQ(crc.crcForString(QStringLiteral("123456789")), 0x31C3u);
    crc.setPolynomial(0x8005);
    crc.setReflectInput(true);
    EXPECT_NE(crc.crcForString(QStringLiteral("123456789")), 0x31C3u);
    EXPECT_EQ(QBLCRC::reflect(0x01, 8), 0x80u);
    EXPECT_EQ(QBLCRC::reflect(0x3, 4), 0xCu);
    // Only the low four bits take part: 0xF1 counts as 0001 and becomes 1000. A width of 0 returns
    // the value unchanged.
    EXPECT_EQ(QBLCRC::reflect(0xF1, 4), 0x8u);
    EXPECT_EQ(QBLCRC::reflect(0x1234, 0), 0x1234u);
    EXPECT_EQ(QBLCRC::reflect(1, 32), 0x80000000u);
}

TEST(CRC, EqualsPythonBinascii)
{
    QRandomGenerator random(1234);
    QByteArray script("import binascii,sys\n"
                      "for line in sys.stdin.read().split():\n"
                      "    d = bytes.fromhex(line)\n"
                      "    print('%08x %04x' % (binascii.crc32(d), binascii.crc_hqx(d, 0) ^ 0xFFFF))\n");
    QByteArray input;
    QList<QByteArray> buffers;
    for (int i = 0; i < 40; ++i) {
        // The length is 1 to 2999. An empty buffer would give a blank line, which split() in the
        // script drops, shifting all later results.
        QByteArray data(qsizetype(random.bounded(1, 3000)), '\0');
        for (char& c : data)
            c = char(random.bounded(256));
        buffers.append(data);
        input += data.toHex() + '\n';
    }
    int code = -1;
    // Without trimmed() the final newline would add an empty element and break the size check.
    const QList<QByteArray> lines = FilesTest::run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script)}, &code, input)
                                        .trimmed()
                                        .split('\n');
    ASSERT_EQ(code, 0);
    ASSERT_EQ(lines.size(), buffers.size());
    QBLCRC crc32 = QBLCRC::crc();
    QBLCRC ccitt = QBLCRC::crcForCCITT16();
    for (qsizetype i = 0; i < buffers.size(); ++i) {
        const QByteArray expected = QByteArray::number(crc32.crcForData(buffers[i]), 16).rightJustified(8, '0') + ' ' +
                                    QByteArray::number(ccitt.crcForData(buffers[i]), 16).rightJustified(4, '0');
        EXPECT_EQ(lines[i], expected) << i;
    }
}

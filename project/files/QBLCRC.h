#pragma once
// Cyclic redundancy checks of any width from 1 to 32 bits, described by the
// six parameters of the catalogue of parametrised CRC algorithms. Widths of
// 8 bits and more use a 256-entry table made on first use; narrower widths
// are computed bit by bit.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class QBLCRC {
public:
    // CRC-32 (ISO HDLC, zlib).
    QBLCRC();
    static QBLCRC crc() { return QBLCRC(); }
    // CRC-16/GSM, the check of each CD-TEXT pack.
    static QBLCRC crcForCCITT16();
    void initForCCITT16();

    uint32_t order() const { return m_order; }
    uint32_t polynomial() const { return m_polynomial; }
    uint32_t initialValue() const { return m_initialValue; }
    uint32_t xorValue() const { return m_xorValue; }
    bool reflectInput() const { return m_reflectInput; }
    bool reflectOutput() const { return m_reflectOutput; }
    uint32_t mask() const { return m_mask; }
    uint32_t highBit() const { return m_highBit; }

    // Ignored outside 1 to 32. Set the order before the values, which are
    // checked against its mask.
    void setOrder(uint32_t order);
    // Each ignored when the value has bits above the mask.
    void setPolynomial(uint32_t polynomial);
    void setInitialValue(uint32_t value);
    void setXorValue(uint32_t value);
    void setReflectInput(bool reflect);

    uint32_t crcForBuffer(const void* bytes, size_t length);
    uint32_t crcForData(const QByteArray& data) { return crcForBuffer(data.constData(), size_t(data.size())); }
    // Over the UTF-8 bytes, without a terminating zero.
    uint32_t crcForString(const QString& string) { return crcForData(string.toUtf8()); }

    // The low `bits` bits in reverse order; higher bits are dropped. 0 bits
    // returns the value unchanged.
    static uint32_t reflect(uint32_t value, uint32_t bits);

private:
    void buildTable();
    uint32_t bitwise(const unsigned char* bytes, size_t length) const;

    uint32_t m_order = 32;
    uint32_t m_polynomial = 0x04C11DB7;
    uint32_t m_initialValue = 0xFFFFFFFF;
    uint32_t m_xorValue = 0xFFFFFFFF;
    bool m_reflectInput = true;
    bool m_reflectOutput = true;
    uint32_t m_mask = 0xFFFFFFFF;
    uint32_t m_highBit = 0x80000000;
    // Empty until first use and after a change that alters the entries.
    std::vector<uint32_t> m_table;
};

/*
 * Computes a checksum in three stages: load the register with the initial value, feed in the
 * message bytes, then reflect and XOR the result. The setters keep the parameters within the
 * current mask, and those that alter the table entries also empty the table, so crcForBuffer
 * rebuilds it on its next use. That lazy build writes to the object, so concurrent calls on one
 * instance need outside locking.
 */
#include "project/files/QBLCRC.h"

QBLCRC::QBLCRC() = default;

QBLCRC QBLCRC::crcForCCITT16()
{
    QBLCRC crc;
    crc.initForCCITT16();
    return crc;
}

void QBLCRC::initForCCITT16()
{
    *this = QBLCRC();
    setOrder(16);
    setPolynomial(0x1021);
    setInitialValue(0);
    setXorValue(0xFFFF);
    setReflectInput(false);
    m_reflectOutput = false;
}

void QBLCRC::setOrder(uint32_t order)
{
    if (order < 1 || order > 32)
        return;
    m_order = order;
    m_highBit = uint32_t(1) << (order - 1);
    // Shifting a 32-bit value by 32 is undefined, so the full width gets its mask as a literal;
    // order 16 gives 0xFFFF.
    m_mask = order == 32 ? 0xFFFFFFFF : (uint32_t(1) << order) - 1;
    m_table.clear();
}

void QBLCRC::setPolynomial(uint32_t polynomial)
{
    if (polynomial & ~m_mask)
        return;
    m_polynomial = polynomial;
    m_table.clear();
}

void QBLCRC::setInitialValue(uint32_t value)
{
    if (!(value & ~m_mask))
        m_initialValue = value;
}

void QBLCRC::setXorValue(uint32_t value)
{
    if (!(value & ~m_mask))
        m_xorValue = value;
}

void QBLCRC::setReflectInput(bool reflect)
{
    m_reflectInput = reflect;
    m_table.clear();
}

uint32_t QBLCRC::reflect(uint32_t value, uint32_t bits)
{
    if (bits == 0)
        return value;
    uint32_t out = 0;
    for (uint32_t i = 0; i < bits && i < 32; ++i)
        if (value & (uint32_t(1) << i))
            out |= uint32_t(1) << (bits - 1 - i);
    return out;
}

void QBLCRC::buildTable()
{
    m_table.resize(256);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = m_reflectInput ? reflect(i, 8) : i;
        // Lines the byte up with the top of the register, which needs an order of at least 8. With
        // order 16 and polynomial 0x1021, unreflected entry 1 starts as 0x0100, reaches 0x8000
        // after seven shifts and ends as 0x1021.
        r <<= m_order - 8;
        for (int bit = 0; bit < 8; ++bit) {
            const bool top = r & m_highBit;
            r <<= 1;
            if (top)
                r ^= m_polynomial;
        }
        if (m_reflectInput)
            r = reflect(r, m_order);
        m_table[i] = r & m_mask;
    }
}

// Widths below 8 bits cannot index the byte table; the register is shifted
// one message bit at a time, which is the catalogue's definition.
uint32_t QBLCRC::bitwise(const unsigned char* bytes, size_t length) const
{
    const uint32_t polynomial = m_polynomial & m_mask;
    uint32_t r = m_initialValue & m_mask;
    for (size_t i = 0; i < length; ++i) {
        const uint32_t b = m_reflectInput ? reflect(bytes[i], 8) : bytes[i];
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = ((r & m_highBit) != 0) != (((b >> bit) & 1) != 0);
            r = (r << 1) & m_mask;
            if (top)
                r ^= polynomial;
        }
    }
    // This register is never mirrored, so the output flag alone decides, unlike in crcForBuffer.
    if (m_reflectOutput)
        r = reflect(r, m_order);
    return (r ^ m_xorValue) & m_mask;
}

uint32_t QBLCRC::crcForBuffer(const void* buffer, size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (m_order < 8)
        return bitwise(bytes, length);
    if (m_table.empty())
        buildTable();
    uint32_t r = m_reflectInput ? reflect(m_initialValue, m_order) : m_initialValue;
    if (m_reflectInput) {
        for (size_t i = 0; i < length; ++i)
            r = (r >> 8) ^ m_table[(r ^ bytes[i]) & 0xFF];
    } else {
        const uint32_t shift = m_order - 8;
        // Bits shifted above the order stay in r; the index ignores them and the final mask
        // removes them.
        for (size_t i = 0; i < length; ++i)
            r = (r << 8) ^ m_table[((r >> shift) ^ bytes[i]) & 0xFF];
    }
    // The reflected loop already holds a mirrored register, so a reversal is due only when the two
    // flags differ.
    if (m_reflectInput != m_reflectOutput)
        r = reflect(r, m_order);
    return (r ^ m_xorValue) & m_mask;
}

#pragma once

#include <cstdint>

// Four-character code with the first character in the most significant byte.
constexpr uint32_t QBLFourCharCode(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8)
        | uint32_t(uint8_t(code[3]));
}

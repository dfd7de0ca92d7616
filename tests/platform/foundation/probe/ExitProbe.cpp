// Ends with the status its argument gives, its memory freed after its end.
#include "platform/foundation/Allocator.h"

#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    freeMemoryAfterExit();
    // Enough touched pages for the freeing to be work.
    constexpr std::size_t size = std::size_t(64) << 20;
    const std::unique_ptr<char[]> memory(new char[size]);
    std::memset(memory.get(), 1, size);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}

// Bytes as a "sonavel:" URL handed to the running program, every question
// answered Run (or Add): scripts run against the scripting tests' model and
// are cancelled when they run long; installed actions are removed again.
// Built twice: fuzz_shell_url takes URLs up to 4 KiB, fuzz_shell_long_url
// longer ones, up to what a later start may forward (1 MiB).

#include "fuzz/shell/ShellFuzzing.h"

#ifndef SONAVEL_LONG_URLS
constexpr size_t kShortest = 0;
constexpr size_t kLongest = 4096;
#else
constexpr size_t kShortest = 4097;
constexpr size_t kLongest = size_t(1) << 20;
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    shellfuzzing::application(kShortest ? "fuzz_shell_long_url" : "fuzz_shell_url");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kShortest || size > kLongest)
        return 0;
    QBLApplication* application = shellfuzzing::application("");
    shellfuzzing::runWithModel(*application, [&] {
        application->getUrl(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    });
    return 0;
}

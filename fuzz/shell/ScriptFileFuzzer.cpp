// Bytes as a script of the Scripts menu (".applescript"), chosen from the
// menu: read, compiled and run against the scripting tests' model, cancelled
// when it runs long.

#include "fuzz/shell/ShellFuzzing.h"
#include "fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    shellfuzzing::application("fuzz_script_file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("applescript");
    QBLApplication* application = shellfuzzing::application("");
    const QUrl url = file.set(data, size);
    shellfuzzing::runWithModel(*application, [&] { application->delegate()->executeUserApplescript(url); });
    return 0;
}

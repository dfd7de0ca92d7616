// Bytes as a ".sonavelaction" file opened by the program: read, decoded,
// checked and compiled against the scripting tests' model, installed as a
// custom action (saved and put in the Actions menu), then removed again.

#include "fuzz/shell/ShellFuzzing.h"
#include "fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    shellfuzzing::application("fuzz_action_file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("sonavelaction");
    QBLApplication* application = shellfuzzing::application("");
    const QString path = file.set(data, size).toLocalFile();
    shellfuzzing::runWithModel(*application, [&] { application->delegate()->openFiles({path}); });
    return 0;
}

// Bytes as a stored custom action (a property list in the Actions folder):
// what the reader takes must survive its own save and read unchanged.

#include "fuzz/shell/ShellFuzzing.h"
#include "fuzz/support/FuzzInput.h"
#include "project/shell/interface/ActionFiles.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    shellfuzzing::application("fuzz_custom_action");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("action");
    static QTemporaryDir folder;
    shellfuzzing::application("");
    QString reason;
    const ActionPtr action = ActionFiles::readCustomAction(file.set(data, size).toLocalFile(), &reason);
    if (!action) {
        if (reason.isEmpty())
            std::abort();
        return 0;
    }
    const QString copy = folder.filePath(QStringLiteral("copy"));
    action->setURL(QUrl::fromLocalFile(copy));
    // Texts a property list cannot hold (control characters) fail to save;
    // what was saved reads back the same.
    if (!action->save())
        return 0;
    const ActionPtr again = ActionFiles::readCustomAction(copy, &reason);
    if (!again || again->properties() != action->properties())
        std::abort();
    return 0;
}

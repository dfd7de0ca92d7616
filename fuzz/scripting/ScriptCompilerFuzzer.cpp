// Random text to the script compiler, against the scripting tests' dictionary
// (multi-word terms, labels and enumerations): it must refuse or compile,
// never crash or hang, however deep the nesting.

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptProgram.h"
#include "tests/platform/scripting/TestModel.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestModel* model = new TestModel;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        compileScript(QStringLiteral("tell application \"Sonavel\"\n") + text + QStringLiteral("\nend tell"), model->environment);
    } catch (const ScriptException& e) {
        if (e.error.number >= 0)
            __builtin_trap();  // compile errors are always negative
    }
    return 0;
}

// Random text to the script compiler, against a small dictionary with
// multi-word terms, labels and enumerations: it must refuse or compile, never
// crash or hang, however deep the nesting.

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptProgram.h"
#include "platform/scripting/ScriptingEnvironment.h"

#include <cstddef>
#include <cstdint>

namespace {

QVariantMap property(const char* term, const char* key, const char* type)
{
    return {{"term", term}, {"key", key}, {"type", type}};
}

ScriptingEnvironment& environment()
{
    static ScriptingEnvironment* env = [] {
        auto* e = new ScriptingEnvironment;
        const QVariantMap plist{
            {"classes",
             QVariantList{
                 QVariantMap{{"term", "application"}, {"className", "FuzzApplication"},
                             {"elements", QVariantList{QVariantMap{{"class", "document"}, {"key", "documents"}}}}},
                 QVariantMap{{"term", "document"}, {"className", "FuzzDocument"},
                             {"elements", QVariantList{QVariantMap{{"class", "layer"}, {"key", "layers"}}}},
                             {"properties", QVariantList{property("current workspace", "currentWorkspace", "layer"),
                                                         property("number of channels", "numberOfChannels", "integer")}}},
                 QVariantMap{{"term", "layer"}, {"className", "FuzzLayer"},
                             {"properties", QVariantList{property("name", "name", "text"), property("location", "location", "real")}}},
             }},
            {"commands",
             QVariantList{
                 QVariantMap{{"term", "render"},
                             {"directParameter", QVariantMap{{"type", "layer"}}},
                             {"parameters", QVariantList{QVariantMap{{"term", "as type"}, {"key", "format"}, {"type", "format"}},
                                                         QVariantMap{{"term", "in"}, {"key", "File"}, {"type", "file"}},
                                                         QVariantMap{{"term", "in URL"}, {"key", "URL"}, {"type", "text"}},
                                                         QVariantMap{{"term", "from"}, {"key", "start"}, {"type", "real"}},
                                                         QVariantMap{{"term", "to"}, {"key", "end"}, {"type", "real"}}}}},
                 QVariantMap{{"term", "remove audio from"}, {"directParameter", QVariantMap{{"type", "any"}}}},
             }},
            {"enumerations",
             QVariantList{QVariantMap{{"name", "format"},
                                      {"enumerators", QVariantList{QVariantMap{{"term", "AIFF"}, {"value", "AIFF File"}},
                                                                   QVariantMap{{"term", "Ogg Vorbis"}, {"value", "Ogg"}}}}}}},
        };
        e->setApplication(std::make_shared<ScriptApplication>("Sonavel", ScriptDictionary::fromPropertyList(plist), nullptr));
        return e;
    }();
    return *env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        compileScript(QStringLiteral("tell application \"Sonavel\"\n") + text + QStringLiteral("\nend tell"), environment());
    } catch (const ScriptException& e) {
        if (e.error.number >= 0 && e.error.number != 0)
            __builtin_trap();  // compile errors are always negative
    }
    return 0;
}

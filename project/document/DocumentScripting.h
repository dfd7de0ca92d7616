#pragma once
// The model's side of scripting: the application's dictionary resource, the
// to-many keys scripts reach and the command handlers of the model classes
// (registered in ScriptHandlers when the library loads).

#include "platform/scripting/ScriptDictionary.h"

#include <memory>

namespace DocumentScripting {

inline constexpr char DictionaryPath[] = ":/resources/Scripting.plist";
// The dictionary, read once; none when the resource does not load.
std::shared_ptr<const ScriptDictionary> dictionary();

}  // namespace DocumentScripting

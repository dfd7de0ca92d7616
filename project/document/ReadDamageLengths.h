#pragma once
// A length that reading held to the time line, on an object a later
// reading may tell better (an edit against its sample file, once the model
// is in place): its note waits for that reading, which takes it and says
// either how it read the length or what reading held it to. Kept with the
// thread's ReadDamage collector; nothing is kept without one.

#include <optional>

namespace ReadDamageLengths {
struct Held {
    double saved = 0;
    double read = 0;
};
void hold(const void* object, double saved, double read);
std::optional<Held> take(const void* object);
}

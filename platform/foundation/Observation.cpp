#include "platform/foundation/Observation.h"

namespace {

// By name too, for connections made with the string-based syntax.
const int s_registration = [] {
    qRegisterMetaType<IndexSet>("IndexSet");
    return qRegisterMetaType<ToManyChange>("ToManyChange");
}();

}  // namespace

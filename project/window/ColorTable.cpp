/*
 * Keeps the replaceable colour lookup in a function-local static, built on first use, so static
 * initialisers may call setHook.
 */
#include "project/window/ColorTable.h"

namespace ColorTable {

namespace {
Hook& hook()
{
    static Hook installed;
    return installed;
}
}  // namespace

Hook setHook(Hook replacement)
{
    Hook old = std::move(hook());
    hook() = std::move(replacement);
    return old;
}

QColor colorAtIndex(qsizetype index)
{
    return hook() ? hook()(index) : QColor();
}

}  // namespace ColorTable

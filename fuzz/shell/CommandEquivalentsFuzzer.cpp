// Bytes as a "_modified.plist", a preset or an imported file: checked as a
// shortcut file, applied to the shipped command tree, saved, and read back
// into a fresh tree, which must end with the same shortcuts.

#include "platform/foundation/PropertyList.h"
#include "project/shell/QBLCommandHierarchy.h"

#include <QTemporaryDir>

#include <cstdlib>

namespace {

QList<std::pair<char16_t, quint64>> shortcuts(const QBLCommandHierarchy& hierarchy)
{
    QList<std::pair<char16_t, quint64>> keys;
    for (const auto& command : hierarchy.commands())
        keys.append({command->keyEquivalentCode(), command->keyEquivalentModifiers()});
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir support;
    static QBLCommandHierarchy tree;
    static QBLCommandHierarchy fresh;
    static const bool loaded = tree.loadDefaultCommands(QStringLiteral(":/resources/commands.plist"))
        && fresh.loadDefaultCommands(QStringLiteral(":/resources/commands.plist"));
    if (!loaded)
        abort();
    QDir().mkpath(support.path() + QStringLiteral("/Commands"));
    QFile file(QBLCommandHierarchy::modifiedCommandsPath(support.path()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();

    const QVariant checked = QBLCommandHierarchy::readCommandEquivalentsFile(file.fileName());
    if (checked.isValid() && checked.typeId() != QMetaType::QVariantList)
        abort();
    tree.loadCommandEquivalents(support.path());
    if (!tree.saveModifiedCommands(support.path()))
        abort();
    fresh.loadCommandEquivalents(support.path());
    if (shortcuts(tree) != shortcuts(fresh))
        abort();
    return 0;
}

#pragma once
// The application's command tree: the top-level groups in order, the flat
// list of commands key matching walks, and the user's key equivalents saved
// apart from the defaults ("Commands/_modified.plist" in the support
// folder). No Widgets, so the model runs headless. Main thread.

#include "project/shell/QBLCommand.h"
#include "project/shell/QBLCommandGroup.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

class QBLCommandHierarchy {
public:
    QBLCommandHierarchy();
    ~QBLCommandHierarchy();

    const QList<QBLCommandGroupPtr>& commandHierarchy() const { return m_groups; }
    void addCommandGroup(const QBLCommandGroupPtr& group);
    void insertCommandGroup(const QBLCommandGroupPtr& group, qsizetype index);
    void removeCommandGroup(const QBLCommandGroup* group);
    void removeAllGroups();
    // Every top-level group followed by its deep groups.
    QList<QBLCommandGroupPtr> commandGroups() const;
    // The deep commands of every top-level group, in hierarchy order.
    QList<QBLCommandPtr> commands() const;

    // Replaces the tree by the groups of a "commands.plist" (a file or a
    // resource); anything unreadable gives an empty tree (false).
    bool loadDefaultCommands(const QString& path);
    bool loadDefaultCommands(const QVariant& propertyList);
    // Every command back at its defaults, then the user's saved equivalents.
    void loadCommandEquivalents(const QString& supportFolder);
    // Applies a "_modified.plist" array (entries that name no command or
    // carry other types are passed over).
    void applyCommandEquivalents(const QVariant& entries);
    // A shortcut file from outside (a preset, an import): its array when
    // every entry is a dictionary, else an invalid value.
    static QVariant readCommandEquivalentsFile(const QString& path);
    // The commands whose shortcut differs from their default, as saved.
    QVariantList modifiedCommands() const;
    bool saveModifiedCommands(const QString& supportFolder) const;
    static QString modifiedCommandsPath(const QString& supportFolder);

    // The first enabled command with this code and exact mask; only commands
    // of menu groups when `menuOnly`. None when no command matches.
    QBLCommand* commandForKey(char16_t code, quint64 mask, bool menuOnly = false) const;

private:
    void refreshIndex() const;

    QList<QBLCommandGroupPtr> m_groups;
    // Rebuilt when a command's key or the tree changes.
    mutable quint64 m_indexGeneration = 0;
    mutable std::vector<QBLCommandPtr> m_flat;
    mutable QHash<quint64, std::vector<QBLCommand*>> m_byKey;
    mutable QHash<QString, std::vector<QBLCommand*>> m_byIdentifier;
};

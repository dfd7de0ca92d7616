#pragma once
// The smart-edits bar in a document window over sox-made files imported
// through the document, shared by the bar's tests.

#include "tests/project/window/WindowTestSupport.h"

#include "project/document/Channel.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>

class Asset;
class Edit;
class Layer;
class RowTableView;
class SmartEditsBar;
class UndoManager;
class Workspace;

struct SmartEditsFixture : WindowFixture {
    SmartEditsBar* bar = nullptr;
    std::shared_ptr<Workspace> workspace;
    // The imported assets by the base name of their file.
    QHash<QString, std::shared_ptr<Asset>> assets;

    // Imports the files, by name, that `path` gives and waits for them.
    SmartEditsFixture(const QStringList& files, const std::function<QString(const QString&)>& path);

    bool settled() const;
    // Finds the window's bar, expanded, with room for its rows.
    void openBar();
    // The key of the asset's channel.
    QString key(const QString& asset, int channel = 0) const;
    // A new edit at the end of the channel's list, without fades.
    std::shared_ptr<Edit> addEdit(const ChannelPtr& channel, double location, double length, double assetStart,
                                  const QString& assetKey);
    static void removeAllEdits(const Layer& layer);
    UndoManager& undo();
    void settle();
    RowTableView& table();

private:
    qsizetype m_expected;
};

/*
 * Imports audio files into a new document window and gives tests short ways to reach the
 * smart-edits bar, its table and the layer's edits. The constructor waits until the import is
 * over; openBar() must then succeed before table() is used, as table() dereferences the bar. Undo
 * goes through the workspace that was current at construction, even if a test switches to another
 * one later.
 */
#include "tests/project/bars/SmartEditsTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "project/bars/SmartEditsBar.h"
#include "project/document/Asset.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/window/ContentArea.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

SmartEditsFixture::SmartEditsFixture(const QStringList& files, const std::function<QString(const QString&)>& path)
    : WindowFixture(true), m_expected(files.size())
{
    workspace = document->currentWorkspace();
    EXPECT_TRUE(std::make_shared<ImportOperation>());
    QVariantList urls;
    for (const QString& name : files)
        urls.append(QUrl::fromLocalFile(path(name)));
    document->importItems(urls, {});
    EXPECT_TRUE(waitUntil([&] { return settled(); }, 60000));
    // Keyed by file name without extension, so "three.wav" is found as "three".
    for (const auto& asset : document->assets())
        assets.insert(QFileInfo(asset->name()).completeBaseName(), asset);
}

// The asset count alone is not enough, as an asset can be in the document while its operation is
// still running.
bool SmartEditsFixture::settled() const
{
    if (document->countOfAssets() < m_expected)
        return false;
    for (const auto& asset : document->assets())
        if (asset->operation())
            return false;
    return true;
}

void SmartEditsFixture::openBar()
{
    bar = dynamic_cast<SmartEditsBar*>(window->contentArea()->barForClassName(QStringLiteral("SmartEditsBar")));
    if (bar) {
        bar->setExpanded(true);
        QCoreApplication::processEvents();
        bar->table()->resize(800, 300);
    }
}

QString SmartEditsFixture::key(const QString& asset, int channel) const
{
    // Takes the key from the asset's own first edit; a channel without edits gives an empty
    // string.
    const auto c = assets.value(asset)->objectInChannelsAtIndex(channel);
    return c && c->countOfEdits() ? c->objectInEditsAtIndex(0)->assetKey() : QString();
}

std::shared_ptr<Edit> SmartEditsFixture::addEdit(const ChannelPtr& channel, double location, double length,
                                                 double assetStart, const QString& assetKey)
{
    auto edit = Edit::edit();
    edit->setAssetKey(assetKey);
    edit->setLocation(location);
    edit->setLength(length);
    edit->setAssetStart(assetStart);
    edit->setStartFadeLength(0);
    edit->setEndFadeLength(0);
    // Appended whatever its location, so a channel's edits may be out of time order.
    channel->insertObjectInEditsAtIndex(edit, channel->countOfEdits());
    return edit;
}

void SmartEditsFixture::removeAllEdits(const Layer& layer)
{
    for (qsizetype i = 0; i < layer.countOfChannels(); ++i) {
        const auto channel = layer.objectInChannelsAtIndex(i);
        channel->removeEditsAtIndexes(IndexSet(IndexSet::Range{0, IndexSet::Index(channel->countOfEdits())}));
    }
}

UndoManager& SmartEditsFixture::undo() { return *workspace->undoManager(); }

void SmartEditsFixture::settle()
{
    // Events run first, so that changes they make still fall into the undo group closed here.
    QCoreApplication::processEvents();
    undo().endUndoGrouping();
}

RowTableView& SmartEditsFixture::table() { return *bar->table(); }

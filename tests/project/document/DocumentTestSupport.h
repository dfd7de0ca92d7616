#pragma once
// Fixtures of the document model tests: a fake document and a workspace
// with layers and channels.

#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/DocumentModel.h"
#include "project/document/Workspace.h"

#include <QCoreApplication>

namespace DocumentTest {

struct FakeDocument : ScriptableObject, WorkspaceDocument {
    int changes = 0;
    ScriptSpecifierRef objectSpecifier() const override
    {
        return ScriptSpecifier::index(ScriptSpecifier::application(QStringLiteral("Sonavel")), QStringLiteral("documents"),
                                      {}, 1);
    }
    std::shared_ptr<QBLAudioArrangementAssetController> controller;
    void updateChangeCount() override { ++changes; }
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return controller; }
    qsizetype indexOfObjectInWorkspaces(const Workspace*) const override { return 0; }
};

// Closes the undo group of this event-loop turn.
inline void endTurn() { QCoreApplication::processEvents(); }

inline EditPtr makeEdit(double location, double length, double assetStart = 0)
{
    auto edit = Edit::edit();
    edit->setLocation(location);
    edit->setLength(length);
    edit->setAssetStart(assetStart);
    return edit;
}

// A layer with `channels` empty channels.
inline LayerPtr makeLayer(int channels, const QString& name = {})
{
    auto layer = Layer::layer();
    if (!name.isNull())
        layer->setName(name);
    QList<ChannelPtr> list;
    for (int i = 0; i < channels; ++i)
        list.append(Channel::channel());
    if (channels > 0)
        layer->insertChannels(list, IndexSet(IndexSet::Range{0, channels}));
    return layer;
}

struct WorkspaceFixture {
    std::shared_ptr<FakeDocument> document = std::make_shared<FakeDocument>();
    WorkspacePtr workspace = Workspace::workspace();
    WorkspaceFixture() { workspace->setDocument(document); }
    UndoManager& undo() { return *workspace->undoManager(); }
    // Appends layers without leaving an undo step.
    LayerPtr addLayer(int channels, const QString& name = {})
    {
        auto layer = makeLayer(channels, name);
        undo().disableUndoRegistration();
        workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
        undo().enableUndoRegistration();
        return layer;
    }
};

// Registers defaults in memory for the length of a test.
struct DefaultsScope {
    QVariantMap saved;
    explicit DefaultsScope(const QVariantMap& values)
    {
        // The model registers its own defaults once, on first use; done
        // later, that would overwrite this scope's values.
        DocumentModel::registerDefaults();
        for (auto it = values.begin(); it != values.end(); ++it)
            saved.insert(it.key(), UserDefaults::standard().value(it.key()));
        UserDefaults::standard().registerDefaults(values);
    }
    ~DefaultsScope() { UserDefaults::standard().registerDefaults(saved); }
};

// A document whose asset controller holds one silent asset at `rate`.
inline std::shared_ptr<FakeDocument> documentWithAsset(double rate, QString* key)
{
    auto document = std::make_shared<FakeDocument>();
    document->controller = std::make_shared<QBLAudioArrangementAssetController>();
    document->controller->addAssetData(QByteArray(int(sizeof(float)) * int(rate) * 20, 0), rate, key);
    return document;
}

}  // namespace DocumentTest

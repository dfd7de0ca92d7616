#pragma once
// Index paths of model objects for drags: positions in the open documents
// (front to back), the document's workspaces, the workspace's layers (+ 1,
// 0 for the master layer), then channels or effects, then edits or
// automations. A path names its document only by position, so a reader
// accepts it only when it still resolves to the very object that wrote the
// pasteboard item (the pasteboard keeps that object weakly): a closed
// document, a removed object or a changed document order give nothing, and
// so does a path on an item without a writer (from outside the process).

#include "platform/foundation/IndexPath.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Arrangement;
class Automation;
class Channel;
class Edit;
class Effect;
class Layer;
class Pasteboard;
class QBLAudioArrangementAssetController;
class Workspace;
class WorkspaceDocument;

// The open documents as index paths see them; the document controller
// implements it and installs itself with ModelPasteboard::setDocumentLookup.
class DocumentLookup {
public:
    virtual ~DocumentLookup() = default;
    // The document's position front to back; -1 when it is not open.
    virtual qsizetype indexOfDocument(const WorkspaceDocument* document) const = 0;
    // The workspace at `workspace` of the document at `document` front to
    // back; none when either position is out of range.
    virtual std::shared_ptr<Workspace> workspaceAt(qsizetype document, qsizetype workspace) const = 0;
};

namespace ModelPasteboard {

// None: no path can be written or resolved.
void setDocumentLookup(DocumentLookup* lookup);

// None when an owner is missing or does not list the object.
std::optional<IndexPath> indexPathOfLayer(const Layer& layer);
std::optional<IndexPath> indexPathOfChannel(const Channel& channel);
std::optional<IndexPath> indexPathOfEdit(const Edit& edit);
std::optional<IndexPath> indexPathOfEffect(const Effect& effect);
std::optional<IndexPath> indexPathOfAutomation(const Automation& automation);

// None unless the path has exactly the object's depth and every position
// names an object.
std::shared_ptr<Layer> layerAtIndexPath(const IndexPath& path);
std::shared_ptr<Channel> channelAtIndexPath(const IndexPath& path);
std::shared_ptr<Edit> editAtIndexPath(const IndexPath& path);
std::shared_ptr<Effect> effectAtIndexPath(const IndexPath& path);
std::shared_ptr<Automation> automationAtIndexPath(const IndexPath& path);

// `resolved` when it is the very object `source` (the item's writer), else none.
template <class T>
std::shared_ptr<T> sameObject(std::shared_ptr<T> resolved, const std::shared_ptr<const void>& source)
{
    if (!resolved || !source || resolved.owner_before(source) || source.owner_before(resolved))
        return nullptr;
    return resolved;
}

// The asset keys of every saved form the pasteboard holds (layers,
// channels, arrangements, assets), at any depth: what a paste would play.
// References are not read: they name live objects, which the model holds.
QSet<QString> assetKeysOnPasteboard(const Pasteboard& pasteboard);

// The keys the edits of `arrangements` play that `controller` holds no
// audio for (all of them without a controller), each once, in the order met.
QStringList missingAssetKeys(const QList<std::shared_ptr<Arrangement>>& arrangements,
                             const QBLAudioArrangementAssetController* controller);

// What a paste refused for missing audio tells the user: the message names
// the layer (`layerName`, empty for copied edits), the informative text the
// sample files.
struct MissingAudio {
    QString message;
    QString informative;
};
MissingAudio missingAudio(const QString& layerName, const QStringList& keys);

}  // namespace ModelPasteboard

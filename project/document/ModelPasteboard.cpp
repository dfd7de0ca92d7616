/*
 * Carries model objects over the pasteboard in two forms: an archived index path that refers to a
 * live object, and a saved form from which a new object is built. Writing a path climbs from the
 * object through its owners to the document, adding one position per level. Reading walks the same
 * positions down from the installed lookup, then keeps the result only if it is the object that
 * wrote the item. Paths therefore need a lookup installed first, while saved forms need neither
 * lookup nor writer. Separate helpers collect asset keys and word the message for audio that a
 * paste lacks.
 */
#include "project/document/ModelPasteboard.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLError.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/SavedForm.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"

#include <algorithm>

namespace {

// Not owned or deleted here. Paths are written and resolved through this pointer, so the installed
// object must stay alive until it is replaced, for instance by null.
DocumentLookup* installedLookup = nullptr;

// A keyed archive of a dictionary; anything else reads as none.
std::optional<QVariantMap> unarchivedDictionary(const QByteArray& data)
{
    PlatformError error;
    const QVariant value = KeyedArchive::unarchive(data, &error);
    // Both tests are needed: an archive can decode without error and still hold a list or a
    // string, which toMap would turn into an empty map that looks like a genuine empty dictionary.
    if (!error.isNull() || value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

QStringList one(const char* type)
{
    return {QString::fromLatin1(type)};
}

} // namespace

namespace ModelPasteboard {

// Replaces the earlier lookup at once. No resolved object is cached, so the next path call already
// uses the new one.
void setDocumentLookup(DocumentLookup* lookup)
{
    installedLookup = lookup;
}

// Builds the three-position prefix that the deeper paths extend. The second ordinary layer in the
// first workspace of the frontmost document gives {0, 0, 2}.
std::optional<IndexPath> indexPathOfLayer(const Layer& layer)
{
    const auto workspace = layer.workspace();
    const auto document = workspace ? workspace->document() : nullptr;
    // A missing workspace also leaves the document null, so this one test lets both be
    // dereferenced below.
    if (!document || !installedLookup)
        return std::nullopt;
    const qsizetype documentIndex = installedLookup->indexOfDocument(document.get());
    const qsizetype workspaceIndex = document->indexOfObjectInWorkspaces(workspace.get());
    qsizetype layerIndex = -1;
    // Layers are matched by address, not by content, so a duplicate with equal properties is not
    // mistaken for this one.
    if (workspace->masterLayer().get() == &layer) {
        layerIndex = 0;
    } else {
        for (qsizetype i = 0; i < workspace->countOfLayers(); ++i) {
            if (workspace->objectInLayersAtIndex(i).get() == &layer) {
                // Shifted by one to keep 0 free for the master layer. layerAtPrefix takes the one
                // off again, so the two must change together.
                layerIndex = i + 1;
                break;
            }
        }
    }
    // A negative position means that this level does not list the object. No path is better than
    // one with a hole, which could resolve to something else.
    if (documentIndex < 0 || workspaceIndex < 0 || layerIndex < 0)
        return std::nullopt;
    return IndexPath({documentIndex, workspaceIndex, layerIndex});
}

// Extends the layer's path by the channel's position: the second channel of the layer at {0, 0, 2}
// gives {0, 0, 2, 1}. A channel that still knows its layer but is no longer listed there falls
// through the loop and gets no path.
std::optional<IndexPath> indexPathOfChannel(const Channel& channel)
{
    const auto layer = channel.layer();
    if (!layer)
        return std::nullopt;
    auto path = indexPathOfLayer(*layer);
    if (!path)
        return std::nullopt;
    for (qsizetype i = 0; i < layer->countOfChannels(); ++i) {
        if (layer->objectInChannelsAtIndex(i).get() == &channel)
            return path->indexPathByAddingIndex(i);
    }
    return std::nullopt;
}

// Goes one level deeper than a channel, to five positions. A failure at any owner above ends the
// climb, so a partial path is never returned.
std::optional<IndexPath> indexPathOfEdit(const Edit& edit)
{
    const auto channel = edit.documentChannel();
    if (!channel)
        return std::nullopt;
    auto path = indexPathOfChannel(*channel);
    if (!path)
        return std::nullopt;
    for (qsizetype i = 0; i < channel->countOfEdits(); ++i) {
        if (channel->objectInEditsAtIndex(i).get() == &edit)
            return path->indexPathByAddingIndex(i);
    }
    return std::nullopt;
}

// An effect path has the same depth as a channel path and no mark of its kind. {0, 0, 2, 1} can
// mean the second channel or the second effect, and the class that reads the path decides which.
std::optional<IndexPath> indexPathOfEffect(const Effect& effect)
{
    const auto layer = effect.layer();
    if (!layer)
        return std::nullopt;
    auto path = indexPathOfLayer(*layer);
    if (!path)
        return std::nullopt;
    for (qsizetype i = 0; i < layer->countOfEffects(); ++i) {
        if (layer->objectInEffectsAtIndex(i).get() == &effect)
            return path->indexPathByAddingIndex(i);
    }
    return std::nullopt;
}

std::optional<IndexPath> indexPathOfAutomation(const Automation& automation)
{
    // The cast gives null both for a missing owner and for one that is not an Effect; either way
    // no path is written.
    const auto effect = std::dynamic_pointer_cast<Effect>(automation.effect());
    if (!effect)
        return std::nullopt;
    auto path = indexPathOfEffect(*effect);
    if (!path)
        return std::nullopt;
    for (qsizetype i = 0; i < effect->countOfAutomations(); ++i) {
        if (effect->objectInAutomationsAtIndex(i).get() == &automation)
            return path->indexPathByAddingIndex(i);
    }
    return std::nullopt;
}

namespace {

// Resolves the first three positions and ignores any that follow, so each public function has to
// check the exact length itself.
std::shared_ptr<Layer> layerAtPrefix(const IndexPath& path)
{
    if (!installedLookup || path.length() < 3)
        return nullptr;
    const auto workspace = installedLookup->workspaceAt(path.indexAtPosition(0), path.indexAtPosition(1));
    if (!workspace)
        return nullptr;
    const qsizetype layer = path.indexAtPosition(2);
    if (layer == 0)
        return workspace->masterLayer();
    // Ordinary layers are numbered from 1 to countOfLayers inclusive, hence the test with > and
    // not >=. With two layers, position 2 is the last one and becomes list index 1.
    if (layer > workspace->countOfLayers())
        return nullptr;
    return workspace->objectInLayersAtIndex(layer - 1);
}

std::shared_ptr<Channel> channelAtPrefix(const IndexPath& path)
{
    const auto layer = layerAtPrefix(path);
    // Position 3 is there to read because both callers have already required a length of 4 or 5.
    const qsizetype index = path.indexAtPosition(3);
    if (!layer || index < 0 || index >= layer->countOfChannels())
        return nullptr;
    return layer->objectInChannelsAtIndex(index);
}

// Reads the same position 3 as channelAtPrefix, but looks it up among the layer's effects.
std::shared_ptr<Effect> effectAtPrefix(const IndexPath& path)
{
    const auto layer = layerAtPrefix(path);
    return layer ? layer->objectInEffectsAtIndex(path.indexAtPosition(3)) : nullptr;
}

} // namespace

std::shared_ptr<Effect> effectAtIndexPath(const IndexPath& path)
{
    // The exact length matters: the prefix helper does not look past position 3, so a
    // five-position automation path would otherwise resolve to the effect that owns the
    // automation.
    return path.length() == 4 ? effectAtPrefix(path) : nullptr;
}

std::shared_ptr<Automation> automationAtIndexPath(const IndexPath& path)
{
    const auto effect = path.length() == 5 ? effectAtPrefix(path) : nullptr;
    // The cast gives null when the object found there is not an Automation, the same answer as for
    // a path that leads nowhere.
    return effect ? std::dynamic_pointer_cast<Automation>(effect->objectInAutomationsAtIndex(path.indexAtPosition(4)))
                  : nullptr;
}

std::shared_ptr<Layer> layerAtIndexPath(const IndexPath& path)
{
    return path.length() == 3 ? layerAtPrefix(path) : nullptr;
}

std::shared_ptr<Channel> channelAtIndexPath(const IndexPath& path)
{
    // Turns away a five-position edit path, which would otherwise be read as its channel.
    return path.length() == 4 ? channelAtPrefix(path) : nullptr;
}

std::shared_ptr<Edit> editAtIndexPath(const IndexPath& path)
{
    if (path.length() != 5)
        return nullptr;
    const auto channel = channelAtPrefix(path);
    const qsizetype index = path.indexAtPosition(4);
    if (!channel || index >= channel->countOfEdits())
        return nullptr;
    return channel->editAt(index);
}

// Reads each item under each of its types, so an object offered in several forms is decoded
// several times; the set folds the repeated keys.
QSet<QString> assetKeysOnPasteboard(const Pasteboard& pasteboard)
{
    // Whatever type a saved form is written under: keyed archives first,
    // then plain property lists (a channel's).
    QSet<QString> keys;
    for (qsizetype i = 0; i < pasteboard.itemCount(); ++i) {
        for (const QString& type : pasteboard.types(i)) {
            const QByteArray data = pasteboard.dataForType(i, type);
            if (data.isEmpty())
                continue;
            PlatformError error;
            QVariant value = KeyedArchive::unarchive(data, &error);
            // An error from the keyed reader only says that the bytes are not a keyed archive. The
            // same bytes then go to the property list reader, whose result replaces the value.
            if (!error.isNull())
                value = PropertyList::read(data);
            savedform::collectAssetKeys(value, keys);
        }
    }
    return keys;
}

QStringList missingAssetKeys(const QList<std::shared_ptr<Arrangement>>& arrangements,
                             const QBLAudioArrangementAssetController* controller)
{
    QStringList missing;
    QSet<QString> seen;
    for (const auto& arrangement : arrangements) {
        if (!arrangement)
            continue;
        for (const auto& edit : arrangement->documentEdits()) {
            const QString key = edit->assetKey();
            if (key.isEmpty() || seen.contains(key))
                continue;
            // Marked before the controller is asked, so a key costs one lookup however many edits
            // play it. Edits playing K1, K2, K1 with only K2 held give a list with K1 once.
            seen.insert(key);
            if (!controller || !controller->assetForKey(key))
                missing.append(key);
        }
    }
    return missing;
}

MissingAudio missingAudio(const QString& layerName, const QStringList& keys)
{
    // A long list says its first few and how many more.
    constexpr qsizetype shown = 3;
    QStringList names;
    for (qsizetype i = 0; i < std::min(keys.size(), shown); ++i)
        names.append(QStringLiteral("“") + keys[i] + QStringLiteral("”"));
    QString files = names.join(QStringLiteral(", "));
    // Five keys give three quoted names and a tail formatted with 2; exactly three keys give no
    // tail.
    if (keys.size() > shown)
        files += QLatin1Char(' ')
                 + cocoaFormat(QBLLocalizedString(QStringLiteral("Paste_missingAudio_more")), qint64(keys.size() - shown));
    MissingAudio told;
    told.message = layerName.isEmpty()
                       ? QBLLocalizedString(QStringLiteral("Paste_missingAudio_copied"))
                       : cocoaFormat(QBLLocalizedString(QStringLiteral("Paste_missingAudio_layer")), layerName);
    // Singular or plural follows the full number of keys, not the number of names shown. Any count
    // other than 1 takes the plural text.
    told.informative = cocoaFormat(QBLLocalizedString(keys.size() == 1 ? QStringLiteral("Paste_missingAudio_file")
                                                                       : QStringLiteral("Paste_missingAudio_files")),
                                   files);
    return told;
}

}  // namespace ModelPasteboard

// Edit: a reference on every pasteboard, no content form.

QStringList Edit::readableTypesForPasteboard(const Pasteboard&)
{
    return one(indexPathType);
}

QStringList Edit::writableTypesForPasteboard(const Pasteboard&) const
{
    return one(indexPathType);
}

QByteArray Edit::pasteboardPropertyListForType(const QString& type) const
{
    if (type != QLatin1String(indexPathType))
        return {};
    const auto path = ModelPasteboard::indexPathOfEdit(*this);
    // An edit that cannot be reached from an open document yields empty data, so no dead reference
    // is written.
    return path ? path->archived() : QByteArray();
}

std::shared_ptr<Edit> Edit::objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                             const Pasteboard&, const std::shared_ptr<const void>& source)
{
    // Another type gives a fresh edit, whereas a path that no longer resolves gives null. Only
    // null says that the reference is dead.
    if (type != QLatin1String(indexPathType))
        return Edit::edit();
    const auto path = IndexPath::unarchive(data);
    return path ? ModelPasteboard::sameObject(ModelPasteboard::editAtIndexPath(*path), source) : nullptr;
}

// Channel: a reference on the drag pasteboard, else its saved form as a
// plain property list.

QStringList Channel::readableTypesForPasteboard(const Pasteboard&)
{
    // Reading accepts both forms on any pasteboard, while writing offers one of them, chosen by
    // whether the pasteboard is for a drag.
    return {QString::fromLatin1(propertiesType), QString::fromLatin1(indexPathType)};
}

QStringList Channel::writableTypesForPasteboard(const Pasteboard& pasteboard) const
{
    // The two forms differ in lifetime: the reference works only while the channel stays in an
    // open document, the saved form remains readable after the channel is gone.
    return one(pasteboard.isDrag() ? indexPathType : propertiesType);
}

QByteArray Channel::pasteboardPropertyListForType(const QString& type) const
{
    // A plain property list, unlike the other saved forms written here. The reader below and the
    // second attempt in assetKeysOnPasteboard depend on this format.
    if (type == QLatin1String(propertiesType))
        return PropertyList::write(properties());
    if (type == QLatin1String(indexPathType)) {
        const auto path = ModelPasteboard::indexPathOfChannel(*this);
        return path ? path->archived() : QByteArray();
    }
    return {};
}

std::shared_ptr<Channel> Channel::objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                   const Pasteboard&,
                                                                   const std::shared_ptr<const void>& source)
{
    // Returns before a new channel is made, so a failed reference gives null and not an empty
    // channel that looks like a successful paste.
    if (type == QLatin1String(indexPathType)) {
        const auto path = IndexPath::unarchive(data);
        return path ? ModelPasteboard::sameObject(ModelPasteboard::channelAtIndexPath(*path), source) : nullptr;
    }
    // Data that is not a dictionary, or a type other than these two, leaves this channel as it was
    // created and does not give null.
    auto channel = Channel::channel();
    if (type == QLatin1String(propertiesType)) {
        const QVariant properties = PropertyList::read(data);
        if (properties.typeId() == QMetaType::QVariantMap)
            channel->setProperties(properties.toMap());
    }
    return channel;
}

// Content only: the keyed archive of the saved form.

QStringList Arrangement::readableTypesForPasteboard(const Pasteboard&)
{
    return one(pasteboardType);
}

QStringList Arrangement::writableTypesForPasteboard(const Pasteboard&) const
{
    return one(pasteboardType);
}

QByteArray Arrangement::pasteboardPropertyListForType(const QString& type) const
{
    return type == QLatin1String(pasteboardType) ? KeyedArchive::archive(properties()) : QByteArray();
}

// The source is ignored because content does not refer to a live object. Data that does not decode
// leaves the arrangement as it was created.
std::shared_ptr<Arrangement> Arrangement::objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                           const Pasteboard&,
                                                                           const std::shared_ptr<const void>&)
{
    auto arrangement = Arrangement::arrangement();
    if (type == QLatin1String(pasteboardType)) {
        if (const auto properties = unarchivedDictionary(data))
            arrangement->setProperties(*properties);
    }
    return arrangement;
}

QStringList Asset::readableTypesForPasteboard(const Pasteboard&)
{
    return one(pasteboardType);
}

QStringList Asset::writableTypesForPasteboard(const Pasteboard&) const
{
    return one(pasteboardType);
}

QByteArray Asset::pasteboardPropertyListForType(const QString& type) const
{
    return type == QLatin1String(pasteboardType) ? KeyedArchive::archive(properties()) : QByteArray();
}

// Follows the same course as an arrangement: check the type, decode a dictionary, and apply it to
// a new object only if that worked.
std::shared_ptr<Asset> Asset::objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                               const Pasteboard&, const std::shared_ptr<const void>&)
{
    auto asset = Asset::asset();
    if (type == QLatin1String(pasteboardType)) {
        if (const auto properties = unarchivedDictionary(data))
            asset->setProperties(*properties);
    }
    return asset;
}

QStringList Shape::readableTypesForPasteboard(const Pasteboard&)
{
    return one(pasteboardType);
}

QStringList Shape::writableTypesForPasteboard(const Pasteboard&) const
{
    return one(pasteboardType);
}

QByteArray Shape::pasteboardPropertyListForType(const QString& type) const
{
    return type == QLatin1String(pasteboardType) ? KeyedArchive::archive(properties()) : QByteArray();
}

// Takes no notice of the type: whatever arrives is tried as a keyed archive. Arrangement and Asset
// compare the type first.
std::shared_ptr<Shape> Shape::objectWithPasteboardPropertyList(const QByteArray& data, const QString&,
                                                               const Pasteboard&, const std::shared_ptr<const void>&)
{
    auto shape = Shape::shape();
    if (const auto properties = unarchivedDictionary(data))
        shape->setProperties(*properties);
    return shape;
}

// Hands data and type to the label's own initialiser, so this function decides nothing about which
// types or encodings count.
std::shared_ptr<Label> Label::objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                               const Pasteboard&, const std::shared_ptr<const void>&)
{
    auto label = std::make_shared<Label>();
    label->initWithPasteboardPropertyList(data, type);
    return label;
}

// Automation: a reference on the drag pasteboard, else the keyed archive of
// its saved form.

QStringList Automation::readableTypesForPasteboard(const Pasteboard&)
{
    return {QString::fromLatin1(propertiesType), QString::fromLatin1(indexPathType)};
}

QStringList Automation::writableTypesForPasteboard(const Pasteboard& pasteboard) const
{
    return one(pasteboard.isDrag() ? indexPathType : propertiesType);
}

QByteArray Automation::pasteboardPropertyListForType(const QString& type) const
{
    // A keyed archive here, though Channel writes a plain property list under its constant of the
    // same name. A change of encoding has to be made in the writer and the reader together.
    if (type == QLatin1String(propertiesType))
        return KeyedArchive::archive(properties());
    if (type == QLatin1String(indexPathType)) {
        const auto path = ModelPasteboard::indexPathOfAutomation(*this);
        return path ? path->archived() : QByteArray();
    }
    return {};
}

std::shared_ptr<Automation> Automation::objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                         const Pasteboard&,
                                                                         const std::shared_ptr<const void>& source)
{
    if (type == QLatin1String(indexPathType)) {
        const auto path = IndexPath::unarchive(data);
        // Positions can shift during a drag. If another document comes to the front, {0, 0, 1, 0,
        // 2} now counts from that document and may lead to another automation, which sameObject
        // rejects.
        return path ? ModelPasteboard::sameObject(ModelPasteboard::automationAtIndexPath(*path), source) : nullptr;
    }
    auto automation = Automation::automation();
    if (type == QLatin1String(propertiesType)) {
        if (const auto properties = unarchivedDictionary(data))
            automation->setProperties(*properties);
    }
    return automation;
}

// Layer: a reference on the drag pasteboard, else the keyed archive of its
// properties; a pasted layer makes its own processors.

QStringList Layer::readableTypesForPasteboard(const Pasteboard&)
{
    return {QString::fromLatin1(propertiesType), QString::fromLatin1(indexPathType)};
}

QStringList Layer::writableTypesForPasteboard(const Pasteboard& pasteboard) const
{
    return one(pasteboard.isDrag() ? indexPathType : propertiesType);
}

QByteArray Layer::pasteboardPropertyListForType(const QString& type) const
{
    if (type == QLatin1String(propertiesType))
        return KeyedArchive::archive(properties());
    if (type == QLatin1String(indexPathType)) {
        // The master layer can be dragged by reference too; its path ends in 0.
        const auto path = ModelPasteboard::indexPathOfLayer(*this);
        return path ? path->archived() : QByteArray();
    }
    return {};
}

std::shared_ptr<Layer> Layer::objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                               const Pasteboard&, const std::shared_ptr<const void>& source)
{
    if (type == QLatin1String(indexPathType)) {
        const auto path = IndexPath::unarchive(data);
        return path ? ModelPasteboard::sameObject(ModelPasteboard::layerAtIndexPath(*path), source) : nullptr;
    }
    // Content goes into a newly made layer, so later changes to the copied layer, or its removal,
    // do not affect what is pasted.
    auto layer = Layer::layer();
    if (type == QLatin1String(propertiesType)) {
        if (const auto properties = unarchivedDictionary(data))
            layer->setProperties(*properties);
    }
    return layer;
}

// Effect: a reference on the drag pasteboard, else the keyed archive of its
// settings. Settings come from other programs too: only a registered
// processor class is made, and refused settings reach the user.

QStringList Effect::readableTypesForPasteboard(const Pasteboard&)
{
    return {QString::fromLatin1(settingsType), QString::fromLatin1(indexPathType)};
}

QStringList Effect::writableTypesForPasteboard(const Pasteboard& pasteboard) const
{
    return one(pasteboard.isDrag() ? indexPathType : settingsType);
}

QByteArray Effect::pasteboardPropertyListForType(const QString& type) const
{
    if (type == QLatin1String(settingsType))
        return KeyedArchive::archive(settings());
    if (type == QLatin1String(indexPathType)) {
        const auto path = ModelPasteboard::indexPathOfEffect(*this);
        return path ? path->archived() : QByteArray();
    }
    return {};
}

std::shared_ptr<Effect> Effect::objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                 const Pasteboard&, const std::shared_ptr<const void>& source)
{
    if (type == QLatin1String(indexPathType)) {
        const auto path = IndexPath::unarchive(data);
        return path ? ModelPasteboard::sameObject(ModelPasteboard::effectAtIndexPath(*path), source) : nullptr;
    }
    auto effect = Effect::effect();
    // Another type gives a new effect with no settings applied and no alert; refusal is possible
    // only for the settings type.
    if (type != QLatin1String(settingsType))
        return effect;
    QBLErrorRef error;
    // Data that is not a dictionary is passed on as an empty map and not skipped, so setSettings
    // judges it and a refusal takes the same route as for bad settings.
    if (!effect->setSettings(unarchivedDictionary(data).value_or(QVariantMap()), &error)) {
        // A refusal may come without an error object; the effect is then dropped with no alert.
        if (error)
            error->alert();
        // Null, where the other content readers that decode here return an object left as created:
        // an effect whose settings were refused must not reach the model.
        return nullptr;
    }
    return effect;
}

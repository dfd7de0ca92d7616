/*
 * Checks the two ways model objects travel over a pasteboard: by content, which gives a new object
 * with the same saved form, and by index path, which gives back the very same object while it is
 * still in its place. Most checks go through pasteOne, which writes an object and reads it back as
 * the same type. Paths need a Documents object alive during both steps, because it turns documents
 * and workspaces into numbers and back. The general and drag boards are shared, so a test writes
 * its own contents before reading them, while private boards are made afresh. The later tests
 * cover the size cap, malformed data and effect settings that name an unknown class.
 */
#include "DocumentTestSupport.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLError.h"
#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/ModelPasteboard.h"
#include "project/document/Shape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace DocumentTest;

namespace {

// A document with several workspaces.
struct PasteDocument : ScriptableObject, WorkspaceDocument {
    // The position in this list is the second number of an index path.
    QList<WorkspacePtr> workspaces;
    void updateChangeCount() override {}
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return nullptr; }
    qsizetype indexOfObjectInWorkspaces(const Workspace* workspace) const override
    {
        // Compares addresses, so an equal but different workspace is not found.
        for (qsizetype i = 0; i < workspaces.size(); ++i)
            if (workspaces[i].get() == workspace)
                return i;
        return -1;
    }
};

// The open documents, front to back, installed for the test's length.
struct Documents : DocumentLookup {
    // The position here is the first number of an index path, so reordering the list changes which
    // document a path names.
    QList<std::shared_ptr<PasteDocument>> ordered;
    // The lookup is shared by the whole process. Just one Documents may live at a time, since a
    // second would replace the first and clear the lookup when it dies.
    Documents() { ModelPasteboard::setDocumentLookup(this); }
    ~Documents() override { ModelPasteboard::setDocumentLookup(nullptr); }
    qsizetype indexOfDocument(const WorkspaceDocument* document) const override
    {
        for (qsizetype i = 0; i < ordered.size(); ++i)
            if (ordered[i].get() == document)
                return i;
        return -1;
    }
    WorkspacePtr workspaceAt(qsizetype document, qsizetype workspace) const override
    {
        // The document index is checked by hand. QList::value covers the workspace index, giving a
        // null pointer when it is out of range.
        if (document < 0 || document >= ordered.size())
            return nullptr;
        return ordered[document]->workspaces.value(workspace);
    }
    // A document of `workspaces` workspaces with two layers of two channels each.
    std::shared_ptr<PasteDocument> open(int workspaces)
    {
        auto document = std::make_shared<PasteDocument>();
        for (int w = 0; w < workspaces; ++w) {
            auto workspace = Workspace::workspace();
            workspace->setDocument(document);
            // Filling the workspace is kept out of its undo history.
            workspace->undoManager()->disableUndoRegistration();
            for (int l = 0; l < 2; ++l) {
                auto layer = makeLayer(2);
                for (int c = 0; c < 2; ++c) {
                    // Two edits per channel, starting at 0 and at 2. With two of everything,
                    // removing the first item moves another into its place, which the stale path
                    // test relies on.
                    layer->objectInChannelsAtIndex(c)->insertObjectInEditsAtIndex(makeEdit(0, 1), 0);
                    layer->objectInChannelsAtIndex(c)->insertObjectInEditsAtIndex(makeEdit(2, 1), 1);
                }
                workspace->insertLayers({layer}, IndexSet(l));
            }
            workspace->undoManager()->enableUndoRegistration();
            document->workspaces.append(workspace);
        }
        // Appended at the back, so the first document opened has index 0 and the second index 1.
        ordered.append(document);
        return document;
    }
};

// Gives null unless exactly one object is read back, so leftovers from an earlier write would show
// as a failure. The write itself is expected to succeed even when the object has nothing to offer,
// as with an edit outside a document; the read then finds nothing.
template <class T>
std::shared_ptr<T> pasteOne(Pasteboard& board, const std::shared_ptr<T>& object)
{
    EXPECT_TRUE(board.writeObjects(std::vector<std::shared_ptr<T>>{object}));
    const auto read = board.readObjects<T>();
    return read.size() == 1 ? read.front() : nullptr;
}

std::shared_ptr<Pasteboard> privateBoard()
{
    auto board = Pasteboard::withUniqueName();
    // The board is released at once so that it doesn't outlive the test, and it is used from then
    // on through the returned pointer.
    board->releaseGlobally();
    return board;
}

} // namespace

// Every content type comes back as a new object with the same saved form,
// on the general and a private pasteboard alike.
TEST(ModelPasteboard, ContentTypesRoundTripAsNewObjects)
{
    WorkspaceFixture f;
    auto layer = f.addLayer(2);
    // This channel has an owning layer, which makes the later check for a null layer on the pasted
    // channel meaningful.
    auto channel = layer->objectInChannelsAtIndex(1);
    channel->setName(QStringLiteral("Right"));
    channel->insertObjectInEditsAtIndex(makeEdit(1, 2), 0);

    auto automation = Automation::automation();
    automation->setShape(QStringLiteral("cubic"));
    automation->setLength(2);

    auto shape = Shape::shape();
    // The title "Slow" gives the command identifier "Shape_Slow" that is checked after the paste.
    shape->setProperties({{"group", "Fades"}, {"title", "Slow"}});

    auto label = Label::labelOfType(QStringLiteral("region"));
    label->setLocation(1.5);
    // A label takes values under keys it has no property for, and these have to survive the round
    // trip too.
    label->setValueForUndefinedKey(QStringLiteral("Intro"), QStringLiteral("name"));

    auto asset = Asset::asset();
    asset->setName(QStringLiteral("Take 1"));
    asset->insertChannels({Channel::channel()}, IndexSet(0));
    asset->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(makeEdit(0, 3), 0);
    // The label is nested in the asset as well as pasted alone, so the copy inside a container can
    // be checked for being new.
    asset->setLabels({label});
    asset->setMetadata({{"title", "Song"}});
    asset->setIncludeLabels(true);

    for (const auto& board : {Pasteboard::general(), privateBoard()}) {
        SCOPED_TRACE(board->name().toStdString());
        const auto pastedChannel = pasteOne(*board, channel);
        ASSERT_TRUE(pastedChannel);
        // Item 0 shows the type of the latest write because each write replaces what the board
        // held.
        EXPECT_EQ(board->types(0), QStringList{Channel::propertiesType});
        // The channel's form is the plain dictionary, not an archive.
        EXPECT_EQ(PropertyList::read(board->dataForType(0, Channel::propertiesType)).toMap(), channel->properties());
        // Comparing the shared pointers compares addresses, which proves a new object, while
        // comparing properties proves equal content. The edits inside must be new as well, or a
        // change to the pasted channel would reach the original.
        EXPECT_NE(pastedChannel, channel);
        EXPECT_EQ(pastedChannel->properties(), channel->properties());
        EXPECT_NE(pastedChannel->editAt(0), channel->editAt(0));
        EXPECT_EQ(pastedChannel->layer(), nullptr);

        const auto pastedAutomation = pasteOne(*board, automation);
        ASSERT_TRUE(pastedAutomation);
        EXPECT_EQ(board->types(0), QStringList{Automation::propertiesType});
        EXPECT_NE(pastedAutomation, automation);
        EXPECT_EQ(pastedAutomation->properties(), automation->properties());

        const auto pastedArrangement = pasteOne(*board, layer->arrangement());
        ASSERT_TRUE(pastedArrangement);
        EXPECT_EQ(pastedArrangement->properties(), layer->arrangement()->properties());
        // A pasted arrangement belongs to nobody until it is placed.
        EXPECT_EQ(pastedArrangement->channelAt(1)->layer(), nullptr);
        EXPECT_EQ(pastedArrangement->assetController(), nullptr);

        const auto pastedShape = pasteOne(*board, shape);
        ASSERT_TRUE(pastedShape);
        EXPECT_EQ(pastedShape->properties(), shape->properties());
        EXPECT_EQ(pastedShape->commandIdentifier(), QStringLiteral("Shape_Slow"));

        const auto pastedLabel = pasteOne(*board, label);
        ASSERT_TRUE(pastedLabel);
        EXPECT_NE(pastedLabel, label);
        // isEqual compares content; the line above has shown that the two are different objects.
        EXPECT_TRUE(pastedLabel->isEqual(*label));
        // A label is stored as a keyed archive, unlike the channel's plain property list, so it
        // needs the other reader.
        EXPECT_EQ(KeyedArchive::unarchive(board->dataForType(0, Label::pasteboardType)).toMap(), label->properties());

        const auto pastedAsset = pasteOne(*board, asset);
        ASSERT_TRUE(pastedAsset);
        EXPECT_NE(pastedAsset, asset);
        EXPECT_TRUE(pastedAsset->isEqual(*asset));
        // The back link of a nested channel has to lead to the pasted asset and not to the one it
        // was copied from.
        EXPECT_EQ(pastedAsset->objectInChannelsAtIndex(0)->asset(), pastedAsset);
        EXPECT_NE(pastedAsset->labels().value(0), label);
    }
}

// What Compact keeps for the clipboard: the sample files every content form
// names, the plain dictionary of a channel as well as the archives; and
// what a paste would miss, each key once.
TEST(ModelPasteboard, AssetKeysOfEveryContentFormAreFound)
{
    WorkspaceFixture f;
    // The keys are plain words with no samples behind them, so a found key tells directly which
    // object it came from.
    const auto editOf = [](const QString& key) {
        auto edit = makeEdit(0, 1);
        edit->setAssetKey(key);
        return edit;
    };
    const auto layer = f.addLayer(1);
    layer->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(editOf("layer"), 0);
    auto channel = Channel::channel();
    channel->insertObjectInEditsAtIndex(editOf("channel"), 0);
    auto asset = Asset::asset();
    asset->insertChannels({Channel::channel()}, IndexSet(0));
    asset->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(editOf("asset"), 0);
    const auto board = privateBoard();
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"layer", [&] { board->writeObjects(std::vector{layer}); }},
        {"arrangement", [&] { board->writeObjects(std::vector{layer->arrangement()}); }},
        {"channel", [&] { board->writeObjects(std::vector{channel}); }},
        {"asset", [&] { board->writeObjects(std::vector{asset}); }},
    };
    for (const auto& [name, write] : cases) {
        SCOPED_TRACE(name);
        write();
        // The arrangement belongs to the layer, so its edit carries the key "layer"; in the other
        // cases the key equals the case's name. Comparing the whole set also shows that no key of
        // the previous case is left.
        const QSet<QString> expected{QString::fromLatin1(std::strcmp(name, "arrangement") == 0 ? "layer" : name)};
        EXPECT_EQ(ModelPasteboard::assetKeysOnPasteboard(*board), expected);
    }
    board->clearContents();
    EXPECT_TRUE(ModelPasteboard::assetKeysOnPasteboard(*board).isEmpty());

    const auto held = std::make_shared<QBLAudioArrangementAssetController>();
    QString here;
    // 400 bytes are 100 float samples, which at rate 100 last one second, the length of the edits.
    // The controller picks the key and returns it in here.
    held->addAssetData(QByteArray(400, 0), 100, &here);
    layer->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(editOf(here), 1);
    layer->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(editOf("layer"), 2);
    // The edits now name "layer", here and "layer" again. With the controller that holds here,
    // just "layer" is missing. Without a controller both are, in the order they first appear, and
    // the repeated key is listed once.
    EXPECT_EQ(ModelPasteboard::missingAssetKeys({layer->arrangement()}, held.get()), QStringList{"layer"});
    EXPECT_EQ(ModelPasteboard::missingAssetKeys({layer->arrangement()}, nullptr), (QStringList{"layer", here}));
}

TEST(ModelPasteboard, IndexPathsNamePositionsAndReadBackTheSameObject)
{
    Documents documents;
    documents.open(1);
    // The second document and its third workspace are used, so the leading numbers 1 and 2 differ
    // and a swapped order would show.
    auto document = documents.open(3);
    auto workspace = document->workspaces[2];
    auto layer = workspace->objectInLayersAtIndex(1);
    auto channel = layer->objectInChannelsAtIndex(1);
    auto edit = channel->editAt(1);

    // A path reads document, workspace, layer, then channel and edit. The master layer takes
    // number 0 and the other layers start at 1, so the layer at index 1 has number 2. The second
    // edit of its second channel is therefore {1, 2, 2, 1, 1}.
    EXPECT_EQ(ModelPasteboard::indexPathOfLayer(*workspace->masterLayer()), IndexPath({1, 2, 0}));
    EXPECT_EQ(ModelPasteboard::indexPathOfLayer(*workspace->objectInLayersAtIndex(0)), IndexPath({1, 2, 1}));
    EXPECT_EQ(ModelPasteboard::indexPathOfChannel(*channel), IndexPath({1, 2, 2, 1}));
    EXPECT_EQ(ModelPasteboard::indexPathOfEdit(*edit), IndexPath({1, 2, 2, 1, 1}));

    // A channel drags by reference and copies by content.
    const auto drag = Pasteboard::drag();
    // The pointer itself is compared: a drag gives back the original channel and not a copy.
    EXPECT_EQ(pasteOne(*drag, channel), channel);
    EXPECT_EQ(drag->types(0), QStringList{Channel::indexPathType});
    EXPECT_EQ(IndexPath::unarchive(drag->dataForType(0, Channel::indexPathType)), IndexPath({1, 2, 2, 1}));
    // An edit has only its reference, on every pasteboard.
    for (const auto& board : {drag, Pasteboard::general()}) {
        EXPECT_EQ(pasteOne(*board, edit), edit);
        EXPECT_EQ(board->types(0), QStringList{Edit::indexPathType});
    }
    // Outside a document there is no path to write.
    auto loose = makeEdit(0, 1);
    // The form is null here, and the paste below then gives nothing.
    EXPECT_TRUE(loose->pasteboardPropertyListForType(Edit::indexPathType).isNull());
    EXPECT_EQ(pasteOne(*drag, loose), nullptr);
}

// A path is taken only while it still names the very object that was dragged.
TEST(ModelPasteboard, StalePathsGiveNothing)
{
    struct Case {
        const char* name;
        std::function<void(Documents&)> change;
        // Whether the edit's and the channel's paths still lead to their objects after the change.
        // They are separate because removing an edit leaves its channel in place.
        bool editStays, channelStays;
    };
    // The edit's path is {1, 0, 1, 0, 0} and the channel's is {1, 0, 1, 0}. In several cases the
    // path still leads somewhere: after the swap to the other document's edit, and after a removal
    // to the item that moved up into the gap. These look alike but are different objects, so they
    // must be refused. With the second document closed or its one workspace removed, the path
    // leads nowhere.
    const Case cases[] = {
        {"unchanged", [](Documents&) {}, true, true},
        {"document closed", [](Documents& d) { d.ordered.removeLast(); }, false, false},
        {"document order changed", [](Documents& d) { d.ordered.swapItemsAt(0, 1); }, false, false},
        {"edit removed", [](Documents& d) { d.ordered[1]->workspaces[0]->objectInLayersAtIndex(0)->objectInChannelsAtIndex(0)->removeObjectFromEditsAtIndex(0); }, false, true},
        {"channel removed", [](Documents& d) { d.ordered[1]->workspaces[0]->objectInLayersAtIndex(0)->removeChannelsAtIndexes(IndexSet(0)); }, false, false},
        {"layer removed", [](Documents& d) { d.ordered[1]->workspaces[0]->removeLayersAtIndexes(IndexSet(0)); }, false, false},
        {"workspace removed", [](Documents& d) { d.ordered[1]->workspaces.removeFirst(); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New documents for each case, so that one change doesn't carry over into the next.
        Documents documents;
        documents.open(1);
        documents.open(1);
        // These two pointers keep the channel and edit alive through the change, so a refusal
        // comes from the changed position and not from an object that is gone.
        auto channel = documents.ordered[1]->workspaces[0]->objectInLayersAtIndex(0)->objectInChannelsAtIndex(0);
        auto edit = channel->editAt(0);
        const auto drag = Pasteboard::drag();
        ASSERT_TRUE(drag->writeObjects(std::vector<EditPtr>{edit}));
        // Both paths are taken before the change, while they are still right.
        const auto dragEdit = drag->dataForType(0, Edit::indexPathType);
        const auto channelPath = channel->pasteboardPropertyListForType(Channel::indexPathType);
        c.change(documents);
        EXPECT_EQ(drag->readObjects<Edit>().size(), c.editStays ? 1u : 0u);
        // Reads the channel's path directly, with the channel as the writer, because the board
        // holds the edit.
        EXPECT_EQ(Channel::objectWithPasteboardPropertyList(channelPath, Channel::indexPathType, *drag, channel) != nullptr,
                  c.channelStays);
        // The same bytes without the writer (from outside the process) are never trusted.
        auto foreign = privateBoard();
        foreign->addItem({{Edit::indexPathType, dragEdit}});
        // This holds in the unchanged case too, where the path itself is right: without a writer
        // there is no object to compare it with.
        EXPECT_TRUE(foreign->readObjects<Edit>().empty());
    }
}

TEST(ModelPasteboard, DataAboveTheCapOrMalformedGivesNothingOrAnEmptyObject)
{
    auto asset = Asset::asset();
    asset->insertChannels({Channel::channel()}, IndexSet(0));
    auto board = privateBoard();
    // The size is measured first so that the cap can be set exactly at it and one byte below.
    const QByteArray data = asset->pasteboardPropertyListForType(Asset::pasteboardType);
    board->setMaximumDataSize(data.size() - 1);
    // One byte over the cap refuses the write and leaves the board empty.
    EXPECT_FALSE(board->writeObjects(std::vector<AssetPtr>{asset}));
    EXPECT_EQ(board->itemCount(), 0);
    // Held data that the cap now exceeds is not handed to the reader.
    board->setMaximumDataSize(data.size());
    // Data of exactly the cap's size is accepted.
    ASSERT_TRUE(board->writeObjects(std::vector<AssetPtr>{asset}));
    board->setMaximumDataSize(data.size() - 1);
    EXPECT_TRUE(board->readObjects<Asset>().empty());

    // Bytes that are not the type's form read as a new, empty object.
    const QByteArray junk[] = {QByteArray("\x00\x01junk", 6), PropertyList::write(QVariantList{1, 2}),
                               KeyedArchive::archive(QVariantList{1, 2}), KeyedArchive::archive(QVariantMap{{"channels", 7}})};
    // The four inputs fail at different depths: bytes of no known form, a property list and an
    // archive that hold a list where a map is expected, and a map whose "channels" is a number.
    // The first is given its length because it starts with a zero byte, which would otherwise end
    // the string.
    for (const QByteArray& bytes : junk) {
        auto any = privateBoard();
        // One item offers the same bytes under six types, and each reader below picks its own.
        any->addItem({{Asset::pasteboardType, bytes},
                      {Arrangement::pasteboardType, bytes},
                      {Channel::propertiesType, bytes},
                      {Automation::propertiesType, bytes},
                      {Shape::pasteboardType, bytes},
                      {Label::pasteboardType, bytes}});
        // Stops here when nothing was read, since front() on an empty vector is undefined.
        ASSERT_EQ(any->readObjects<Asset>().size(), 1u);
        EXPECT_EQ(any->readObjects<Asset>().front()->countOfChannels(), 0);
        EXPECT_EQ(any->readObjects<Arrangement>().front()->countOfChannels(), 0);
        EXPECT_EQ(any->readObjects<Channel>().front()->countOfEdits(), 0);
        EXPECT_EQ(any->readObjects<Automation>().front()->countOfHandles(), 0);
        // The title must be null, meaning not set, which is stricter than empty.
        EXPECT_TRUE(any->readObjects<Shape>().front()->title().isNull());
        EXPECT_TRUE(any->readObjects<Label>().front()->type().isNull());
    }
}

// A layer pasted by content is new down to its processors; dragged, it is the
// same object. Effects alike, and an automation drags as a path of five.
TEST(ModelPasteboard, LayersEffectsAndAutomationsByContentAndByPath)
{
    Documents documents;
    documents.open(2);
    auto workspace = documents.ordered[0]->workspaces[1];
    auto layer = workspace->objectInLayersAtIndex(0);
    auto master = workspace->masterLayer();
    QList<EffectPtr> effects;
    for (int i = 0; i < 3; ++i) {
        auto effect = Effect::effect();
        // The name tells the three effects apart, as their class is the same.
        ASSERT_TRUE(effect->setSettings({{"class", "QBLFaderAudioProcessor"}, {"effectName", QString::number(i)}}));
        effects.append(effect);
    }
    workspace->undoManager()->disableUndoRegistration();
    // The range covers positions 0, 1 and 2, one for each effect.
    master->insertEffects(effects, IndexSet(IndexSet::Range{0, 3}));
    auto layerEffect = Effect::effect();
    ASSERT_TRUE(layerEffect->setSettings({{"class", "QBLFaderAudioProcessor"}}));
    layer->insertEffects({layerEffect}, IndexSet(0));
    auto automation = Automation::automation();
    automation->setLength(2);
    // The automation under test goes second, so its path ends in 1 and not in a 0 that could come
    // from a default.
    layerEffect->insertAutomations(QList<AutomationPtr>{Automation::automation(), automation}, IndexSet(IndexSet::Range{0, 2}));
    workspace->undoManager()->enableUndoRegistration();

    // Document 0, workspace 1, master layer 0, effect 2. A channel's path also has four numbers,
    // and an edit's five like an automation's, so the pasteboard type has to tell them apart.
    EXPECT_EQ(ModelPasteboard::indexPathOfEffect(*effects[2]), IndexPath({0, 1, 0, 2}));
    EXPECT_EQ(ModelPasteboard::indexPathOfAutomation(*automation), IndexPath({0, 1, 1, 0, 1}));

    const auto general = Pasteboard::general();
    const auto pastedLayer = pasteOne(*general, layer);
    ASSERT_TRUE(pastedLayer);
    EXPECT_EQ(general->types(0), QStringList{Layer::propertiesType});
    EXPECT_NE(pastedLayer, layer);
    EXPECT_EQ(pastedLayer->properties(), layer->properties());
    // Equal properties with different processors: the pasted layer must not share its fader or its
    // effects' processors with the original.
    EXPECT_NE(pastedLayer->faderProcessor(), layer->faderProcessor());
    ASSERT_EQ(pastedLayer->countOfEffects(), 1);
    EXPECT_NE(pastedLayer->objectInEffectsAtIndex(0)->processor(), layerEffect->processor());

    const auto pastedEffect = pasteOne(*general, effects[1]);
    ASSERT_TRUE(pastedEffect);
    EXPECT_NE(pastedEffect->processor(), effects[1]->processor());
    EXPECT_EQ(pastedEffect->settings(), effects[1]->settings());

    const auto drag = Pasteboard::drag();
    EXPECT_EQ(pasteOne(*drag, layer), layer);
    // The cast makes pasteOne work with Layer as its type, so the master layer is read back as any
    // other layer is.
    EXPECT_EQ(pasteOne(*drag, std::static_pointer_cast<Layer>(master)), master);
    EXPECT_EQ(pasteOne(*drag, effects[2]), effects[2]);
    EXPECT_EQ(pasteOne(*drag, automation), automation);
    EXPECT_EQ(drag->types(0), QStringList{Automation::indexPathType});

    // A removed effect's path now names another effect (or none).
    ASSERT_TRUE(drag->writeObjects(std::vector<EffectPtr>{effects[0]}));
    // Position 0 now holds effects[1], so the path on the board resolves to an effect that isn't
    // the one written.
    master->removeEffectsAtIndexes(IndexSet(0));
    EXPECT_TRUE(drag->readObjects<Effect>().empty());
}

// Pasted settings may name any class: only registered processor classes are
// made; anything else reaches the user and gives no effect.
TEST(ModelPasteboard, EffectSettingsOfAnUnknownClassAlertAndGiveNothing)
{
    // Static, so that the hook can count without capturing anything, and set back to zero in case
    // the test is repeated in one process.
    static int alerts = 0;
    alerts = 0;
    QBLError::setAlertHook([](const QBLError&) { ++alerts; });
    // Two of the names are real types of the program that aren't processors; existing under that
    // name must not be enough.
    for (const char* name : {"NoSuchProcessor", "Workspace", "QBLError"}) {
        SCOPED_TRACE(name);
        auto board = privateBoard();
        board->addItem({{Effect::settingsType, KeyedArchive::archive(QVariantMap{{"class", name}})}});
        EXPECT_TRUE(board->readObjects<Effect>().empty());
    }
    // Exactly one alert for each of the three names.
    EXPECT_EQ(alerts, 3);
    // The hook is shared by the whole process, so it is removed before the next test.
    QBLError::setAlertHook({});
}

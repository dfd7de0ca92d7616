/*
 * Tests a single Label and its metadata items: how setters clamp and trim, what each records for
 * undo, which signals follow, and which pattern a type paints. PlacedLabel supplies a marker from
 * 2 to 5 on a layer, with an empty undo stack, so tests can count steps from zero. A change that
 * leaves the stored value as it was must neither record nor signal, and several tests probe this
 * with values that become equal only after clamping or trimming.
 */
#include "DocumentTestSupport.h"

#include "project/document/Label.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace DocumentTest;

namespace {

struct PlacedLabel : WorkspaceFixture {
    LayerPtr layer = addLayer(0);
    LabelPtr label = Label::labelOfType(QStringLiteral("marker"));
    PlacedLabel()
    {
        // Set before the insertion, so the label is already in place when it joins the layer.
        label->setLocation(2);
        label->setLength(3);
        undo().disableUndoRegistration();
        layer->insertLabels({label}, IndexSet(0));
        undo().enableUndoRegistration();
    }
    // Closes the current turn before undoing, for changes made just before the call. Tests that
    // have already called endTurn() undo directly.
    void undoOnce()
    {
        endTurn();
        undo().undo();
    }
};

QRgb pixel(const QBrush& brush, int x, int y)
{
    QImage image(8, 24, QImage::Format_ARGB32);
    // A brush that paints nothing leaves this white, which is what the unknown type in the pattern
    // test expects.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(image.rect(), brush);
    // Painting has to end before the image is read.
    painter.end();
    return image.pixel(x, y);
}

}  // namespace

// Out-of-range values are moved to the nearest allowed one, and a value that is not a number is
// ignored.
TEST(Label, PositionSettersClampAndUndo)
{
    PlacedLabel f;
    f.label->setLocation(-1);
    EXPECT_EQ(f.label->location(), 0.0);
    endTurn();
    // Already 0 after clamping, so no step is recorded: the single undo below goes straight back
    // to 2 and leaves the stack empty.
    f.label->setLocation(0);
    endTurn();
    f.undo().undo();
    EXPECT_EQ(f.label->location(), 2.0);
    EXPECT_FALSE(f.undo().canUndo());

    f.label->setStart(9);  // past the end: the start goes to the end
    EXPECT_EQ(f.label->location(), 5.0);
    EXPECT_EQ(f.label->length(), 0.0);
    // One undo restores both values, so setStart must record its location and length changes as
    // one step.
    f.undoOnce();
    EXPECT_EQ(f.label->location(), 2.0);
    EXPECT_EQ(f.label->length(), 3.0);
    f.label->setLocation(qQNaN());
    EXPECT_EQ(f.label->location(), 2.0);
}

TEST(Label, SuspendingUndoSparesTypeAndMetadata)
{
    PlacedLabel f;
    // Suspension covers location and length only. A type change made meanwhile is still recorded,
    // and it is the only step there is to undo.
    f.label->setSuspendUndo(true);
    f.label->setLocation(4);
    f.label->setLength(1);
    EXPECT_FALSE(f.undo().canUndo());
    f.label->setType(QStringLiteral("region"));
    EXPECT_TRUE(f.undo().canUndo());
    f.undoOnce();
    EXPECT_EQ(f.label->type(), QStringLiteral("marker"));
}

TEST(Label, MetadataByKeyAddsChangesAndRemovesInOneStepEach)
{
    PlacedLabel f;
    auto& l = *f.label;
    const QString isrc = QStringLiteral("isrc");
    l.setValueForUndefinedKey(QStringLiteral(" GBAAA0000001\n"), isrc);
    ASSERT_EQ(l.countOfMetadata(), 1);
    EXPECT_EQ(l.valueForUndefinedKey(isrc), QVariant(QStringLiteral("GBAAA0000001")));
    endTurn();
    // Equal to the stored text once the spaces are trimmed, so it is no change.
    l.setValueForUndefinedKey(QStringLiteral("GBAAA0000001  "), isrc);
    EXPECT_FALSE(f.undo().canRedo());
    l.setValueForUndefinedKey(QStringLiteral("GBAAA0000002"), isrc);
    endTurn();
    // A second item with the same key, which the insertion allows; lookup and removal by key have
    // to cope with it.
    l.insertObjectInMetadataAtIndex(LabelMetadataItem::itemWithValue(QStringLiteral("x"), isrc), 1);
    endTurn();
    // An invalid value removes each item with the key, here both, in one step.
    l.setValueForUndefinedKey(QVariant(), isrc);
    EXPECT_EQ(l.countOfMetadata(), 0);
    f.undoOnce();
    EXPECT_EQ(l.countOfMetadata(), 2);
    // With two items for one key the lookup gives the first, not "x".
    EXPECT_EQ(l.valueForUndefinedKey(isrc), QVariant(QStringLiteral("GBAAA0000002")));
    // Takes back the inserted second item, then the change of value; the undo after the check
    // takes back the first item.
    f.undo().undo();
    f.undo().undo();
    EXPECT_EQ(l.valueForUndefinedKey(isrc), QVariant(QStringLiteral("GBAAA0000001")));
    f.undo().undo();
    EXPECT_EQ(l.countOfMetadata(), 0);
    EXPECT_FALSE(f.undo().canUndo());
    // Nil for a key no item has changes nothing.
    l.setValueForUndefinedKey(QVariant(), QStringLiteral("title"));
    EXPECT_FALSE(f.undo().canUndo());
}

// Signals are gathered as words, and each step states exactly which it expects and in what order.
TEST(Label, SignalsRealChangesOnlyAlsoOnUndoAndRedo)
{
    PlacedLabel f;
    auto& l = *f.label;
    QStringList heard;
    // Declared after `heard`, so it is destroyed first and its connections end before the list
    // they write to is gone.
    QObject context;
    // Items that are already connected. Without it, each metadata change would connect them again
    // and one new value would be heard several times.
    QSet<const void*> followed;
    QObject::connect(&l, &Label::typeChanged, &context, [&] { heard << "type"; });
    QObject::connect(&l, &Label::locationChanged, &context, [&] { heard << "location"; });
    QObject::connect(&l, &Label::lengthChanged, &context, [&] { heard << "length"; });
    QObject::connect(&l, &Label::selectedChanged, &context, [&] { heard << "selected"; });
    QObject::connect(&l, &Label::metadataChanged, &context, [&](const ToManyChange& change) {
        heard << (change.kind == ToManyChange::Kind::Insertion ? "inserted"
                  : change.kind == ToManyChange::Kind::Removal ? "removed"
                                                                : "metadata set");
        // Items already present (also those set from a dictionary) are
        // followed from here on.
        for (const auto& item : l.metadata())
            if (auto* notifying = dynamic_cast<LabelMetadataItem*>(item.get()); notifying && !followed.contains(notifying)) {
                followed.insert(notifying);
                QObject::connect(notifying, &LabelMetadataItem::valueChanged, &context, [&] { heard << "value"; });
            }
    });
    const QString isrc = QStringLiteral("isrc");
    struct Step {
        const char* name;
        std::function<void()> change;
        QStringList expected;
    };
    // The steps share one label and build on each other, so their order matters. Five undos take
    // back the value, the added item, the start move, the negative location and the type. The
    // start move is heard as location, then length, the reverse of how it was made. That leaves a
    // marker at 2 with length 3, so the dictionary step changes only the length and the metadata.
    const std::vector<Step> steps = {
        {"same type", [&] { l.setType("marker"); }, {}},
        {"selected, twice", [&] { l.setSelected(true); l.setSelected(true); }, {"selected"}},
        {"deselected, not undoable", [&] { l.setSelected(false); }, {"selected"}},
        {"new type", [&] { l.setType("loop"); }, {"type"}},
        {"negative location stores 0", [&] { l.setLocation(-1); }, {"location"}},
        {"0 again, not finite, same length", [&] { l.setLocation(0); l.setLocation(qQNaN()); l.setLength(3); }, {}},
        {"start past the end", [&] { l.setStart(9); }, {"length", "location"}},
        {"suspended undo still signals", [&] { l.setSuspendUndo(true); l.setLength(1); l.setSuspendUndo(false); },
         {"length"}},
        {"a new key", [&] { l.setValueForUndefinedKey("x", isrc); }, {"inserted"}},
        {"the same text, padded", [&] { l.setValueForUndefinedKey(" x\n", isrc); }, {}},
        {"a new value", [&] { l.setValueForUndefinedKey("y", isrc); }, {"value"}},
        {"undo", [&] { f.undo().undo(); }, {"value"}},
        {"redo", [&] { f.undo().redo(); }, {"value"}},
        {"nil removes", [&] { l.setValueForUndefinedKey({}, isrc); }, {"removed"}},
        {"undo puts it back", [&] { f.undo().undo(); }, {"inserted"}},
        {"undo of the type", [&] { f.undo().undo(); f.undo().undo(); f.undo().undo(); f.undo().undo(); f.undo().undo(); },
         {"value", "removed", "location", "length", "location", "type"}},
        {"a dictionary sets what differs",
         [&] { l.setProperties({{"type", "marker"}, {"location", 2.0}, {"length", 4.0},
                                {"metadata", QVariantList{QVariantMap{{"key", "skip"}, {"value", true}}}}}); },
         {"length", "metadata set"}},
        {"items read from a dictionary signal their values",
         [&] { l.objectInMetadataAtIndex(0)->setValue(false); }, {"value"}},
    };
    for (const Step& step : steps) {
        heard.clear();
        step.change();
        // Closes the turn so that each step is an undo step of its own, which the undo steps in
        // the table count on.
        endTurn();
        EXPECT_EQ(heard, step.expected) << step.name;
    }
}

TEST(Label, PatternsPaintEachTypeAndFollowTypeChanges)
{
    struct Case {
        const char* type;
        // Colours expected near the top and the bottom of the tile; they differ only for the
        // two-part patterns of track and sync.
        QRgb top, bottom;
    };
    const QRgb black = qRgb(0, 0, 0);
    const Case cases[] = {
        {"marker", qRgb(0, 204, 0), qRgb(0, 204, 0)},
        {"region", qRgb(255, 0, 0), qRgb(255, 0, 0)},
        {"loop", qRgb(0, 0, 255), qRgb(0, 0, 255)},
        {"track", black, qRgb(255, 191, 0)},
        {"sync", black, qRgb(217, 217, 217)},
        {"nonsense", qRgb(255, 255, 255), qRgb(255, 255, 255)},
    };
    for (const auto& c : cases) {
        const QBrush brush = Label::patternForType(QString::fromLatin1(c.type));
        EXPECT_EQ(pixel(brush, 3, 2), c.top) << c.type;
        EXPECT_EQ(pixel(brush, 3, 20), c.bottom) << c.type;
    }
    auto label = Label::labelOfType(QStringLiteral("marker"));
    EXPECT_FALSE(label->isRangeLabel());
    EXPECT_EQ(pixel(label->pattern(), 1, 1), qRgb(0, 204, 0));
    // The pattern was already read for the marker, so one kept from then would show here as green.
    label->setType(QStringLiteral("region"));
    EXPECT_TRUE(label->isRangeLabel());
    EXPECT_EQ(pixel(label->pattern(), 1, 1), qRgb(255, 0, 0));
}

TEST(MetadataItem, DescriptorFieldsAndTrimmedUndoableValues)
{
    // The formats arrive as a list and are joined with spaces. The precision is text that is no
    // number and falls back to 0.
    auto item = MetadataItem::metadataItemWithDescriptor(
        {{"key", "tempo"}, {"valueType", "number"}, {"formats", QVariantList{"bpm", "tmpo"}}, {"maximum", 999},
         {"isReadOnly", true}, {"precision", "wrong"}});
    EXPECT_EQ(item->key(), QStringLiteral("tempo"));
    EXPECT_EQ(item->formats(), QStringLiteral("bpm tmpo"));
    EXPECT_EQ(item->maximum(), 999.0);
    EXPECT_EQ(item->precision(), 0u);
    EXPECT_TRUE(item->isReadOnly());
    // The key table's form: each format that stores the key, to its identifier.
    const auto mapped = MetadataItem::metadataItemWithDescriptor(
        {{"key", "title"}, {"formats", QVariantMap{{"id3v23", "TIT2"}, {"aiff", "NAME"}, {"id3", "TIT2"}}}});
    // Only the format names are kept, in key order, which is how a QVariantMap holds them; the
    // identifiers are left out.
    EXPECT_EQ(mapped->formats(), QStringLiteral("aiff id3 id3v23"));

    WorkspaceFixture f;
    auto title = f.workspace->objectInMetadataForKey(QStringLiteral("title"));
    ASSERT_TRUE(title);
    int changes = 0;
    QObject::connect(title.get(), &MetadataItem::valueChanged, [&] { ++changes; });
    // Trimming leaves an empty string, which still differs from the unset value, so this counts as
    // a change and is recorded.
    title->setValue(QStringLiteral("   "));
    EXPECT_EQ(title->value(), QVariant(QStringLiteral("")));
    endTurn();
    // Also trims to empty, which now equals the stored value: no signal and no step.
    title->setValue(QStringLiteral(" \n"));
    EXPECT_FALSE(f.undo().canRedo());
    EXPECT_EQ(changes, 1);
    f.undo().undo();
    // Undo goes back to no value at all, not to an empty string.
    EXPECT_FALSE(title->value().isValid());
    EXPECT_FALSE(f.undo().canUndo());
    EXPECT_EQ(changes, 2);
}

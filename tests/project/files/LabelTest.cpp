/*
 * Checks audio labels and their metadata items: equality, access by key, copying, range tests,
 * script specifiers and pasteboard data. Most cases build a region label from a start and an end,
 * change it, and compare the result by value or with isEqual(). Property maps are the common form
 * here: copies of items, restored labels and the pasteboard data are all judged against
 * properties() or rebuilt with setProperties(). An item's link to its label exists while it is in
 * the list, and the item's specifier depends on that link.
 */
#include "project/files/QBLAudioLabel.h"
#include "project/files/QBLMetadataItem.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

namespace {

// A registered item class that is not a label item, and so may not be
// created inside a label.
class ForeignItem : public RegisteredObject {
public:
    QBL_CLASS(ForeignItem)
};
// Registered, so its name can be looked up; the fallback seen for it later therefore comes from
// its base class, not from an unknown name.
QBL_REGISTER_CLASS(ForeignItem, RegisteredObject);

// The counterpart: it derives from the label item class, so its name in the data is honoured and
// the item keeps it.
class CustomLabelItem : public QBLAudioLabelMetadataItem {
public:
    QBL_CLASS(CustomLabelItem)
};
QBL_REGISTER_CLASS(CustomLabelItem, QBLAudioLabelMetadataItem);

TEST(MetadataItem, PropertiesEqualityAndTitle)
{
    auto item = QBLMetadataItem::metadataItemWithValue(QVariant(), QStringLiteral("comments"));
    // An invalid value leaves no "value" entry at all, so the map holds just the class and the
    // key.
    EXPECT_EQ(item->properties(), (QVariantMap{{"class", "QBLMetadataItem"}, {"key", "comments"}}));
    QBLMetadataItem restored;
    restored.setProperties(item->properties());
    // A missing value equals a missing value, so lookups by equality work.
    EXPECT_TRUE(restored.isEqual(restored));
    EXPECT_TRUE(restored.isEqual(*item));
    EXPECT_FALSE(restored.isEqual(*QBLMetadataItem::metadataItemWithValue("x", "comments")));

    auto a = QBLMetadataItem::metadataItemWithValue("hello", "comments");
    EXPECT_TRUE(a->isEqual(*QBLMetadataItem::metadataItemWithValue("hello", "comments")));
    // Keys compare with case: the value is the same, but "Comments" is another key than
    // "comments".
    EXPECT_FALSE(a->isEqual(*QBLMetadataItem::metadataItemWithValue("hello", "Comments")));
    // A key without a title of its own falls back to the class name, an underscore and the key.
    EXPECT_EQ(QBLMetadataItem::metadataItemWithValue(1, "noSuchKey")->title(), "QBLMetadataItem_noSuchKey");
    EXPECT_EQ(a->title(), "Comments");
}

TEST(MetadataItem, KeyTableIsCompiledIn)
{
    const QVariantList table = QBLMetadataItem::metadataKeyTable();
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(table.isEmpty());
    for (const QVariant& entry : table) {
        const QVariantMap d = entry.toMap();
        EXPECT_FALSE(d.value("key").toString().isEmpty());
        EXPECT_FALSE(d.value("valueType").toString().isEmpty());
    }
    EXPECT_EQ(QBLMetadataItem::nativeIdentifier("title", "id3"), "TIT2");
    // An unknown format gives a null string, not some default identifier.
    EXPECT_TRUE(QBLMetadataItem::nativeIdentifier("title", "nonesuch").isNull());
}

// Takes a start and an end, while the label holds a location and a length: label(3, 4.5) has
// location 3 and length 1.5.
std::shared_ptr<QBLAudioLabel> label(double start, double end)
{
    auto l = QBLAudioLabel::labelOfType("region");
    l->setLocation(start);
    l->setLength(end - start);
    return l;
}

TEST(AudioLabel, StartEndAndRanges)
{
    auto l = label(10, 12);
    // Moving the start keeps the end at 12, so the length falls from 2 to 1.
    l->setStart(11);
    EXPECT_EQ(l->location(), 11);
    EXPECT_EQ(l->length(), 1);
    l = label(10, 12);
    // Moving the end keeps the start, so the length becomes 15 - 10 = 5.
    l->setEnd(15);
    EXPECT_EQ(l->location(), 10);
    EXPECT_EQ(l->length(), 5);

    struct Case {
        _NSDoubleRange range;
        bool within, intersects;
    };
    // Ranges are location and length, not start and end: {8, 6} runs from 8 to 14 and so holds the
    // whole label from 10 to 12. {11, 5} misses the label's start, so the label is not within it.
    // Bounds count as touching, which is why {12, 1} intersects and {0, 9.99} does not.
    const Case cases[] = {
        {{8, 6}, true, true},
        {{11, 5}, false, true},    // the end lies inside
        {{10.5, 1}, false, true},  // the label covers the range
        {{12, 1}, false, true},    // touching bound
        {{12.5, 1}, false, false},
        {{0, 9.99}, false, false},
    };
    l = label(10, 12);
    for (const Case& c : cases) {
        EXPECT_EQ(l->isWithinRange(c.range), c.within) << c.range.location;
        EXPECT_EQ(l->intersectsRange(c.range), c.intersects) << c.range.location;
    }
}

TEST(AudioLabel, MetadataByKeyCopiesAndProperties)
{
    auto l = label(1, 2);
    l->setValueForKey("name", "Verse");
    ASSERT_EQ(l->countOfMetadata(), 1);
    EXPECT_EQ(l->objectInMetadataAtIndex(0)->label(), l);
    // A key already present has its item's value replaced, so the count stays at 1.
    l->setValueForKey("name", "Chorus");
    EXPECT_EQ(l->countOfMetadata(), 1);
    EXPECT_EQ(l->valueForKey("name"), "Chorus");
    // One past the last index gives null.
    EXPECT_FALSE(l->objectInMetadataAtIndex(1));
    l->insertObjectInMetadataAtIndex(QBLMetadataItem::metadataItemWithValue<QBLAudioLabelMetadataItem>({}, "empty"), 1);
    // An item without a value is found by equality.
    EXPECT_EQ(l->indexOfObjectInMetadata(*QBLMetadataItem::metadataItemWithValue({}, "empty")), 1);

    auto copy = l->copy();
    EXPECT_TRUE(copy->isEqual(*l));
    for (qsizetype i = 0; i < l->countOfMetadata(); ++i) {
        // The copy is deep: its items are objects of their own and point to the copy, not to the
        // label they came from.
        EXPECT_NE(copy->objectInMetadataAtIndex(i), l->objectInMetadataAtIndex(i));
        EXPECT_EQ(copy->objectInMetadataAtIndex(i)->label(), copy);
    }
    auto fresh = std::make_shared<QBLAudioLabel>();
    fresh->setProperties(l->properties());
    EXPECT_TRUE(fresh->isEqual(*l));

    // Holds the item beyond its removal, so that its cleared link to the label can still be asked
    // for.
    auto removed = l->objectInMetadataAtIndex(0);
    l->removeObjectFromMetadataAtIndex(0);
    EXPECT_FALSE(removed->label());
}

class SpecifiedLabel : public QBLAudioLabel {
public:
    ScriptSpecifierRef objectSpecifier() const override
    {
        return ScriptSpecifier::index(ScriptSpecifier::application("Sonavel"), "labels", "label", 2);
    }
};

TEST(AudioLabel, ItemSpecifiersFollowTheirLabel)
{
    auto plain = label(0, 1);
    plain->setValueForKey("name", "A");
    // An item builds on its label's specifier; a plain label has none, so neither has the item.
    EXPECT_FALSE(plain->objectInMetadataAtIndex(0)->objectSpecifier());

    auto l = std::make_shared<SpecifiedLabel>();
    l->setValueForKey("name", "A");
    l->setValueForKey("other", "A");
    // Equal to the first item in key and value, so a search by equality would stop at position 0.
    // The specifier must go by identity, and it counts from 1: position 2 gives index 3.
    l->insertObjectInMetadataAtIndex(QBLMetadataItem::metadataItemWithValue<QBLAudioLabelMetadataItem>("A", "name"), 2);
    auto third = l->objectInMetadataAtIndex(2);
    const ScriptSpecifierRef s = third->objectSpecifier();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->index(), 3);  // not the equal first item's index
    EXPECT_EQ(s->key(), "metadata");
    l->removeObjectFromMetadataAtIndex(2);
    EXPECT_FALSE(third->objectSpecifier());
}

TEST(AudioLabel, ItemClassesFromDataAreOnlyRegisteredLabelItems)
{
    const QVariantMap properties{
        {"type", "marker"},
        {"location", "not a number"},
        {"metadata", QVariantList{QVariantMap{{"class", "CustomLabelItem"}, {"key", "a"}, {"value", 1}},
                                  QVariantMap{{"class", "ForeignItem"}, {"key", "b"}, {"value", 2}},
                                  QVariantMap{{"class", "QBLAudioLabel"}, {"key", "c"}, {"value", 3}},
                                  QVariantMap{{"class", "NoSuchClass"}, {"key", "d"}, {"value", 4}}}}};
    auto l = std::make_shared<QBLAudioLabel>();
    l->setProperties(properties);
    // Text that is not a number reads as 0.
    EXPECT_EQ(l->location(), 0);
    // Entries with a refused class are not dropped: all four arrive, the last three as plain label
    // items.
    ASSERT_EQ(l->countOfMetadata(), 4);
    EXPECT_EQ(l->objectInMetadataAtIndex(0)->className(), "CustomLabelItem");
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(l->objectInMetadataAtIndex(i)->className(), "QBLAudioLabelMetadataItem");
}

TEST(AudioLabel, PasteboardIsAKeyedArchiveAndOldPlainListsStillRead)
{
    auto l = label(3, 4.5);
    l->setValueForKey("name", "Intro");
    const QByteArray data = l->pasteboardPropertyListForType("com.kestrelle.label");
    EXPECT_EQ(KeyedArchive::unarchive(data).toMap(), l->properties());
    EXPECT_TRUE(l->pasteboardPropertyListForType("public.text").isEmpty());
    // Both forms must read back under the same type name: the keyed archive written now and a bare
    // property list.
    for (const QByteArray& form : {data, PropertyList::write(l->properties())}) {
        auto pasted = QBLAudioLabel::objectWithPasteboardPropertyList(form, "com.kestrelle.label",
                                                                      *Pasteboard::general(), nullptr);
        EXPECT_TRUE(pasted->isEqual(*l));
    }
    auto garbage = std::make_shared<QBLAudioLabel>();
    garbage->initWithPasteboardPropertyList("\x00\x01garbage", "com.kestrelle.label");
    EXPECT_EQ(garbage->countOfMetadata(), 0);
    EXPECT_TRUE(garbage->type().isNull());
}

}  // namespace

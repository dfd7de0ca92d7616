#include "platform/foundation/IndexPath.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Pasteboard.h"

#include <gtest/gtest.h>

namespace {

// A model object that drags by reference and copies by content.
struct Thing {
    QString text;
    static inline std::vector<std::shared_ptr<Thing>> all;

    QStringList writableTypesForPasteboard(const Pasteboard& board) const
    {
        return {board.isDrag() ? QStringLiteral("thing.path") : QStringLiteral("thing.text")};
    }
    QByteArray pasteboardPropertyListForType(const QString& type) const
    {
        if (type == "thing.text")
            return KeyedArchive::archive(text);
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].get() == this)
                return IndexPath({qsizetype(i)}).archived();
        }
        return {};
    }
    static QStringList readableTypesForPasteboard(const Pasteboard&) { return {"thing.text", "thing.path"}; }
    static std::shared_ptr<Thing> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                   const Pasteboard&,
                                                                   const std::shared_ptr<const void>& source)
    {
        if (type == "thing.text")
            return std::make_shared<Thing>(Thing{KeyedArchive::unarchive(data).toString()});
        auto path = IndexPath::unarchive(data);
        if (!path || path->length() != 1 || size_t(path->indexAtPosition(0)) >= all.size())
            return nullptr;
        auto thing = all[size_t(path->indexAtPosition(0))];
        // A path that now names another object than the dragged one.
        return thing == source ? thing : nullptr;
    }
};

} // namespace

TEST(Pasteboard, NamedBoardsLiveUntilReleased)
{
    auto general = Pasteboard::general();
    EXPECT_EQ(general, Pasteboard::withName(Pasteboard::generalName));
    EXPECT_TRUE(Pasteboard::drag()->isDrag());
    EXPECT_FALSE(general->isDrag());
    auto mine = Pasteboard::withUniqueName(), other = Pasteboard::withUniqueName();
    EXPECT_NE(mine->name(), other->name());
    EXPECT_EQ(Pasteboard::withName(mine->name()), mine);
    mine->addItem({{"a", "1"}});
    mine->releaseGlobally();
    auto fresh = Pasteboard::withName(mine->name());
    EXPECT_NE(fresh, mine);
    EXPECT_EQ(fresh->itemCount(), 0);
    fresh->releaseGlobally();
    other->releaseGlobally();
}

TEST(Pasteboard, ObjectsTravelByContentOrByReference)
{
    Thing::all = {std::make_shared<Thing>(Thing{"first"}), std::make_shared<Thing>(Thing{"second"})};
    auto copyBoard = Pasteboard::withUniqueName();
    const qint64 before = copyBoard->changeCount();
    ASSERT_TRUE(copyBoard->writeObjects(Thing::all));
    EXPECT_GT(copyBoard->changeCount(), before);
    auto copies = copyBoard->readObjects<Thing>();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[1]->text, "second");
    EXPECT_NE(copies[1], Thing::all[1]);

    auto drag = Pasteboard::drag();
    ASSERT_TRUE(drag->writeObjects(std::vector{Thing::all[1]}));
    EXPECT_EQ(drag->types(0), QStringList{"thing.path"});
    auto same = drag->readObjects<Thing>();
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0], Thing::all[1]);
    // The list changed since the drag began: the path names another object.
    std::swap(Thing::all[0], Thing::all[1]);
    EXPECT_TRUE(drag->readObjects<Thing>().empty());
    // The dragged object is gone.
    Thing::all.clear();
    EXPECT_TRUE(drag->readObjects<Thing>().empty());
    drag->clearContents();
    copyBoard->releaseGlobally();
}

TEST(Pasteboard, DataAboveTheCapIsRefused)
{
    auto board = Pasteboard::withUniqueName();
    board->setMaximumDataSize(8);
    EXPECT_FALSE(board->addItem({{"small", "1"}, {"big", QByteArray(9, 'x')}}));
    EXPECT_EQ(board->itemCount(), 0);
    ASSERT_TRUE(board->addItem({{"big", QByteArray(8, 'x')}, {"empty", QByteArray()}}));
    EXPECT_EQ(board->dataForType(0, "big").size(), 8);
    EXPECT_FALSE(board->dataForType(0, "empty").isNull());
    EXPECT_TRUE(board->dataForType(0, "absent").isNull());
    EXPECT_TRUE(board->dataForType(5, "big").isNull());
    board->setMaximumDataSize(4);
    EXPECT_TRUE(board->dataForType(0, "big").isNull());
    board->releaseGlobally();
}

TEST(IndexPath, ArchivesItsPositions)
{
    const IndexPath path({2, 0, 3});
    EXPECT_EQ(KeyedArchive::unarchive(path.archived()), QVariant(QVariantList{2, 0, 3}));
    EXPECT_EQ(IndexPath::unarchive(path.archived()), path);
    EXPECT_EQ(path.indexPathByAddingIndex(4).length(), 4);
    const QByteArray bad[] = {"junk", KeyedArchive::archive(QVariantList{1, -2}), KeyedArchive::archive(QVariantList{1.5}),
                              KeyedArchive::archive(QVariantMap{{"a", 1}}), KeyedArchive::archive(QVariantList(17, 0))};
    for (const QByteArray& data : bad)
        EXPECT_FALSE(IndexPath::unarchive(data)) << data.left(40).constData();
}

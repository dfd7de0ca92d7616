/*
 * Checks how keyboard modifiers narrow a drag's operations and when a drop may read the drag
 * pasteboard directly. Mime data made from that pasteboard counts as the current drag until the
 * board is cleared; from then on a drop gets a different pasteboard, filled from the local file
 * URLs, and no source. The second test works on the one drag pasteboard the bridge also reads, so
 * it clears the board before writing and its steps depend on their order.
 */
#include "platform/foundation/Pasteboard.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/MouseEvent.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

TEST(DragBridge, ModifiersChooseTheOperationsNotQt)
{
    struct Case {
        Qt::KeyboardModifiers modifiers;
        quint64 mask;
    };
    // Shift alone leaves the mask at Every, and Option with Command is a case of its own that
    // gives Link.
    const Case cases[] = {
        {Qt::NoModifier, DragOperation::Every},
        {Modifier::Shift, DragOperation::Every},
        {Modifier::Option, DragOperation::Copy},
        {Modifier::Command, DragOperation::Generic},
        {Modifier::Option | Modifier::Command, DragOperation::Link},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DragBridge::operationMaskForModifiers(c.modifiers), c.mask) << c.modifiers.toInt();
    EXPECT_EQ(DragBridge::dropActionForOperation(DragOperation::None), Qt::IgnoreAction);
    EXPECT_EQ(DragBridge::dropActionForOperation(DragOperation::Copy), Qt::CopyAction);
    EXPECT_EQ(DragBridge::dropActionForOperation(DragOperation::Generic), Qt::MoveAction);
}

TEST(DragBridge, ADropReadsTheDragPasteboardOnlyForTheDragThatWroteIt)
{
    const auto board = Pasteboard::drag();
    board->clearContents();
    const auto writer = std::make_shared<int>(1);
    ASSERT_TRUE(board->addItem({{"com.example.a", "x"}, {"com.example.b", "y"}}, writer));
    ASSERT_TRUE(board->addItem({{"com.example.a", "z"}}, writer));

    std::unique_ptr<QMimeData> data(DragBridge::mimeDataForDragPasteboard());
    EXPECT_TRUE(data->hasFormat("com.example.a"));
    // Only the first item carries this type, so a type need not be in both items to be offered.
    EXPECT_TRUE(data->hasFormat("com.example.b"));
    EXPECT_TRUE(DragBridge::isCurrentDrag(data.get()));
    QWidget source;
    const DropInfo ours = DragBridge::dropInfo(data.get(), &source, {3, 4});
    EXPECT_EQ(ours.pasteboard, board);
    EXPECT_EQ(ours.source, &source);
    EXPECT_EQ(ours.point, QPointF(3, 4));

    // A later drag (or one of another process) leaves only local files.
    data->setUrls({QUrl::fromLocalFile("/tmp/a b.wav"), QUrl("https://example.com/c.wav")});
    board->clearContents();
    EXPECT_FALSE(DragBridge::isCurrentDrag(data.get()));
    const DropInfo stale = DragBridge::dropInfo(data.get(), &source, {});
    EXPECT_NE(stale.pasteboard, board);
    EXPECT_EQ(stale.source, nullptr);
    // Of the two URLs only the local file becomes an item; the https one is dropped.
    ASSERT_EQ(stale.pasteboard->itemCount(), 1);
    EXPECT_EQ(QUrl(QString::fromUtf8(stale.pasteboard->dataForType(0, DragBridge::fileURLType))).toLocalFile(),
              QStringLiteral("/tmp/a b.wav"));

    // A forged marker of this process with another count is not ours either.
    QMimeData forged;
    // The payload is the process id, a space and a count, and a matching id alone does not make
    // the drag current.
    forged.setData(DragBridge::markerType, QByteArray::number(QCoreApplication::applicationPid()) + " 999999");
    EXPECT_FALSE(DragBridge::isCurrentDrag(&forged));
    EXPECT_FALSE(DragBridge::isCurrentDrag(nullptr));
}

#include "DocumentTestSupport.h"

#include "project/document/Automation.h"

#include <gtest/gtest.h>

using namespace DocumentTest;

TEST(Pasteboard, CopiesOfChannelsAutomationsAndArrangementsAreIndependent)
{
    WorkspaceFixture f;
    auto layer = f.addLayer(2);
    auto channel = layer->objectInChannelsAtIndex(1);
    channel->setName(QStringLiteral("Right"));
    channel->insertObjectInEditsAtIndex(makeEdit(1, 2), 0);
    EXPECT_EQ(channel->writableTypesForPasteboard(true), QStringList{Channel::indexPathType});
    EXPECT_EQ(channel->writableTypesForPasteboard(false), QStringList{Channel::propertiesType});
    auto pasted = Channel::channelWithPasteboardPropertyList(channel->pasteboardPropertyListForType(Channel::propertiesType),
                                                             Channel::propertiesType);
    EXPECT_TRUE(pasted->isEqual(*channel));
    EXPECT_NE(pasted->editAt(0), channel->editAt(0));
    EXPECT_EQ(pasted->layer(), nullptr);
    EXPECT_EQ(Channel::channelWithPasteboardPropertyList({}, "other")->countOfEdits(), 0);

    auto automation = Automation::automation();
    automation->setShape(QStringLiteral("cubic"));
    automation->setLength(2);
    auto copy = Automation::automationWithPasteboardPropertyList(
        automation->pasteboardPropertyListForType(Automation::propertiesType), Automation::propertiesType);
    EXPECT_EQ(copy->properties(), automation->properties());
    EXPECT_NE(copy->objectInHandlesAtIndex(0), automation->objectInHandlesAtIndex(0));
    EXPECT_EQ(Automation::automationWithPasteboardPropertyList({}, "other")->countOfHandles(), 0);

    // A pasted arrangement belongs to nobody until it is placed.
    auto arrangement = Arrangement::arrangementWithPasteboardPropertyList(
        layer->arrangement()->pasteboardPropertyListForType(Arrangement::pasteboardType), Arrangement::pasteboardType);
    ASSERT_TRUE(arrangement);
    EXPECT_EQ(arrangement->countOfChannels(), 2);
    EXPECT_EQ(arrangement->channelAt(0)->layer(), nullptr);
    EXPECT_EQ(arrangement->assetController(), nullptr);
    arrangement->setLayer(layer);
    EXPECT_EQ(arrangement->channelAt(1)->layer(), layer);
}

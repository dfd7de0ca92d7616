/*
 * Reads a property list through a Qt resource path, and checks that a missing one gives an invalid
 * value and ENOENT.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

TEST(PropertyListResources, ReadsCompiledInResourcesLikeFiles)
{
    PlatformError error;
    const QVariant sets = PropertyList::readFile(":/resources/QBLAudioChannelSets.plist", &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(sets.isValid());

    EXPECT_FALSE(PropertyList::readFile(":/resources/NoSuchResource.plist", &error).isValid());
    EXPECT_EQ(error.code, ENOENT);
}

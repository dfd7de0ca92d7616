#include "DocumentTestSupport.h"

#include <gtest/gtest.h>

using namespace DocumentTest;

TEST(Workspace, NewWorkspaceHoldsMasterLayerMetadataAndDisplayDefaults)
{
    WorkspaceFixture f;
    auto& w = *f.workspace;
    EXPECT_EQ(w.currentLayer(), w.masterLayer());
    EXPECT_EQ(w.masterLayer()->workspace(), f.workspace);
    EXPECT_EQ(w.countOfMetadata(), QBLMetadataItem::metadataKeyTable().size());
    EXPECT_GT(w.countOfMetadata(), 0);
    EXPECT_EQ(w.waveformDisplayLength(), 3.0);
    EXPECT_EQ(w.waveformDisplayScalar(), 1.0f);
    EXPECT_EQ(w.length(), 0.0);
}

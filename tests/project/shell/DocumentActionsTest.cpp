/*
 * Calls document commands through DocumentActions by their selector-like names and checks the
 * effect on the current workspace. Known names answer true and an unknown one false, and the
 * trailing colon is part of the name.
 */
#include "platform/audiodevice/AudioHardware.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/shell/DocumentActions.h"

#include <gtest/gtest.h>

// The table reaches the document's commands by action name, with the
// sender's represented object.
TEST(DocumentActions, CommandsRunByNameWithTheSendersObject)
{
    AudioHardware::setPortAudioEnabled(false);
    auto document = Document::document();
    DocumentActions actions(document);
    Workspace& w = *document->currentWorkspace();
    for (const char* name : {"newLayer:", "movePlaybackLocationToNextInterestingLocation:", "extendSelectionToStart:",
                             "addLabelAtPlaybackHead:", "toggleWaveformBarGrid:", "runActionForCommand:",
                             "runActionForMenuItem:", "zoomToSelection:", "moveSelectionToMaximum:"})
        EXPECT_TRUE(actions.respondsToAction(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(actions.respondsToAction(QStringLiteral("noSuchCommand:")));

    // A range is a location and a length, so {2, 1} covers 2 to 3. Extending it to the start keeps
    // the end at 3 and gives {0, 3}.
    w.setSelectionRange({2, 1});
    actions.performAction(QStringLiteral("extendSelectionToStart:"), {});
    EXPECT_EQ(w.selectionRange(), (_NSDoubleRange{0, 3}));
    actions.performAction(QStringLiteral("newLayer:"), {});
    EXPECT_EQ(w.countOfLayers(), 1);
    // A new layer also becomes the current one.
    EXPECT_EQ(w.currentLayer(), w.objectInLayersAtIndex(0));
    document->close();
}

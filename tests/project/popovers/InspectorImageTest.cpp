// The fade, automation and edit inspectors drawn with the fixture's values.

#include "InspectorTestSupport.h"

#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "project/popovers/AutomationPopoverContent.h"
#include "project/popovers/EditPopoverContent.h"
#include "project/popovers/FadePopoverContent.h"

#include <gtest/gtest.h>

TEST(InspectorImages, FadeAutomationAndEditWithTheFixturesValues)
{
    InspectorFixture f;
    f.document->setTimeFormat(QBLTimeFormatter::SecondsMilliseconds);
    const auto curve = std::dynamic_pointer_cast<Automation>(f.fade->objectInAutomationsAtIndex(0));
    ASSERT_TRUE(curve);
    f.fade->setName(QStringLiteral("Fade In"));
    curve->setMinimum(0);
    curve->setMaximum(1);
    f.edits[0]->setName(QStringLiteral("Verse"));
    f.edits[0]->setGain(0.5f);
    const auto room = f.addAsset(QStringLiteral("Room"), f.Rate, {QStringLiteral("L"), QStringLiteral("R")});
    f.edits[0]->setAssetKey(room->objectInChannelsAtIndex(0)->objectInEditsAtIndex(0)->assetKey());

    const std::pair<const char*, std::function<void(ViewController&)>> contents[] = {
        {"FadePopoverContent",
         [&](ViewController& c) {
             static_cast<FadePopoverContent&>(c).setFade(f.fade);
             static_cast<FadePopoverContent&>(c).setWorkspace(f.workspace);
         }},
        {"AutomationPopoverContent",
         [&](ViewController& c) { static_cast<AutomationPopoverContent&>(c).setAutomation(curve); }},
        {"EditPopoverContent",
         [&](ViewController& c) {
             static_cast<EditPopoverContent&>(c).setWorkspace(f.workspace);
             static_cast<EditPopoverContent&>(c).setEdit(f.edits[0]);
             static_cast<EditPopoverContent&>(c).setActionEdits(f.edits);
         }},
    };
    for (const auto& [className, configure] : contents) {
        SCOPED_TRACE(className);
        const auto content = f.opener->open(QString::fromLatin1(className), configure, {});
        ASSERT_TRUE(content);
        QWidget* view = content->view();
        // Nothing focused: no caret, no focus ring.
        view->setFocus();
        processEvents();
        EXPECT_TRUE(compareWithReference(view->grab().toImage(), QString::fromLatin1(className)));
        f.popover().close();
    }
}

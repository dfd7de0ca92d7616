// The inspectors drawn with the fixture's values.

#include "InspectorTestSupport.h"

#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "platform/foundation/UserDefaults.h"
#include "project/jobs/ImportOperation.h"
#include "project/popovers/AssetErrorPopoverContent.h"
#include "project/popovers/AssetPopoverContent.h"
#include "project/popovers/AutomationPopoverContent.h"
#include "project/popovers/GeneratePopoverContent.h"
#include "project/popovers/EditPopoverContent.h"
#include "project/popovers/FadePopoverContent.h"
#include "tests/support/ScopedLocale.h"

#include <gtest/gtest.h>

// Each content is opened in the window's popover, grabbed as an image and compared with a stored
// reference of the same name. The names, gain and time format set first are therefore part of the
// expected pictures, and changing one can make a reference stale.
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
    // The fixture adds its sample data straight to the asset controller, with no Asset around it.
    // Taking the key from the first channel of "Room" ties this edit to an asset of the document
    // that has a name; the second edit keeps its own key.
    f.edits[0]->setAssetKey(room->objectInChannelsAtIndex(0)->objectInEditsAtIndex(0)->assetKey());

    // The string serves twice, as the class to open and as the name of the reference image.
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
        // Runs pending layout, focus and paint events, so the grab below sees the settled view.
        processEvents();
        EXPECT_TRUE(compareWithReference(view->grab().toImage(), QString::fromLatin1(className)));
        // Frees the popover for the next row. The clear function passed to open is empty, so
        // popoverWillClose skips that step and the content keeps its model.
        f.popover().close();
    }
}

// Works like the test above, but the reference has a name of its own because one class is drawn in
// three states.
TEST(InspectorImages, AssetErrorAndGenerateContents)
{
    InspectorFixture f;
    // The created date is drawn as text, so a fixed locale keeps its wording the same on every
    // machine.
    const ScopedLocale english{QLocale(QLocale::English, QLocale::UnitedStates)};
    // Without a time zone QDateTime means local time, so 14:30 stays 14:30 wherever the test runs.
    const QDateTime created(QDate(2024, 3, 5), QTime(14, 30));
    // A tone over a second, over fewer frames than points, and one still
    // being imported.
    const auto solid = f.addAsset(QStringLiteral("Room Tone"), f.Rate, {QStringLiteral("L"), QStringLiteral("R")}, 1, 0.5f);
    // 100 / 48000 is about 0.002 s, which addAsset multiplies by the rate again to get about 100
    // samples, against 48000 per channel for the first asset.
    const auto line = f.addAsset(QStringLiteral("Click"), f.Rate, {QStringLiteral("M")}, 100 / f.Rate, -0.25f);
    // With no abbreviations the loop in addAsset never runs, so this asset has no channels and no
    // sample data.
    const auto importing = f.addAsset(QStringLiteral("Interview"), f.Rate, {});
    auto job = std::make_shared<ImportOperation>();
    importing->setOperation(job);
    for (const auto& asset : {solid, line, importing})
        asset->setDetail(QStringLiteral("date"), created);
    // This asset is not inserted in the document; the content gets it directly, with just the two
    // details set here.
    auto failed = Asset::asset();
    failed->setDetail(QStringLiteral("URL"), Asset::storedURL(QUrl::fromLocalFile("/music/Session 12.aiff")));
    failed->setDetail(QStringLiteral("errorDescription"), QStringLiteral("The file is not a kind of audio file this program reads."));

    // Builds the configure function for one asset. It captures the shared pointer by value, so the
    // function itself holds the asset.
    auto asset = [](const std::shared_ptr<Asset>& a) {
        return [a](ViewController& c) { static_cast<AssetPopoverContent&>(c).setAsset(a); };
    };
    const std::tuple<const char*, const char*, std::function<void(ViewController&)>> contents[] = {
        {"AssetPopoverContent", "AssetPopoverContent_solid", asset(solid)},
        {"AssetPopoverContent", "AssetPopoverContent_line", asset(line)},
        {"AssetPopoverContent", "AssetPopoverContent_importing", asset(importing)},
        {"AssetErrorPopoverContent", "AssetErrorPopoverContent",
         [&](ViewController& c) { static_cast<AssetErrorPopoverContent&>(c).setAsset(failed); }},
        {"GeneratePopoverContent", "GeneratePopoverContent",
         [&](ViewController& c) { static_cast<GeneratePopoverContent&>(c).setDocument(f.document); }},
    };
    // User defaults can outlive a run, so a stored value is removed before it can show up in the
    // image of the generate content.
    UserDefaults::standard().removeValue(QStringLiteral("Generate_instructions"));
    for (const auto& [className, reference, configure] : contents) {
        SCOPED_TRACE(reference);
        const auto content = f.opener->open(QString::fromLatin1(className), configure,
                                            [](ViewController& c) {
                                                // One clear function serves all rows. The cast picks
                                                // out the asset contents, whose model is set to none
                                                // as the popover closes, and leaves other classes
                                                // alone.
                                                if (auto* a = dynamic_cast<AssetPopoverContent*>(&c))
                                                    a->setAsset(nullptr);
                                            });
        ASSERT_TRUE(content);
        QWidget* view = content->view();
        view->setFocus();
        processEvents();
        EXPECT_TRUE(compareWithReference(view->grab().toImage(), QString::fromLatin1(reference)));
        f.popover().close();
    }
}

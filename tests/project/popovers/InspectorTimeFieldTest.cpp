// The time fields of the fade, automation and edit inspectors follow the
// document's time format and the workspace's tempo while open, and Return
// on a field as shown changes nothing.

#include "InspectorTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "project/popovers/AutomationPopoverContent.h"
#include "project/popovers/EditPopoverContent.h"
#include "project/popovers/FadePopoverContent.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// The two lists run in parallel: values[i] belongs to fields[i]. The values are copied from the
// model once, at opening, so they stay right only while the test changes nothing but format and
// tempo.
struct Opened {
    std::shared_ptr<ViewController> content;
    QList<TimeField*> fields;
    QList<double> values;  // what each field shows, in seconds
};

// The expected times come from the fade's first automation, not from the effect itself.
Opened openFade(InspectorFixture& f)
{
    const auto curve = std::dynamic_pointer_cast<Automation>(f.fade->objectInAutomationsAtIndex(0));
    const auto content = std::dynamic_pointer_cast<FadePopoverContent>(f.opener->open(
        QStringLiteral("FadePopoverContent"),
        [&](ViewController& c) {
            static_cast<FadePopoverContent&>(c).setFade(f.fade);
            static_cast<FadePopoverContent&>(c).setWorkspace(f.workspace);
        },
        {}));
    return {content,
            {content->locationText(), content->lengthText(), content->endTimeText()},
            {curve->location(), curve->length(), curve->end()}};
}

// Uses the same automation as openFade, but hands it to the content directly and sets no
// workspace.
Opened openAutomation(InspectorFixture& f)
{
    const auto automation = std::dynamic_pointer_cast<Automation>(f.fade->objectInAutomationsAtIndex(0));
    const auto content = std::dynamic_pointer_cast<AutomationPopoverContent>(f.opener->open(
        QStringLiteral("AutomationPopoverContent"),
        [&](ViewController& c) { static_cast<AutomationPopoverContent&>(c).setAutomation(automation); }, {}));
    return {content,
            {content->locationText(), content->lengthText(), content->endTimeText()},
            {automation->location(), automation->length(), automation->end()}};
}

Opened openEdit(InspectorFixture& f)
{
    const auto edit = f.edits[0];
    // Gives the start fade field a known time other than zero to show.
    edit->setStartFadeLength(0.25);
    // The fade length was set through the model, so its undo action is dropped before the content
    // opens.
    f.undo().removeAllActions();
    const auto content = std::dynamic_pointer_cast<EditPopoverContent>(f.opener->open(
        QStringLiteral("EditPopoverContent"),
        [&](ViewController& c) {
            static_cast<EditPopoverContent&>(c).setWorkspace(f.workspace);
            static_cast<EditPopoverContent&>(c).setEdit(edit);
            // With both edits as action edits, a time entered for the first one is stored in its
            // counterpart too, which the Escape test relies on.
            static_cast<EditPopoverContent&>(c).setActionEdits(f.edits);
        },
        {}));
    return {content,
            {content->locationText(), content->lengthText(), content->endTimeText(), content->assetStartText(),
             content->startFadeLengthText(), content->endFadeLengthText()},
            {edit->location(), edit->length(), edit->end(), edit->assetStart(), edit->startFadeLength(),
             edit->endFadeLength()}};
}

// Formats the time with a separate formatter, so the fields are checked against the format, rate
// and tempo and not against each other. The meter of 4 has to match the metadata the test sets. In
// bars and beats, 2 s is 4 beats at a tempo of 120 but 3 beats at 90.
QString expectedText(quint64 format, double tempo, double seconds)
{
    QBLTimeFormatter formatter;
    formatter.setFormat(format);
    formatter.setSampleRate(InspectorFixture::Rate);
    formatter.setTempo(tempo);
    formatter.setMeterNumerator(4);
    return formatter.stringForObjectValue(seconds);
}

}  // namespace

// Changes format and tempo under an open content, then presses Return in each field without
// typing.
TEST(InspectorTimeFields, FollowFormatAndTempoAndReturnOnShownTextWritesNothing)
{
    const std::pair<const char*, Opened (*)(InspectorFixture&)> contents[] = {
        {"fade", openFade}, {"automation", openAutomation}, {"edit", openEdit}};
    for (const auto& [name, open] : contents) {
        SCOPED_TRACE(name);
        // A new fixture per content keeps format, tempo and undo state from carrying over.
        InspectorFixture f;
        f.workspace->setMetadataValue(4, QStringLiteral("meterNumerator"));
        f.workspace->setMetadataValue(120.0, QStringLiteral("tempo"));
        f.document->setTimeFormat(QBLTimeFormatter::Seconds);
        f.undo().removeAllActions();
        const Opened opened = open(f);
        ASSERT_TRUE(opened.content);
        // No events are processed between a change and its check, so the fields must be up to date
        // when the setter returns.
        const auto check = [&](quint64 format, double tempo) {
            for (qsizetype i = 0; i < opened.fields.size(); ++i)
                EXPECT_EQ(opened.fields[i]->text(), expectedText(format, tempo, opened.values[i])) << "field " << i;
        };
        check(QBLTimeFormatter::Seconds, 120);
        f.document->setTimeFormat(QBLTimeFormatter::BarsBeats480);
        check(QBLTimeFormatter::BarsBeats480, 120);
        // The tempo changes while bars and beats are shown, where the same time in seconds then
        // reads differently.
        f.workspace->setMetadataValue(90.0, QStringLiteral("tempo"));
        check(QBLTimeFormatter::BarsBeats480, 90);
        f.document->setTimeFormat(QBLTimeFormatter::HoursMinutesSecondsMilliseconds);
        check(QBLTimeFormatter::HoursMinutesSecondsMilliseconds, 90);

        // Drops whatever the changes above registered, so canUndo below tells only of the Return
        // presses.
        f.undo().removeAllActions();
        for (TimeField* field : opened.fields) {
            field->setFocus();
            // The shown text is rounded to milliseconds and can be coarser than the stored time: a
            // third of a second would read as .333. Writing it back would alter the model, so
            // unchanged text must not be stored.
            QTest::keyClick(field, Qt::Key_Return);
        }
        // Closes the turn's undo group first, so that a write by any field would be visible to
        // canUndo.
        f.endTurn();
        EXPECT_FALSE(f.undo().canUndo());
        check(QBLTimeFormatter::HoursMinutesSecondsMilliseconds, 90);
        f.popover().close();
    }
}

// Escape ends the typing without Return, yet the typed time has to reach the model before the
// popover closes.
TEST(InspectorTimeFields, EscapeWhileTypingStoresTheTimeAndCloses)
{
    InspectorFixture f;
    f.window->activateWindow();
    // A widget gets keyboard focus only in the active window. Setting it here makes setFocus below
    // work without waiting for the window system.
    QApplication::setActiveWindow(f.window.get());
    f.document->setTimeFormat(QBLTimeFormatter::Seconds);
    const Opened opened = openEdit(f);
    ASSERT_TRUE(opened.content);
    // Index 1 is the length field in the order openEdit lists them.
    TimeField* length = opened.fields[1];
    length->setFocus();
    // The typed text has to replace the shown length, not add to it.
    length->selectAll();
    QTest::keyClicks(length, QStringLiteral("1.5"));
    QTest::keyClick(length, Qt::Key_Escape);
    EXPECT_FALSE(f.popover().isShown());
    EXPECT_DOUBLE_EQ(f.edits[0]->length(), 1.5);
    // Both edits started at 2 s; the second follows because it is among the action edits.
    EXPECT_DOUBLE_EQ(f.edits[1]->length(), 1.5);
}

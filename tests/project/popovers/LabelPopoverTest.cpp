// The label popover, the label display-option popovers and the label
// description popover.

#include "InspectorTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/jobs/RenderOperation.h"
#include "project/popovers/LabelOptionsPopoverContents.h"
#include "project/popovers/LabelPopoverContent.h"
#include "project/window/NamedImages.h"
#include "tests/support/TestProcess.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Builds the label popover on one real label: the constructor inserts a label of the given type at
// 1 s into the layer, then has the opener show LabelPopoverContent with the document, workspace
// and label handed to it. Tests work the popover's controls and read the result from the label, or
// change the label and read the controls. The option, description and image tests further down
// need no label, so they use the plain InspectorFixture or no fixture.
struct LabelPopoverFixture : InspectorFixture {
    std::shared_ptr<Label> label;
    std::shared_ptr<LabelPopoverContent> content;

    // With the defaults the label is a region from 1 s to 3 s. Point types such as marker or note
    // are passed with length 0.
    explicit LabelPopoverFixture(const QString& type = QStringLiteral("region"), double length = 2)
    {
        label = Label::labelOfType(type);
        label->setLocation(1);
        label->setLength(length);
        layer->insertLabels({label}, IndexSet(0));
        endTurn();
        // Drops the insertion from the undo stack, so an undo in a test reaches the test's own
        // edits and not the label's arrival.
        undo().removeAllActions();
        content = std::dynamic_pointer_cast<LabelPopoverContent>(opener->open(
            QStringLiteral("LabelPopoverContent"),
            [this](ViewController& c) {
                auto& labelContent = static_cast<LabelPopoverContent&>(c);
                // The label is set last here and cleared first in the closing callback, so the
                // content has its document and workspace for as long as it has a label.
                labelContent.setDocument(document);
                labelContent.setWorkspace(workspace);
                labelContent.setLabel(label);
            },
            [](ViewController& c) {
                auto& labelContent = static_cast<LabelPopoverContent&>(c);
                labelContent.setLabel(nullptr);
                labelContent.setWorkspace(nullptr);
                labelContent.setDocument(nullptr);
            }));
    }
    // Reads the item data and not the titles, so the comparison with pointTypes() and rangeTypes()
    // does not depend on localized text or captions.
    QStringList typeMenu() const
    {
        QStringList types;
        for (int i = 0; i < content->typePopup()->count(); ++i)
            types.append(content->typePopup()->itemData(i).toString());
        return types;
    }
    // Reads a metadata value by its key. An invalid QVariant means the label has no such key,
    // which is not the same as holding an empty string.
    QVariant value(const char* key) const { return label->valueForUndefinedKey(QString::fromLatin1(key)); }
};

// Picks a menu item the way a user does. QComboBox sends activated() for a user's choice but not
// for setCurrentIndex(), so the signal is sent by hand. The ASSERT leaves this helper and not the
// calling test, so a missing item is reported and the caller runs on.
void choose(QComboBox* popup, const QVariant& data)
{
    const int index = popup->findData(data);
    ASSERT_GE(index, 0);
    popup->setCurrentIndex(index);
    emit popup->activated(index);
}

}  // namespace

TEST(LabelPopover, TypeMenusByKindAndFieldsByLock)
{
    {
        // A marker is a point in time: its menu offers the point types alone, and its length field
        // is disabled while its location stays editable.
        LabelPopoverFixture f(QStringLiteral("marker"), 0);
        ASSERT_TRUE(f.content);
        EXPECT_EQ(f.typeMenu(), LabelPopoverContent::pointTypes());
        EXPECT_EQ(f.content->typePopup()->currentData().toString(), QStringLiteral("marker"));
        EXPECT_TRUE(f.content->locationText()->isEnabled());
        EXPECT_FALSE(f.content->lengthText()->isEnabled());
    }
    // The marker's fixture ended with the block above, so this one opens its popover on a fresh
    // document with a range label.
    LabelPopoverFixture f;
    EXPECT_EQ(f.typeMenu(), LabelPopoverContent::rangeTypes());
    EXPECT_TRUE(f.content->lengthText()->isEnabled());
    // The lock covers the two times. The name and the type stay editable on a locked label.
    f.content->lockedButton()->click();
    EXPECT_TRUE(f.value("locked").toBool());
    EXPECT_FALSE(f.content->locationText()->isEnabled());
    EXPECT_FALSE(f.content->lengthText()->isEnabled());
    EXPECT_TRUE(f.content->nameText()->isEnabled());
    EXPECT_TRUE(f.content->typePopup()->isEnabled());
}

TEST(LabelPopover, AccessoryFollowsTheTypeAndSizesTheContent)
{
    LabelPopoverFixture f;
    EXPECT_EQ(f.content->propertiesAccessory(), nullptr);
    // Without an accessory the content is 282 high. With one it is the box's height plus 294, so a
    // box 100 high would give 394.
    EXPECT_EQ(f.content->contentSize(), QSizeF(305, 282));
    struct Case {
        const char* type;
        QGroupBox* box;
    };
    // One open popover goes through these types in turn. The last, take, follows a type that has a
    // box, so it checks that the accessory goes away again and the size falls back to 282.
    const Case cases[] = {{"loop", f.content->loopPropertiesBox()},
                          {"track", f.content->trackPropertiesBox()},
                          {"event", f.content->syncEventPropertiesBox()},
                          {"take", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        choose(f.content->typePopup(), QString::fromLatin1(c.type));
        EXPECT_EQ(f.label->type(), QString::fromLatin1(c.type));
        EXPECT_EQ(f.content->propertiesAccessory(), c.box);
        const QSizeF size = c.box ? QSizeF(305, c.box->height() + 294) : QSizeF(305, 282);
        EXPECT_EQ(f.content->contentSize(), size);
        // The popover has to follow its content's size. Checking the content alone would miss a
        // popover that kept the old height.
        EXPECT_EQ(f.popover().contentSize(), size);
        if (c.box) {
            EXPECT_TRUE(c.box->isVisible());
            // The box stands 40 points above the bottom, under the fields.
            EXPECT_EQ(c.box->geometry().bottom() + 1, int(size.height()) - 40);
            EXPECT_LT(f.content->endText()->geometry().bottom(), c.box->geometry().top());
        }
    }
    // A point label's note box.
    LabelPopoverFixture note(QStringLiteral("note"), 0);
    EXPECT_EQ(note.content->propertiesAccessory(), note.content->notePropertiesBox());
}

TEST(LabelPopover, TheLoopMenusSayWhenUnsetAndHaveCaptions)
{
    LabelPopoverFixture f(QStringLiteral("loop"));
    QGroupBox* box = f.content->loopPropertiesBox();
    ASSERT_EQ(f.content->propertiesAccessory(), box);
    for (QComboBox* popup : {f.content->loopTypePopup(), f.content->loopPhasePopup()}) {
        EXPECT_EQ(popup->currentIndex(), -1) << "a loop without the value selects no item";
        EXPECT_EQ(popup->placeholderText(), QBLLocalizedString("LabelPopoverContent_notSet"));
        // The caption is found by its place: a label centred at the menu's height that ends left
        // of it. If several match, the last one found is used.
        QLabel* caption = nullptr;
        for (QLabel* l : box->findChildren<QLabel*>())
            if (l->geometry().center().y() == popup->geometry().center().y() && l->geometry().right() < popup->x())
                caption = l;
        ASSERT_TRUE(caption) << "no caption beside the menu at y " << popup->y();
        EXPECT_FALSE(caption->text().isEmpty());
        // The popup's geometry is in its parent's coordinates and rect() is in the box's own, so
        // this comparison takes the menu to be a direct child of the box.
        EXPECT_TRUE(box->rect().contains(popup->geometry()));
    }
    // The item data is the stored value and the title is what the user reads, so this also checks
    // which title belongs to forwardBackward. The expected title is the English one.
    choose(f.content->loopTypePopup(), QStringLiteral("forwardBackward"));
    EXPECT_EQ(f.content->loopTypePopup()->currentText(), QStringLiteral("Forward and Backward"));
}

TEST(LabelPopover, MetadataControlsWriteTheirKeys)
{
    LabelPopoverFixture f(QStringLiteral("loop"));
    LabelPopoverContent& c = *f.content;
    EXPECT_TRUE(c.loopEnabledButton()->isChecked()) << "no skip: on";
    // The button is the inverse of the key: switched off it writes skip 1, switched on again it
    // writes skip 0. The key is then present with 0 and does not return to being absent, though
    // both show as on.
    c.loopEnabledButton()->click();
    EXPECT_EQ(f.value("skip"), QVariant(qint64(1)));
    c.loopEnabledButton()->click();
    EXPECT_EQ(f.value("skip"), QVariant(qint64(0)));
    choose(c.loopTypePopup(), QStringLiteral("backward"));
    EXPECT_EQ(f.value("loopType").toString(), QStringLiteral("backward"));
    choose(c.loopPhasePopup(), QStringLiteral("release"));
    EXPECT_EQ(f.value("loopPhase").toString(), QStringLiteral("release"));

    typeInto(c.performerText(), QStringLiteral("Ann"));
    EXPECT_EQ(f.value("performer").toString(), QStringLiteral("Ann"));
    // The note field is stored under the key text, not under note.
    typeInto(c.noteText(), QStringLiteral("check"));
    EXPECT_EQ(f.value("text").toString(), QStringLiteral("check"));
    // Cleared: the note's item goes, the performer stays empty.
    for (QLineEdit* field : {c.performerText(), c.noteText()}) {
        // Selecting everything and pressing Backspace empties the field, and Return commits the
        // empty text as an edit.
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Both keys would read as an empty string through toString(), so isValid() is what tells a
    // performer stored as empty from a note whose key was removed.
    EXPECT_TRUE(f.value("performer").isValid());
    EXPECT_EQ(f.value("performer").toString(), QString());
    EXPECT_FALSE(f.value("text").isValid());

    choose(c.priorityPopup(), qint64(2));
    EXPECT_EQ(f.value("priority"), QVariant(qint64(2)));
    // Set on the label itself, so the open menu has to follow the model. Three cases are told
    // apart: a known value selects its item, an unknown one selects nothing (-1), and a missing
    // one selects item 0.
    f.label->setValueForUndefinedKey(QStringLiteral("urgent"), QStringLiteral("priority"));
    EXPECT_EQ(c.priorityPopup()->currentIndex(), -1) << "a foreign priority shows none";
    f.label->setValueForUndefinedKey(QVariant(), QStringLiteral("priority"));
    EXPECT_EQ(c.priorityPopup()->currentIndex(), 0) << "no priority: the item without data";
}

TEST(LabelPopover, UndoAndTheTimeFormatRefreshTheControls)
{
    LabelPopoverFixture f;
    typeInto(f.content->nameText(), QStringLiteral("Verse"));
    // Ending the turn between the two names keeps them as separate undo steps, so a single undo
    // leads from Chorus back to Verse and not past it.
    f.endTurn();
    typeInto(f.content->nameText(), QStringLiteral("Chorus"));
    f.endTurn();
    EXPECT_EQ(f.value("name").toString(), QStringLiteral("Chorus"));
    f.undo().undo();
    // Read from the field and not from the label, because the point is that an undo of the model
    // shows in the open popover.
    EXPECT_EQ(f.content->nameText()->text(), QStringLiteral("Verse"));

    f.document->setTimeFormat(QBLTimeFormatter::SecondsMilliseconds);
    // The label still ends at 1 + 2 = 3 s. Only the format changes between the two readings, so a
    // different text can come only from the new format.
    const QString before = f.content->endText()->text();
    f.document->setTimeFormat(QBLTimeFormatter::HoursMinutesSecondsMilliseconds);
    EXPECT_NE(f.content->endText()->text(), before);
    // The end shows location + length; what is typed there is not written.
    f.label->setLength(4);
    typeInto(f.content->endText(), QStringLiteral("0:00:09.000"));
    // The label ends at 1 + 4 = 5 s. Had the typed 9 s been taken as a new end, the length would
    // have become 8.
    EXPECT_EQ(f.label->length(), 4);
}

// A loop set up in the popover reaches a rendered WAVE file's sampler chunk,
// read back by a reader of our own.
TEST(LabelPopover, ABackwardLoopRendersIntoTheSamplerChunk)
{
    LabelPopoverFixture f;
    // The type comes first, because the loop menus belong to an accessory that a region does not
    // have.
    choose(f.content->typePopup(), QStringLiteral("loop"));
    choose(f.content->loopTypePopup(), QStringLiteral("backward"));
    // Renders go into the document's package.
    QTemporaryDir folder;
    // Starts as false, so a completion that is never called fails the test just as a save error
    // does.
    bool saved = false;
    f.document->saveToURL(QUrl::fromLocalFile(folder.path() + QStringLiteral("/Loop.sonavel")),
                          DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) { saved = !error; });
    // Waits for the save and then runs what it may have posted to this thread, so the completion
    // can set the flag before it is read.
    f.document->waitForSaves();
    QCoreApplication::processEvents();
    ASSERT_TRUE(saved);
    auto job = std::make_shared<RenderOperation>();
    job->prepare(f.workspace, {{"format", "WAVE File"},
                               {"encoding", "lpcm"},
                               {"sampleRate", f.Rate},
                               {"bitDepth", 24},
                               {"isFloatingPoint", false},
                               {"converter", "Apple Standard"}});
    // The error and the result are read straight after this call, so the test relies on start()
    // returning with the render finished.
    job->start();
    ASSERT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
    ASSERT_EQ(job->resultURLs().size(), 1);
    // Walks the RIFF chunks after the 12-byte file header. A chunk is a 4-byte name, a
    // little-endian size and its data, padded to an even length: 5 data bytes advance by 8 + 5 + 1
    // = 14. In smpl the loop count is at byte 28 and the 24-byte loop records start at 36, so the
    // second one covers 60 to 84.
    const char* reader = R"(
import struct, sys
d = open(sys.argv[1], 'rb').read()
i = 12
while i + 8 <= len(d):
    cid, size = d[i:i + 4], struct.unpack('<I', d[i + 4:i + 8])[0]
    if cid == b'smpl':
        c = d[i + 8:i + 8 + size]
        for k in range(struct.unpack('<I', c[28:32])[0]):
            _, kind, start, end, _, _ = struct.unpack('<6I', c[36 + 24 * k:60 + 24 * k])
            print(kind, start, end)
    i += 8 + size + (size & 1)
)";
    const QByteArray loops = runToolForOutput(QStringLiteral("python3"),
                                              {QStringLiteral("-c"), QString::fromLatin1(reader),
                                               job->resultURLs().first().toLocalFile()});
    // Type 2 is backward; the region at 1 s for 2 s, in frames of the file.
    EXPECT_EQ(loops.trimmed(), QByteArray("2 48000 144000"));
}

TEST(LabelOptionsPopovers, LibraryTypesKeepClickOrderAndDropRepeats)
{
    InspectorFixture f;
    const QString key = LabelLibraryDisplayOptionsPopoverContent::typesDefault();
    // The stored list holds marker twice on purpose, to show what the buttons do with a repeat
    // they find.
    UserDefaults::standard().setValue(key, QVariantList{"marker", "loop", "marker"});
    const auto content = std::dynamic_pointer_cast<LabelLibraryDisplayOptionsPopoverContent>(
        f.opener->open(QStringLiteral("LabelLibraryDisplayOptionsPopoverContent"), {}, {}));
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->buttonForType("marker")->isChecked());
    EXPECT_FALSE(content->buttonForType("cue")->isChecked());
    content->buttonForType("cue")->click();
    content->buttonForType("region")->click();
    // Switching a type on appends it at the end in click order and leaves the rest of the list
    // alone, including the repeated marker.
    EXPECT_EQ(UserDefaults::standard().arrayForKey(key), (QVariantList{"marker", "loop", "marker", "cue", "region"}));
    content->buttonForType("marker")->click();
    // Switching marker off removes both of its entries. The others keep their order.
    EXPECT_EQ(UserDefaults::standard().arrayForKey(key), (QVariantList{"loop", "cue", "region"}));
    // The standard defaults are shared by the whole process, so the key is removed before another
    // test can read it.
    UserDefaults::standard().removeValue(key);
}

TEST(LabelOptionsPopovers, DescriptionShowsTheTypeAndItsKind)
{
    InspectorFixture f;
    // Two range types around one point type, so the kind shown has to change on each pass and
    // cannot be left over from the one before.
    for (const QString& type : {QStringLiteral("region"), QStringLiteral("marker"), QStringLiteral("event")}) {
        SCOPED_TRACE(type.toStdString());
        const auto content = std::dynamic_pointer_cast<LabelDescriptionPopoverContent>(f.opener->open(
            QStringLiteral("LabelDescriptionPopoverContent"),
            [&](ViewController& c) {
                static_cast<LabelDescriptionPopoverContent&>(c).setLabelDescription(
                    {{"type", type}, {"description", "Marks <b>it</b>."}});
            },
            {}, PopoverMode::Replace));
        ASSERT_TRUE(content);
        const bool range = type != QLatin1String("marker");
        EXPECT_EQ(content->rangeTypeText()->text(),
                  QBLLocalizedString(QString::fromLatin1(range ? "LabelDescriptionPopoverContent_rangeType_range"
                                           : "LabelDescriptionPopoverContent_rangeType_location")));
        // text() returns the string as it was set, so this checks that the markup reaches the
        // label unescaped.
        EXPECT_EQ(content->descriptionText()->text(), QStringLiteral("Marks <b>it</b>."));
        EXPECT_FALSE(content->imageView()->pixmap().isNull());
    }
}

TEST(LabelTypeImages, EveryTypeHasItsGlyphAtBothScales)
{
    for (const QString& type : LabelPopoverContent::pointTypes() + LabelPopoverContent::rangeTypes()) {
        SCOPED_TRACE(type.toStdString());
        const bool range = LabelPopoverContent::rangeTypes().contains(type);
        // A range type has a start glyph and a point type a location glyph: Label_loop_start
        // exists, and Label_loop_location must not.
        const QString own = QStringLiteral("Label_%1_%2").arg(type, range ? "start" : "location");
        const QString other = QStringLiteral("Label_%1_%2").arg(type, range ? "location" : "start");
        for (double scale : {1.0, 2.0}) {
            const QImage image = namedImage(own, scale);
            ASSERT_FALSE(image.isNull());
            // The size is in pixels, 18 × 17 at scale 1 and 36 × 34 at scale 2. With the matching
            // device pixel ratio both are drawn equally large.
            EXPECT_EQ(image.size(), QSize(18, 17) * int(scale));
            EXPECT_EQ(image.devicePixelRatio(), scale);
            EXPECT_EQ(namedImage(QStringLiteral("LabelDescriptionPopoverContent_") + type, scale).size(),
                      QSize(64, 40) * int(scale));
        }
        EXPECT_TRUE(namedImage(other, 1).isNull());
    }
    EXPECT_TRUE(namedImage(QStringLiteral("Label_bogus_location"), 1).isNull());
}

TEST(LabelPopoverImages, EachAccessoryAndBothOptionPopovers)
{
    const std::pair<const char*, double> types[] = {{"take", 2}, {"loop", 2}, {"track", 2}, {"note", 0}, {"sync", 0}};
    for (const auto& [type, length] : types) {
        SCOPED_TRACE(type);
        LabelPopoverFixture f(QString::fromLatin1(type), length);
        // A set time format and name keep the pictures independent of the defaults a new document
        // or label comes with.
        f.document->setTimeFormat(QBLTimeFormatter::SecondsMilliseconds);
        f.label->setValueForUndefinedKey(QStringLiteral("Verse"), QStringLiteral("name"));
        QWidget* view = f.content->view();
        // Moving the focus to the view takes it from the fields, whose blinking cursor would
        // change the picture from run to run.
        view->setFocus();
        processEvents();
        EXPECT_TRUE(compareWithReference(view->grab().toImage(), QStringLiteral("label-popover-%1").arg(type)));
    }
    InspectorFixture f;
    // Sets which type buttons are drawn as checked, so the picture does not depend on what the
    // defaults held before.
    UserDefaults::standard().setValue(LabelLibraryDisplayOptionsPopoverContent::typesDefault(), QVariantList{"marker", "loop"});
    for (const char* className : {"LabelLibraryDisplayOptionsPopoverContent", "LabelsPaneDisplayOptionsPopoverContent"}) {
        SCOPED_TRACE(className);
        const auto content = f.opener->open(QString::fromLatin1(className), {}, {}, PopoverMode::Replace);
        ASSERT_TRUE(content);
        processEvents();
        EXPECT_TRUE(compareWithReference(content->view()->grab().toImage(), QString::fromLatin1(className)));
    }
    UserDefaults::standard().removeValue(LabelLibraryDisplayOptionsPopoverContent::typesDefault());
}

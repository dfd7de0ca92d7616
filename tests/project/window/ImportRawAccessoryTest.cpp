// The raw-import accessory: its first use, the sign rules, the remembered
// choice, stored garbage, and its place inside the default file dialog.
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/FilePanel.h"
#include "project/window/ImportRawAccessoryViewController.h"
#include "tests/support/UiTestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QStandardItemModel>

#include <gtest/gtest.h>

namespace {

// The same key the controller uses, so tests can plant a stored choice and read back what it
// wrote.
const QString Key = QString::fromLatin1(ImportRawAccessoryViewController::DefaultsKey);

// Nothing stored before or after.
struct AccessoryTest : ::testing::Test {
    void SetUp() override { UserDefaults::standard().removeValue(Key); }
    void TearDown() override { UserDefaults::standard().removeValue(Key); }

    // Goes through creation by class name, as a caller without the type would, and gives null when
    // the name yields no such controller. Calling view() builds the controls and fills them from
    // the stored choice, which also writes that choice back.
    static std::shared_ptr<ImportRawAccessoryViewController> make()
    {
        auto made = std::dynamic_pointer_cast<ImportRawAccessoryViewController>(
            ViewController::create(QStringLiteral("ImportRawAccessoryViewController")));
        if (made)
            made->view();
        return made;
    }
};

bool itemEnabled(QComboBox* popup, int index)
{
    // The cast is unchecked and relies on the popup having kept a standard item model. The index
    // must name an existing item, since item() gives null otherwise.
    return static_cast<QStandardItemModel*>(popup->model())->item(index)->isEnabled();
}

// As the user picks an item.
void choose(QComboBox* popup, int index)
{
    // QComboBox emits activated for the user's picks but not for setCurrentIndex, so the signal is
    // sent by hand. The index is set first so that a handler reading the popup sees the new item.
    popup->setCurrentIndex(index);
    emit popup->activated(index);
}

// The depth must be one the popup lists: findData gives -1 for another value, and that would clear
// the selection.
void chooseBits(ImportRawAccessoryViewController& c, int bits) { choose(c.bitDepthPopup(), c.bitDepthPopup()->findData(bits)); }

}  // namespace

TEST_F(AccessoryTest, FirstUseShowsTheDefaults)
{
    auto c = make();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->bitDepthPopup()->currentData().toInt(), 16);
    EXPECT_EQ(c->endianPopup()->currentData().toInt(), 2);
    EXPECT_EQ(c->signPopup()->currentIndex(), ImportRawAccessoryViewController::Signed);
    EXPECT_EQ(c->channelsText()->text(), QStringLiteral("1"));
    EXPECT_EQ(c->sampleRateText()->text(), QStringLiteral("48000"));
    EXPECT_EQ(c->offsetText()->text(), QStringLiteral("0"));
    QList<int> bits;
    for (int i = 0; i < c->bitDepthPopup()->count(); ++i)
        bits << c->bitDepthPopup()->itemData(i).toInt();
    EXPECT_EQ(bits, (QList<int>{8, 16, 24, 32, 64}));
    // The endian popup's data do not equal its indexes: item 0 carries 1. The default of 2 above
    // is therefore item data, not a position.
    EXPECT_EQ(c->endianPopup()->itemData(0).toInt(), 1);
    // Filling the controls stored the choice.
    const QVariantMap stored = UserDefaults::standard().dictionaryForKey(Key);
    EXPECT_EQ(stored.value(QStringLiteral("bitDepth")).toInt(), 16);
    EXPECT_FALSE(stored.value(QStringLiteral("isFloatingPoint")).toBool());
}

TEST_F(AccessoryTest, SignRulesFollowTheBitDepth)
{
    using C = ImportRawAccessoryViewController;
    // A case picks a depth, then a sign, then another depth, and looks at what became of the sign.
    // Unsigned is open at 8 bits and floating point at 32 and 64, so floating point survives 32 to
    // 64 but falls back to signed at 24.
    struct Case {
        int bits;
        int sign;           // chosen after the bit depth
        int nextBits;
        int expectedSign;
        bool unsignedEnabled;
        bool floatEnabled;
    } cases[] = {
        {8, C::Unsigned, 8, C::Unsigned, true, false},
        {8, C::Unsigned, 16, C::Signed, false, false},
        {32, C::FloatingPoint, 32, C::FloatingPoint, false, true},
        {32, C::FloatingPoint, 24, C::Signed, false, false},
        {32, C::FloatingPoint, 64, C::FloatingPoint, false, true},
        {64, C::Signed, 8, C::Signed, true, false},
    };
    for (const Case& k : cases) {
        // Stored values are cleared per test, not per case, so this controller starts from the
        // previous case's choice. The first two picks overwrite it. The sign has to follow the
        // depth, because a depth change may reset it.
        auto c = make();
        chooseBits(*c, k.bits);
        choose(c->signPopup(), k.sign);
        chooseBits(*c, k.nextBits);
        EXPECT_EQ(c->signPopup()->currentIndex(), k.expectedSign) << k.bits << " then " << k.nextBits;
        EXPECT_EQ(itemEnabled(c->signPopup(), C::Unsigned), k.unsignedEnabled) << k.nextBits;
        EXPECT_EQ(itemEnabled(c->signPopup(), C::FloatingPoint), k.floatEnabled) << k.nextBits;
        EXPECT_EQ(UserDefaults::standard().dictionaryForKey(Key).value(QStringLiteral("bitDepth")).toInt(), k.nextBits);
    }
}

TEST_F(AccessoryTest, FloatingPointIsRememberedAndCountsAsSigned)
{
    {
        auto c = make();
        chooseBits(*c, 32);
        choose(c->signPopup(), ImportRawAccessoryViewController::FloatingPoint);
        c->channelsText()->setText(QStringLiteral("6"));
        c->sampleRateText()->setText(QStringLiteral("96000"));
        c->offsetText()->setText(QStringLiteral("1024"));
        choose(c->endianPopup(), 0);
        // The instructions are read from the controls as they stand, so the texts set just above
        // count although nothing has stored them yet. Floating point gives true for both isSigned
        // and isFloatingPoint.
        const QVariantMap instructions = c->instructions();
        EXPECT_EQ(instructions.value(QStringLiteral("bitDepth")).toInt(), 32);
        EXPECT_EQ(instructions.value(QStringLiteral("endian")).toInt(), 1);
        EXPECT_TRUE(instructions.value(QStringLiteral("isSigned")).toBool());
        EXPECT_TRUE(instructions.value(QStringLiteral("isFloatingPoint")).toBool());
        EXPECT_EQ(instructions.value(QStringLiteral("numberOfChannels")).toLongLong(), 6);
        EXPECT_EQ(instructions.value(QStringLiteral("sampleRate")).toDouble(), 96000.0);
        EXPECT_EQ(instructions.value(QStringLiteral("offset")).toLongLong(), 1024);
        // The fields are read on confirmation; the bit depth stores all.
        chooseBits(*c, 32);
    }
    // The first controller is gone by now, so the stored defaults are the one link between the
    // two. Floating point must come back as itself and not as plain signed.
    auto next = make();
    EXPECT_EQ(next->bitDepthPopup()->currentData().toInt(), 32);
    EXPECT_EQ(next->signPopup()->currentIndex(), ImportRawAccessoryViewController::FloatingPoint);
    EXPECT_EQ(next->channelsText()->text(), QStringLiteral("6"));
    EXPECT_EQ(next->sampleRateText()->text(), QStringLiteral("96000"));
}

TEST_F(AccessoryTest, GarbageStoredValuesShowTheDefaults)
{
    // The values are out of the popups' lists (12, 9), of the wrong type, or not a dictionary at
    // all. Even "24" as text is refused, although it names a listed depth: the popup must show 16.
    const QVariant stored[] = {
        QVariantMap{{"bitDepth", 12}, {"endian", 9}, {"isSigned", "no"}, {"numberOfChannels", QVariantList{1}},
                    {"sampleRate", "fast"}, {"offset", QVariantMap{}}, {"isFloatingPoint", "yes"}},
        QVariantMap{{"bitDepth", "24"}, {"endian", QByteArray("\x02")}},
        QStringLiteral("not a dictionary"),
    };
    for (const QVariant& value : stored) {
        // Asserted, because a value the store turned down would leave nothing to test and the
        // defaults would show anyway.
        ASSERT_TRUE(UserDefaults::standard().setValue(Key, value));
        auto c = make();
        EXPECT_EQ(c->bitDepthPopup()->currentData().toInt(), 16);
        EXPECT_EQ(c->endianPopup()->currentData().toInt(), 2);
        EXPECT_EQ(c->signPopup()->currentIndex(), ImportRawAccessoryViewController::Signed);
        EXPECT_EQ(c->channelsText()->text(), QStringLiteral("1"));
        EXPECT_EQ(c->sampleRateText()->text(), QStringLiteral("48000"));
        EXPECT_EQ(c->offsetText()->text(), QStringLiteral("0"));
        EXPECT_EQ(c->instructions().value(QStringLiteral("bitDepth")).toInt(), 16);
    }
}

TEST_F(AccessoryTest, SitsBelowTheDefaultDialogsControls)
{
    // Drops a panel another test may have installed, so that shared() gives the default dialog
    // this test is about.
    FilePanel::setShared(nullptr);
    QWidget window;
    window.resize(800, 600);
    window.show();
    // Exposed: a sheet over a window not painted yet waits for that paint.
    processEvents();
    auto accessory = make();
    FilePanelRequest request;
    request.title = QStringLiteral("Import Raw");
    request.allowsMultipleSelection = true;
    request.accessory = accessory;
    int response = -1;
    // The call returns while the dialog is still open, and the handler writes to a local variable.
    // The dialog must therefore be closed before the test ends, as reject() does below.
    FilePanel::shared().run(request, &window, [&](int r, const QList<QUrl>&) { response = r; });
    QFileDialog* dialog = window.findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QWidget* view = accessory->view();
    EXPECT_TRUE(dialog->isAncestorOf(view));
    EXPECT_TRUE(view->isVisible());
    // Below the file-name field and the buttons.
    const auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(nameField);
    // Both heights are mapped into the dialog's coordinates before they are compared, since the
    // field and the accessory have different parents.
    const int fieldBottom = nameField->mapTo(dialog, QPoint(0, nameField->height())).y();
    EXPECT_GE(view->mapTo(dialog, QPoint(0, 0)).y(), fieldBottom);
    EXPECT_TRUE(compareWithReference(view->grab().toImage(), QStringLiteral("raw-import-accessory")));
    // The file list keeps room for as many rows as without the accessory.
    QFileDialog plain;
    // A second dialog without the accessory gives the height to compare with, so no pixel count is
    // fixed here. It has to be Qt's own dialog too, or it would have no "treeView" child to
    // measure.
    plain.setOption(QFileDialog::DontUseNativeDialog);
    plain.show();
    const auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    const auto* plainList = plain.findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(list && plainList);
    EXPECT_GE(list->viewport()->height(), plainList->viewport()->height());
    plain.close();
    dialog->reject();
    EXPECT_EQ(response, NSModalResponseCancel);
}

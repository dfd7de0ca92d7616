// The document's open panels on the default file dialog: the compound-clip
// box remembers its state at once, and a named accessory's instructions
// come back with the chosen files.
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/FilePanel.h"
#include "project/shell/interface/ShellUserInterface.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `inspect` on the file dialog once the panel is up (looked for every
// few milliseconds; the bound only turns a missing panel into a failure).
void whenPanelOpens(std::function<void(QFileDialog&)> inspect, QDeadlineTimer deadline = QDeadlineTimer(20000))
{
    // The panel blocks its caller in an event loop of its own, so this must be called before the
    // panel is run; the timer then fires inside that loop. The deadline is handed on unchanged at
    // each retry, so the 20 seconds cover the whole search and do not start anew.
    QTimer::singleShot(10, [inspect = std::move(inspect), deadline] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                // The callback has to close the dialog, by accepting or rejecting it, or the call
                // that runs the panel does not return.
                inspect(*dialog);
                return;
            }
        if (!deadline.hasExpired())
            whenPanelOpens(inspect, deadline);
        else {
            // The failure lists the class of each top-level widget, with "+" for visible and "-"
            // for hidden, to show what was open instead.
            QStringList seen;
            for (QWidget* widget : QApplication::topLevelWidgets())
                seen << QString::fromLatin1(widget->metaObject()->className()) + (widget->isVisible() ? "+" : "-");
            ADD_FAILURE() << "no file dialog among " << seen.join(' ').toStdString();
        }
    });
}

}  // namespace

// Clicks the box on, off and on again, then rejects the dialog. The default must follow each click
// while the dialog is still open, and must keep the last state although the panel was cancelled.
TEST(OpenPanelTest, CompoundClipBoxShowsAndWritesTheDefault)
{
    const QString key = QStringLiteral("DocumentExportFCPXMLAsCompoundClip");
    UserDefaults::standard().removeValue(key);
    FilePanel::setShared(nullptr);
    ShellUserInterface ui;
    OpenPanelRequest request;
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.compoundClip = false;
    bool seen = false;
    whenPanelOpens([&](QFileDialog& dialog) {
        auto* box = dialog.findChild<QCheckBox*>();
        ASSERT_TRUE(box);
        seen = true;
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isChecked());
        // Pictures are compared because a box could change its state without showing it.
        const QImage unchecked = box->grab().toImage();
        box->click();
        EXPECT_NE(box->grab().toImage(), unchecked);
        EXPECT_TRUE(UserDefaults::standard().boolForKey(key));
        box->click();
        EXPECT_FALSE(UserDefaults::standard().boolForKey(key));
        box->click();
        dialog.reject();
    });
    EXPECT_FALSE(ui.runOpenPanel(request));
    // Guards against a pass without any inspection: the checks on the box run only inside the
    // callback.
    EXPECT_TRUE(seen);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(key));
    UserDefaults::standard().removeValue(key);

    // Without a box in the request, none is shown.
    request.compoundClip.reset();
    // The request is the same but for the box, so a check box found here could only have been
    // added without being asked for.
    whenPanelOpens([](QFileDialog& dialog) {
        EXPECT_FALSE(dialog.findChild<QCheckBox*>());
        dialog.reject();
    });
    ui.runOpenPanel(request);
}

// Chooses one file with the accessory left untouched, so the result must hold that file and the
// accessory's starting values, 16 and 2. The stored key is removed first so that earlier
// instructions cannot take their place.
TEST(OpenPanelTest, AccessoryByNameGivesItsInstructions)
{
    const QString key = QStringLiteral("ImportRaw_instructions");
    UserDefaults::standard().removeValue(key);
    FilePanel::setShared(nullptr);
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("capture.raw"));
    QFile file(raw);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(64, '\0'));
    // Closing writes out the buffered bytes, so the file is complete before the dialog looks at
    // it.
    file.close();
    ShellUserInterface ui;
    OpenPanelRequest request;
    request.allowsMultipleSelection = true;
    request.accessoryClassName = QStringLiteral("ImportRawAccessoryViewController");
    whenPanelOpens([&](QFileDialog& dialog) {
        dialog.setDirectory(dir.path());
        dialog.selectFile(raw);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own accept still runs and takes up the selected file.
        static_cast<QDialog&>(dialog).accept();
    });
    const auto result = ui.runOpenPanel(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->urls, QList<QUrl>{QUrl::fromLocalFile(raw)});
    EXPECT_EQ(result->accessoryInstructions.value(QStringLiteral("bitDepth")).toInt(), 16);
    EXPECT_EQ(result->accessoryInstructions.value(QStringLiteral("endian")).toInt(), 2);
    UserDefaults::standard().removeValue(key);
}

/*
 * Puts the program's questions, file panels and errors on screen. Questions and the open panel
 * return their answer to the caller, so each runs a nested event loop until the user decides.
 * Errors take the other path: presentError, showError and alert all end in showAlert, which
 * returns at once and queues the text until loopStarted has been called. The queue and its flag
 * are shared by the whole process and have no lock. Render and burn sheets are passed on to the
 * document's window.
 */
#include "project/shell/interface/ShellUserInterface.h"

#include "platform/ui/AlertPresenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/ViewController.h"
#include "project/core/QBLError.h"
#include "project/core/QBLLocalizedString.h"
#include "project/window/WindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>

#include <utility>
#include <vector>

namespace {

bool s_loopRunning = false;
// Message and informative text of each early alert, in the order they were raised.
std::vector<std::pair<QString, QString>> s_held;

}  // namespace

// Returns the index of the pressed button in `buttons`, so callers depend on the order they
// passed. With {"Save", "Cancel"}, Save gives 0 and Cancel gives 1.
int ShellUserInterface::runModalAlert(const QString& message, const QString& informativeText, const QStringList& buttons)
{
    QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, QApplication::activeWindow());
    box.setInformativeText(informativeText);
    AlertPresenter::showPlainText(box);
    box.setWindowModality(Qt::ApplicationModal);
    QList<QAbstractButton*> made;
    // Only the first button accepts. With exactly two buttons the second is the sole reject
    // button, which Qt also presses for Escape.
    for (const QString& title : buttons)
        made.append(static_cast<QAbstractButton*>(box.addButton(title, made.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole)));
    // An empty list still needs a way out; the OK button then answers 0.
    if (made.isEmpty())
        made.append(static_cast<QAbstractButton*>(box.addButton(QMessageBox::Ok)));
    box.exec();
    // Gives -1 if the box ended without a clicked button.
    return int(made.indexOf(box.clickedButton()));
}

namespace {

// The panel filters by extension; type identifiers stand for their usual ones.
QStringList extensionsForTypes(const QStringList& types)
{
    // Types other than the two known identifiers pass through unchanged, so callers can mix them
    // with plain extensions: {"public.movie", "txt"} gives the eight movie extensions and then
    // "txt".
    QStringList extensions;
    for (const QString& type : types) {
        if (type == QLatin1String("public.audio"))
            // What the audio file readers and the importer's own paths take.
            for (const char* extension : {"wav", "wave", "bwf", "w64", "aif", "aiff", "aifc", "au", "snd", "vox", "sd",
                                          "sd2", "flac", "ogg", "oga", "mp3", "caf", "m4a", "aac", "ac3"})
                extensions << QString::fromLatin1(extension);
        else if (type == QLatin1String("public.movie"))
            extensions << QStringLiteral("mov") << QStringLiteral("mp4") << QStringLiteral("m4v") << QStringLiteral("avi")
                       << QStringLiteral("mkv") << QStringLiteral("mpg") << QStringLiteral("mpeg") << QStringLiteral("webm");
        else
            extensions << type;
    }
    return extensions;
}

// The compound-clip check box of the export panel; the user's choice is
// remembered as soon as it is made.
class CompoundClipAccessory final : public ViewController {
public:
    QBL_CLASS(CompoundClipAccessory)
    explicit CompoundClipAccessory(bool checked) : m_checked(checked) {}
    // The cast relies on loadView making the view a QCheckBox. The current state lives in that
    // box; m_checked is only its initial value.
    bool isChecked() { return static_cast<QCheckBox*>(view())->isChecked(); }

protected:
    QWidget* loadView() override
    {
        auto* box = new QCheckBox(QBLLocalizedString(QStringLiteral("Document_exportFCPXML_compoundClip")));
        box->setChecked(m_checked);
        // Connected after setChecked, so setting the initial state does not write the preference.
        QObject::connect(box, &QCheckBox::toggled, box, [](bool checked) {
            UserDefaults::standard().setValue(QStringLiteral("DocumentExportFCPXMLAsCompoundClip"), checked);
        });
        return box;
    }

private:
    bool m_checked;
};

}  // namespace

std::optional<OpenPanelResult> ShellUserInterface::runOpenPanel(const OpenPanelRequest& request)
{
    FilePanelRequest panel;
    // Directory mode needs directories allowed and files not; a request that allows both opens in
    // file mode.
    panel.mode = request.canChooseDirectories && !request.canChooseFiles ? FilePanelRequest::Mode::ChooseDirectory
                                                                          : FilePanelRequest::Mode::Open;
    panel.title = request.title;
    panel.allowedFileTypes = extensionsForTypes(request.allowedFileTypes);
    panel.fileTypesName = request.fileTypesName;
    if (request.allowsOtherFileTypes)
        panel.otherFilesName = QBLLocalizedString(QStringLiteral("OpenPanel_allFiles"));
    panel.allowsMultipleSelection = request.allowsMultipleSelection;
    std::shared_ptr<CompoundClipAccessory> compoundClip;
    // A named accessory wins over the compound-clip box. If its class cannot be created, the panel
    // still runs, without an accessory.
    if (!request.accessoryClassName.isEmpty()) {
        panel.accessory = ViewController::create(request.accessoryClassName);
        if (!panel.accessory)
            qWarning() << "No accessory view controller" << request.accessoryClassName;
    } else if (request.compoundClip) {
        compoundClip = std::make_shared<CompoundClipAccessory>(*request.compoundClip);
        panel.accessory = compoundClip;
    }
    // The callback below captures these locals by reference, so this function must not return
    // before the answer has arrived.
    bool answered = false;
    std::optional<OpenPanelResult> result;
    QEventLoop loop;
    // A panel that just closed can still be the active window; a sheet on it
    // would go when it is deleted.
    QWidget* window = QApplication::activeWindow();
    if (window && !window->isVisible())
        window = nullptr;
    FilePanel::shared().run(panel, window, [&](int response, const QList<QUrl>& urls) {
        answered = true;
        if (response == NSModalResponseOK && !urls.isEmpty()) {
            // Only OK with at least one URL yields a result; anything else leaves it empty. The
            // check box decides the compound-clip flag when it was shown, otherwise the request's
            // own value does, or false if it has none.
            result = OpenPanelResult{urls, compoundClip ? compoundClip->isChecked() : request.compoundClip.value_or(false), {}};
            // Called by name through the meta-object, so an accessory has to expose an invokable
            // `instructions` returning a QVariantMap; without one the map stays empty. The direct
            // connection fills the return value before the result is handed back.
            if (panel.accessory && !compoundClip)
                QMetaObject::invokeMethod(panel.accessory.get(), "instructions", Qt::DirectConnection,
                                          Q_RETURN_ARG(QVariantMap, result->accessoryInstructions));
        }
        loop.quit();
    });
    // The callback may already have run inside run(). Its quit() would then have had no loop to
    // end, and exec() would wait for an answer that had already come.
    if (!answered)
        loop.exec();
    return result;
}

void ShellUserInterface::presentError(const PlatformError& error) { showError(error); }

void ShellUserInterface::showError(const PlatformError& error)
{
    QStringList informative;
    // Missing or empty entries are skipped, so the joined text has no stray spaces; the reason
    // comes before the suggestion.
    for (const char* key : {"NSLocalizedFailureReason", "NSLocalizedRecoverySuggestion"})
        if (const QString text = error.userInfo.value(QString::fromLatin1(key)).toString(); !text.isEmpty())
            informative.append(text);
    showAlert(error.localizedDescription(), informative.join(QLatin1Char(' ')));
}

void ShellUserInterface::alert(const QBLError& error)
{
    showAlert(error.localizedDescription(), QString());
}

void ShellUserInterface::showAlert(const QString& message, const QString& informativeText)
{
    // Before the loop runs, the text is only stored; loopStarted sends it through here again.
    if (!s_loopRunning) {
        s_held.emplace_back(message, informativeText);
        return;
    }
    Alert alert;
    alert.style = Alert::Style::Critical;
    alert.messageText = message;
    alert.informativeText = informativeText;
    AlertPresenter::shared().present(alert, QApplication::activeWindow(), [](int) {});
}

void ShellUserInterface::loopStarted()
{
    // Must be set before the replay, or showAlert would put each alert straight back into the
    // queue.
    s_loopRunning = true;
    // Takes the list out first, so the loop walks its own copy and a second call finds nothing to
    // repeat.
    const auto held = std::exchange(s_held, {});
    for (const auto& [message, informative] : held)
        showAlert(message, informative);
}

void ShellUserInterface::runRenderSheet(DocumentBase& document, const std::shared_ptr<Workspace>& workspace)
{
    // Controllers of other kinds are skipped and the first WindowController gets the sheet. A
    // document without one shows nothing.
    for (const auto& controller : document.windowControllers())
        if (auto* window = dynamic_cast<WindowController*>(controller.get())) {
            window->beginRenderSheet(workspace);
            return;
        }
}

void ShellUserInterface::runBurnSheet(DocumentBase& document, const std::shared_ptr<Workspace>& workspace,
                                      std::function<void(const QVariantMap& instructions)> confirmed)
{
    // Same search as for the render sheet; when no WindowController is found, `confirmed` is never
    // called.
    for (const auto& controller : document.windowControllers())
        if (auto* window = dynamic_cast<WindowController*>(controller.get())) {
            // The move is sound inside the loop only because the return follows: a second pass
            // would hand over an emptied function.
            window->beginBurnSheet(workspace, std::move(confirmed));
            return;
        }
}

/*
 * Shows one render in the popover, with its format, rates, range and history, and a menu of
 * commands on it. loadView() builds the controls, awakeFromNib() then styles the history text, and
 * setRender() binds a render and calls update(), which copies its values into the labels and runs
 * again when the history changes. Commands travel as action names: validateAction() decides
 * whether one may run, and performAction() asks it again before handing the work to
 * RenderCommands, RenderSharing or the render itself.
 */
#include "project/popovers/RenderPopoverContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FixedPitchFont.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/jobs/RenderSharing.h"
#include "project/popovers/RenderCommands.h"
#include "project/window/ClockControl.h"
#include "project/window/WindowController.h"

#include <QFormLayout>
#include <QMenu>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(RenderPopoverContent, PopoverContent);

namespace {

QString renderText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// kActions and kTitles belong together by index, and the menu is built and enabled in the same
// order. A new command needs its entry at the same place in both, and a branch in performAction().
const char* const kActions[] = {"saveTo:", "sendToSoundCloud:", "sendToDropbox:", "addToITunesLibrary:", "email:", "delete:"};
const char* const kTitles[] = {"RenderPopoverContent_menu_saveTo",  "RenderPopoverContent_menu_sendToSoundCloud",
                               "RenderPopoverContent_menu_sendToDropbox", "RenderPopoverContent_menu_addToITunesLibrary",
                               "RenderPopoverContent_menu_email",   "RenderPopoverContent_menu_delete"};

}  // namespace

RenderPopoverContent::RenderPopoverContent() = default;

RenderPopoverContent::~RenderPopoverContent()
{
    // The history callback captures this object, so it ends before the members it uses are
    // destroyed.
    m_observations.clear();
}

QWidget* RenderPopoverContent::loadView()
{
    auto* view = new QWidget;
    view->resize(300, 330);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(6);

    auto* head = new QHBoxLayout;
    m_titleText = new QLabel(view);
    QFont bold = m_titleText->font();
    bold.setBold(true);
    m_titleText->setFont(bold);
    m_titleText->setTextFormat(Qt::PlainText);
    m_actionButton = new QToolButton(view);
    m_actionButton->setText(QStringLiteral("…"));
    m_actionButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_actionButton);
    for (int i = 0; i < int(std::size(kActions)); ++i) {
        const QString action = QString::fromLatin1(kActions[i]);
        QAction* item = menu->addAction(renderText(kTitles[i]));
        QObject::connect(item, &QAction::triggered, this, [this, action] { performAction(action, {}); });
    }
    // Items are checked as the menu opens, since the render may have finished or left its
    // workspace after the menu was built.
    QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        const auto items = menu->actions();
        for (int i = 0; i < items.size() && i < int(std::size(kActions)); ++i)
            items[i]->setEnabled(validateAction(QString::fromLatin1(kActions[i]), {}).enabled);
    });
    m_actionButton->setMenu(menu);
    head->addWidget(m_titleText, 1);
    head->addWidget(m_actionButton);
    column->addLayout(head);

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(3);
    // Adds a form row with a localized title and returns its value label, which update() fills in
    // later.
    auto field = [&](const char* key) {
        auto* label = new QLabel(view);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(renderText(key), label);
        return label;
    };
    m_formatText = field("RenderPopoverContent_format");
    m_sampleRateText = field("RenderPopoverContent_sampleRate");
    m_converterText = field("RenderPopoverContent_converter");
    m_bitDepthText = field("RenderPopoverContent_bitDepth");
    m_bitRateText = field("RenderPopoverContent_bitRate");
    m_rangeText = field("RenderPopoverContent_range");
    // What the interface shows while a render gives no value.
    m_bitDepthText->setText(QStringLiteral("–"));
    m_bitRateText->setText(QStringLiteral("–"));
    column->addLayout(form);

    m_historyText = new QTextEdit(view);
    m_historyText->setReadOnly(true);
    m_historyText->setAcceptRichText(false);
    // Lines wrap: the popover is narrow and a cut line hides its end.
    m_historyText->setLineWrapMode(QTextEdit::WidgetWidth);
    m_historyText->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    column->addWidget(m_historyText, 1);

    // These two fields stay hidden and serve as formatters: m_binding is attached to them, they
    // turn the start and end into text, and updateRange() joins the two texts in the visible
    // label.
    m_startField = new TimeField(view);
    m_endField = new TimeField(view);
    m_startField->hide();
    m_endField->hide();
    m_binding.addField(m_startField);
    m_binding.addField(m_endField);
    QObject::connect(m_startField, &QLineEdit::textChanged, this, [this] { updateRange(); });
    QObject::connect(m_endField, &QLineEdit::textChanged, this, [this] { updateRange(); });
    return view;
}

// Needs the m_historyText that loadView() makes, so it must run after it.
void RenderPopoverContent::awakeFromNib()
{
    // No space at the sides, 3 points above and below the text.
    m_historyText->document()->setDocumentMargin(3);
    QFont fixed = fixedPitchFont();
    fixed.setPointSizeF(10);
    m_historyText->setFont(fixed);
}

void RenderPopoverContent::setRender(const std::shared_ptr<Render>& render)
{
    // Setting the same render again keeps the present observation and binding.
    if (render == m_render)
        return;
    // The old render is unbound and no longer observed before m_render lets go of it, as that may
    // be the last reference to it.
    m_binding.setDocument(nullptr);
    m_binding.setWorkspace(nullptr);
    m_observations.clear();
    m_render = render;
    // With no render everything stays unbound and update() returns at once, so the labels keep
    // their last text.
    if (m_render) {
        m_observations.observeKey(m_render.get(), "history", [this] { update(); });
        const auto workspace = m_render->workspace();
        const auto document = workspace ? std::dynamic_pointer_cast<Document>(workspace->document()) : nullptr;
        m_binding.setSampleRate(m_render->sampleRate());
        m_binding.setDocument(document);
        m_binding.setWorkspace(workspace);
    }
    // update() writes to labels that loadView() creates; before that, the render is just stored,
    // bound and observed.
    if (isViewLoaded())
        update();
}

void RenderPopoverContent::update()
{
    if (!m_render || !isViewLoaded())
        return;
    m_titleText->setText(m_render->name());
    m_formatText->setText(m_render->format());
    // 17 digits keep high rates out of exponent form: 2822400 shows in full, where 6 digits would
    // give 2.8224e+06.
    m_sampleRateText->setText(QStringLiteral("%1 Hz").arg(QString::number(m_render->sampleRate(), 'g', 17)));
    m_converterText->setText(m_render->converterName());
    if (m_render->bitDepth() != 0)
        m_bitDepthText->setText(QStringLiteral("%1-bit ").arg(m_render->bitDepth())
                                + renderText(m_render->isFloatingPoint() ? "RenderPopoverContent_floatingPoint"
                                                                   : "RenderPopoverContent_integer"));
    if (m_render->bitrate() != 0)
        m_bitRateText->setText(QStringLiteral("%1 kbps").arg(m_render->bitrate()));
    m_startField->setDoubleValue(m_render->start());
    m_endField->setDoubleValue(m_render->end());
    // The fields send textChanged only when their text differs, so the range is also written
    // outright for a render with the same times.
    updateRange();
    m_historyText->setPlainText(m_render->history());
}

void RenderPopoverContent::updateRange()
{
    if (m_rangeText && m_startField && m_endField)
        m_rangeText->setText(m_startField->text() + QStringLiteral(" - ") + m_endField->text());
}

// Reports the cancel as handled whether or not there was a popover to close.
bool RenderPopoverContent::cancelOperation()
{
    closePopover();
    return true;
}

void RenderPopoverContent::closePopover()
{
    if (Popover* popover = this->popover())
        popover->performClose(this);
}

// Sheets and alerts hang on the window the popover points into, not on the popover, so they can
// stay up after it closes. Without a popover this is null, and RenderCommands::sendToSoundCloud()
// then does nothing.
QWidget* RenderPopoverContent::sheetWindow() const
{
    Popover* popover = this->popover();
    return popover ? popover->positioningWindow() : nullptr;
}

bool RenderPopoverContent::respondsToAction(const QString& action) const
{
    for (const char* a : kActions)
        if (action == QLatin1String(a))
            return true;
    // Closing has no menu item, so it is missing from kActions and tested apart.
    return action == QLatin1String("close:");
}

// Closing is open to any state, and deleting needs just a workspace, so a failed render can still
// be deleted. The rest need a successful render, and two of them a listed format as well: "FLAC
// Audio File" passes for SoundCloud but not for the music library, "AU File" the other way round.
// `succeeded` is tested first in each condition, which keeps a null m_render from being read.
ActionValidation RenderPopoverContent::validateAction(const QString& action, const ActionSender&)
{
    ActionValidation result;
    // A render that left its workspace keeps the popover open; its commands do nothing.
    const bool attached = m_render && m_render->workspace();
    const bool succeeded = attached && m_render->success();
    if (action == QLatin1String("delete:") || action == QLatin1String("close:"))
        result.enabled = action == QLatin1String("close:") || attached;
    else if (action == QLatin1String("sendToSoundCloud:"))
        result.enabled = succeeded && RenderCommands::popoverSoundCloudFormats().contains(m_render->format());
    else if (action == QLatin1String("addToITunesLibrary:"))
        result.enabled = succeeded && RenderCommands::popoverMusicLibraryFormats().contains(m_render->format());
    else
        result.enabled = succeeded;
    return result;
}

void RenderPopoverContent::performAction(const QString& action, const ActionSender& sender)
{
    if (action == QLatin1String("close:")) {
        closePopover();
        return;
    }
    // Asked again here because the render can change after the menu was enabled, and because an
    // action may arrive by another way than the menu.
    if (!validateAction(action, sender).enabled)
        return;
    // A reference of its own: closing the popover may lead to setRender() with none, and the alert
    // below is answered later, when m_render may be another render.
    const auto render = m_render;
    if (action == QLatin1String("saveTo:")) {
        RenderCommands::saveTo({render}, sheetWindow(), renderText("RenderPopoverContent_saveTo_title"));
    } else if (action == QLatin1String("sendToSoundCloud:")) {
        // The sheet goes up before the popover closes, since sheetWindow() finds its window
        // through the popover.
        RenderCommands::sendToSoundCloud(render, sheetWindow());
        closePopover();
    } else if (action == QLatin1String("sendToDropbox:")) {
        render->sendToDropbox();
        closePopover();
    } else if (action == QLatin1String("addToITunesLibrary:")) {
        RenderCommands::runScript(addToITunesLibraryText());
    } else if (action == QLatin1String("email:")) {
        const QString folder = RenderSharing::newPrivateFolder();
        // An empty folder name ends the command here, with no text built or run.
        if (!folder.isEmpty())
            RenderCommands::runScript(emailText(folder));
    } else if (action == QLatin1String("delete:")) {
        Alert alert;
        // The localized title is a format string that takes the render's name.
        alert.messageText = cocoaFormat(renderText("RenderPopoverContent_deleteRender_title"), render->name());
        alert.informativeText = renderText("RenderPopoverContent_deleteRender_message");
        // The delete button must stay first: the callback deletes on NSAlertFirstButtonReturn, so
        // swapping the two would make the cancel button delete.
        alert.buttons = {renderText("RenderPopoverContent_deleteRender_delete"), renderText("RenderPopoverContent_deleteRender_cancel")};
        AlertPresenter::shared().present(alert, sheetWindow(), [render](int answer) {
            if (answer == NSAlertFirstButtonReturn)
                render->deleteRender();
        });
    }
}

QString RenderPopoverContent::addToITunesLibraryText() const
{
    // Without a render the text is empty, which RenderCommands::runScript() ignores.
    if (!m_render)
        return {};
    return RenderSharing::addToMusicLibraryText({m_render}, RenderCommands::documentReference(*m_render),
                                                RenderSharing::musicFolder());
}

QString RenderPopoverContent::emailText(const QString& folder) const
{
    if (!m_render)
        return {};
    // The same list form as for several renders, here with one; `folder` is the new folder
    // performAction() made for this mail.
    return RenderSharing::mailText({m_render}, RenderCommands::documentReference(*m_render), folder,
                                   RenderSharing::SubjectPlace::BeforeAttachments);
}

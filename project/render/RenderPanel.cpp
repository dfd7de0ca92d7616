/*
 * Runs the render sheet: a row of panes that slide past behind fixed buttons, whose merged
 * instructions become a script. loadView() builds the dialog and its buttons, then awakeFromNib()
 * creates the panes and parks them to the right of the visible area. next() and previous() tell
 * both panes, move the current index, refresh the buttons and only then start the slide, whose end
 * handler relies on that index. On the last pane, next() runs the script and closes the sheet,
 * while createCustomAction() keeps the same script as a reusable action.
 */
#include "project/render/RenderPanel.h"

#include "platform/foundation/MainThread.h"
#include "platform/scripting/Script.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Sheets.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/render/RenderPane.h"
#include "project/render/RenderScript.h"
#include "project/shell/interface/Action.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/window/FrameView.h"
#include "project/window/ViewAnimation.h"

#include <QDebug>
#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QUuid>

#include <algorithm>

QBL_REGISTER_CLASS(RenderPanel, ViewController);

namespace {

constexpr double ButtonWidth = 110;
constexpr double ButtonHeight = 30;
constexpr double ButtonY = 16;

// Walks the focus chain, a ring through the whole window, until it comes back to the pane. Widgets
// outside the pane are therefore skipped by the ancestor test, and a pane without a usable control
// leaves the focus alone.
void focusFirstControl(QWidget* pane)
{
    for (QWidget* w = pane->nextInFocusChain(); w && w != pane; w = w->nextInFocusChain())
        if (pane->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(pane)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
}

}  // namespace

const QStringList& RenderPanel::paneClassNames()
{
    // The order here is the order of the steps, and also the order in which instructions() merges
    // their shares.
    static const QStringList names = {QStringLiteral("RenderContentPane"), QStringLiteral("RenderFormatPane"),
                                      QStringLiteral("RenderSampleRatePane"), QStringLiteral("RenderDitherPane"),
                                      QStringLiteral("RenderTitlePane")};
    return names;
}

RenderPanel::Hooks& RenderPanel::hooks()
{
    static Hooks h;
    return h;
}

RenderPanel::RenderPanel()
{
    RenderDefaults::registerAll();
}

RenderPanel::~RenderPanel()
{
    // Stopped before the members go, so that an end handler run by it still finds the pane list
    // and the index.
    if (m_animation)
        m_animation->stopAnimation();
    // A pane is shared and can outlive the sheet; a late canContinueChanged must not reach
    // updateNextButton() on a half-destroyed panel.
    for (const auto& pane : m_panes)
        disconnect(pane.get(), nullptr, this, nullptr);
}

void RenderPanel::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    m_workspace = workspace;
}

QDialog* RenderPanel::sheet()
{
    return static_cast<QDialog*>(view());
}

RenderPane* RenderPanel::pane(const QString& className)
{
    for (const auto& pane : panes())
        if (pane->className() == className)
            return pane.get();
    return nullptr;
}

QWidget* RenderPanel::loadView()
{
    auto* dialog = new QDialog;
    dialog->setWindowTitle(QBLLocalizedString(QStringLiteral("RenderPanel_title")));
    dialog->setFixedSize(int(Width), int(Height));
    m_contentView = new FrameView(dialog);
    m_contentView->setGeometry(0, 0, int(Width), int(Height));
    m_contentView->setBoundsSize(QSizeF(Width, Height));

    auto button = [this](const QString& key, double x) {
        auto* b = new QPushButton(QBLLocalizedString(key));
        // Push buttons in a QDialog are auto-default, so Return would press whichever has the
        // focus; only Next is to answer it.
        b->setAutoDefault(false);
        m_contentView->setFrame(b, QRectF(x, ButtonY, ButtonWidth, ButtonHeight));
        return b;
    };
    m_createCustomActionButton = button(QStringLiteral("RenderPanel_createCustomAction"), PaneX);
    // As designed, or as wide as a larger font needs, up to the Cancel button.
    const double customActionWidth = std::clamp(double(m_createCustomActionButton->sizeHint().width()), ButtonWidth + 60,
                                                Width - 3 * (ButtonWidth + 8) - 12 - PaneX - 8);
    // std::clamp needs its lower bound, 170, to be no greater than its upper one, Width - PaneX -
    // 374, so Width must exceed PaneX by at least 544.
    m_createCustomActionButton->setFixedWidth(int(customActionWidth));
    m_contentView->setWidth(m_createCustomActionButton, customActionWidth);
    // Each of the three right-hand buttons takes 110 plus a gap of 8, so they start at Width -
    // 366, Width - 248 and Width - 130, and Next ends 20 short of the edge.
    m_cancelButton = button(QStringLiteral("RenderPanel_cancel"), Width - 3 * (ButtonWidth + 8) - 12);
    m_previousButton = button(QStringLiteral("RenderPanel_previous"), Width - 2 * (ButtonWidth + 8) - 12);
    m_nextButton = button(QStringLiteral("RenderPanel_nextButton_next"), Width - (ButtonWidth + 8) - 12);
    m_nextButton->setDefault(true);
    // Where the custom-action button stands on the last pane, from which the
    // sheet can always go on.
    m_reasonText = new QLabel;
    m_reasonText->setWordWrap(true);
    m_reasonText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Running from 4 to 58, the label has the same middle, 31, as the buttons that run from 16 to
    // 46, with room for wrapped text.
    m_contentView->setFrame(m_reasonText, QRectF(PaneX, 4, Width - 3 * (ButtonWidth + 8) - 12 - PaneX - 8, ButtonHeight + 24));
    m_reasonText->setHidden(true);
    // The effect lets slide() fade the button along with the panes. The button owns it, which is
    // why other code checks the pointer before use.
    m_customActionOpacity = new QGraphicsOpacityEffect(m_createCustomActionButton);
    m_customActionOpacity->setOpacity(0);
    m_createCustomActionButton->setGraphicsEffect(m_customActionOpacity);
    return dialog;
}

void RenderPanel::awakeFromNib()
{
    connect(m_cancelButton, &QPushButton::clicked, this, &RenderPanel::cancel);
    connect(m_previousButton, &QPushButton::clicked, this, &RenderPanel::previous);
    connect(m_nextButton, &QPushButton::clicked, this, &RenderPanel::next);
    connect(m_createCustomActionButton, &QPushButton::clicked, this, &RenderPanel::createCustomAction);
    const QRectF bounds = m_contentView->bounds();
    for (const QString& name : paneClassNames()) {
        auto made = ViewController::create(name);
        auto pane = std::dynamic_pointer_cast<RenderPane>(made);
        // Null both for an unregistered name and for a registered class that is not a RenderPane;
        // the steps then simply close up.
        if (!pane) {
            qInfo() << "The render sheet leaves out" << name << "(no such pane is registered)";
            continue;
        }
        // Set before view() is called, so a pane can already reach the sheet while it builds its
        // controls.
        pane->setPanel(this);
        connect(pane.get(), &RenderPane::canContinueChanged, this, &RenderPanel::updateNextButton);
        QWidget* paneView = pane->view();
        const QSizeF size(Width - 2 * PaneX, Height - PaneY - 12);
        m_contentView->setFrame(paneView, QRectF(QPointF(bounds.x() + bounds.width(), PaneY), size));
        // Panes off the sheet are hidden, so Tab never walks into them.
        paneView->hide();
        m_panes.push_back(pane);
    }
    if (!m_panes.empty()) {
        m_contentView->setXOrigin(m_panes[0]->view(), bounds.x() + PaneX);
        m_panes[0]->view()->show();
        m_panes[0]->paneWillAppear();
    }
    m_currentPaneIndex = 0;
    updateButtons();
    // With a single pane the first step is also the last, so the button is there from the start.
    m_createCustomActionButton->setHidden(m_panes.size() > 1);
    m_customActionOpacity->setOpacity(m_panes.size() > 1 ? 0 : 1);
}

void RenderPanel::updateNextButton()
{
    // There is no button to update until loadView() has run.
    if (!m_nextButton)
        return;
    // Any pane's signal leads here, but only the current pane is asked. The index test covers a
    // sheet that got no panes, where Next stays disabled.
    const QString reason = m_currentPaneIndex < m_panes.size() ? m_panes[m_currentPaneIndex]->reasonNotToContinue()
                                                               : QString();
    m_nextButton->setEnabled(m_currentPaneIndex < m_panes.size() && reason.isEmpty());
    m_reasonText->setText(reason);
    m_reasonText->setToolTip(reason);
    m_reasonText->setHidden(reason.isEmpty());
}

void RenderPanel::updateButtons()
{
    // Adding 1 to the index, rather than taking 1 from the size, avoids unsigned wrap-around when
    // there are no panes. With five panes, index 4 is the last.
    const bool last = m_currentPaneIndex + 1 >= m_panes.size();
    m_previousButton->setEnabled(m_currentPaneIndex > 0);
    updateNextButton();
    m_nextButton->setText(QBLLocalizedString(last ? QStringLiteral("RenderPanel_nextButton_render")
                                                  : QStringLiteral("RenderPanel_nextButton_next")));
}

double RenderPanel::createCustomActionButtonAlpha() const
{
    return m_customActionOpacity ? m_customActionOpacity->opacity() : 0;
}

void RenderPanel::slide(std::size_t from, std::size_t to)
{
    // A slide still running ends where it was going, with its own reports.
    if (m_animation)
        m_animation->stopAnimation();
    QWidget* leaving = m_panes[from]->view();
    QWidget* coming = m_panes[to]->view();
    const QRectF bounds = m_contentView->bounds();
    QRectF leavingEnd = m_contentView->frame(leaving);
    // Going forward the old pane leaves to the left, going back to the right. The coming pane
    // starts from wherever it was parked: the right if not yet visited, the left if next() moved
    // it out, so previous() brings it in from the correct side.
    leavingEnd.moveLeft(to > from ? bounds.x() - leavingEnd.width() : bounds.x() + bounds.width());
    QRectF comingEnd = m_contentView->frame(coming);
    comingEnd.moveLeft(bounds.x() + PaneX);
    const bool last = to + 1 == m_panes.size();
    // Starts from the present opacity, not from 0 or 1, so the fade has no jump. From 0 to 1 it
    // stands at 0.25 after a quarter of the slide.
    const double alphaStart = m_customActionOpacity->opacity();
    const double alphaEnd = last ? 1.0 : 0.0;

    auto animation = std::make_unique<ViewAnimation>();
    animation->setDuration(SlideDuration);
    animation->addEntry(ViewAnimation::frameEntry(leaving, leavingEnd));
    animation->addEntry(ViewAnimation::frameEntry(coming, comingEnd));
    QPointer<QGraphicsOpacityEffect> opacity = m_customActionOpacity;
    animation->setProgressHandler([opacity, alphaStart, alphaEnd](double t) {
        if (opacity)
            opacity->setOpacity(alphaStart + (alphaEnd - alphaStart) * t);
    });
    // Weak pointers, so that a running slide does not keep panes alive after the sheet has dropped
    // them.
    std::weak_ptr<RenderPane> leavingPane = m_panes[from];
    std::weak_ptr<RenderPane> comingPane = m_panes[to];
    // The leaving pane hides once out of sight, unless a later slide brought
    // it back; the coming one takes the focus the leaving one had.
    coming->show();
    // Taken before the slide, because hiding the leaving pane later would move the focus away and
    // lose the answer.
    const bool hadFocus = leaving->isAncestorOf(QApplication::focusWidget());
    QPointer<RenderPanel> self(this);
    animation->setAnimationDidEnd([self, opacity, alphaEnd, leavingPane, comingPane, hadFocus] {
        if (opacity)
            opacity->setOpacity(alphaEnd);
        // Compares with the index at the end of the slide, not at its start. If previous()
        // interrupts a slide from pane 0 to 1, the index is already 0 when that slide is stopped,
        // so pane 0 stays visible and pane 1 does not take the focus.
        const auto current = [&self](const std::shared_ptr<RenderPane>& pane) {
            return self && self->currentPaneIndex() < self->panes().size()
                   && self->panes()[self->currentPaneIndex()] == pane;
        };
        if (const auto pane = leavingPane.lock()) {
            if (!current(pane))
                pane->view()->hide();
            pane->paneDidDisappear();
        }
        if (const auto pane = comingPane.lock(); pane && hadFocus && current(pane))
            focusFirstControl(pane->view());
        if (const auto pane = comingPane.lock())
            pane->paneDidAppear();
    });
    // Replaces the earlier animation, which was stopped at the top of this method.
    m_animation = std::move(animation);
    m_animation->startAnimation();
}

void RenderPanel::next()
{
    // The panes are made in awakeFromNib(), so the view has to be loaded before m_panes is looked
    // at.
    view();
    if (m_panes.empty())
        return;
    if (m_currentPaneIndex + 1 >= m_panes.size()) {
        // Asked again here, since next() can be called without going through the button's enabled
        // state.
        if (!m_panes[m_currentPaneIndex]->canContinue())
            return;
        QBLExtension::commitEditing(sheet());
        // Comes before endSheet() because run() takes the window for a later alert from the
        // sheet's parent.
        run(script());
        endSheet(sheet(), 1);
        return;
    }
    QBLExtension::commitEditing(sheet());
    const std::size_t from = m_currentPaneIndex;
    const std::size_t to = from + 1;
    m_panes[from]->paneWillDisappear();
    m_panes[to]->paneWillAppear();
    // Has to change before updateButtons() and slide(): the first reads it for the button states,
    // and stopping an old slide inside the second runs a handler that compares against it.
    m_currentPaneIndex = to;
    // Shown as soon as the slide to the last pane begins, so that its fade-in can be seen.
    m_createCustomActionButton->setHidden(to + 1 != m_panes.size());
    updateButtons();
    slide(from, to);
}

void RenderPanel::previous()
{
    view();
    if (m_currentPaneIndex == 0 || m_panes.empty())
        return;
    QBLExtension::commitEditing(sheet());
    const std::size_t from = m_currentPaneIndex;
    const std::size_t to = from - 1;
    m_panes[from]->paneWillDisappear();
    m_panes[to]->paneWillAppear();
    m_currentPaneIndex = to;
    // Hidden at once, since the reason text uses the same place on the earlier panes. The opacity
    // still runs down to 0 during the slide, ready for the next fade-in.
    m_createCustomActionButton->setHidden(true);
    updateButtons();
    slide(from, to);
}

void RenderPanel::cancel()
{
    endSheet(sheet(), 0);
}

void RenderPanel::createCustomAction()
{
    // The script needs every step's share, so an action can be made from the last pane only.
    if (m_currentPaneIndex + 1 != panes().size())
        return;
    // Finishes an edit still open in a field before script() reads the controls.
    QBLExtension::commitEditing(sheet());
    auto action = Action::action();
    action->setKey(QUuid::createUuid().toString(QUuid::WithoutBraces));
    action->setName(QBLLocalizedString(QStringLiteral("RenderPanel_customAction")));
    action->setScript(script());
    action->setBackground(true);
    // A hook, when set, takes the place of the application delegate, so the action is added just
    // once.
    if (hooks().addCustomActions)
        hooks().addCustomActions({action});
    else if (QBLApplication* application = QBLApplication::instance(); application && application->delegate())
        application->delegate()->addCustomActions({action});
}

QVariantMap RenderPanel::instructions()
{
    QVariantMap merged;
    for (const auto& pane : panes()) {
        const QVariantMap share = pane->instructions();
        // A key given by two panes keeps the later pane's value.
        for (auto it = share.begin(); it != share.end(); ++it)
            merged.insert(it.key(), it.value());
    }
    return merged;
}

QString RenderPanel::script()
{
    return RenderScript::build(instructions());
}

void RenderPanel::run(const QString& text)
{
    Script::Options options;
    options.defaultTimeout = ScriptTimeout;
    options.environment = hooks().environment;
    const auto made = Script::scriptWithSource(text, options);
    if (!made)
        return;
    // The window the sheet is on; the sheet itself closes now.
    QPointer<QWidget> window = sheet()->parentWidget();
    // Captures only the window, and weakly: the sheet is closing, and the window may be gone too
    // by the time the script ends.
    made->executeAsynchronously([window](const ScriptValue&, const ScriptError& error) {
        // Presenting an alert is user-interface work, so the result is taken to the main thread,
        // with the error copied along.
        dispatchToMainThread([window, error] {
            // A cancelled render shows no alert, but the scriptFinished hook below still hears of
            // it, as it does of success.
            if (!error.isNull() && error.number != ScriptErrorNumber::userCancelled) {
                Alert alert;
                alert.messageText = QBLLocalizedString(QStringLiteral("RenderPanel_renderFailed"));
                alert.informativeText = error.message.isEmpty() ? ScriptError::defaultMessage(error.number) : error.message;
                AlertPresenter::shared().present(alert, window, [](int) {});
            }
            if (hooks().scriptFinished)
                hooks().scriptFinished(error);
        });
    });
}

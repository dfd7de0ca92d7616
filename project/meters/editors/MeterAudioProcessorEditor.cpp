/*
 * Common base of the meter editors: a refresh timer, a view background and a configure popover.
 * Attaching a processor starts a repeating timer that calls update(). setView creates the popover
 * and its content once, and the configure button then toggles it. The content turns each option
 * into a combo box, loads the processor's values into the boxes before showing, and writes a pick
 * straight back to the processor, where an editor can notice it at its next tick.
 */
#include "project/meters/editors/MeterAudioProcessorEditor.h"

#include "platform/ui/Popover.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(MeterAudioProcessorEditor, QBLAudioProcessorEditor);
QBL_REGISTER_CLASS(MeterConfigureContent, ViewController);

MeterAudioProcessorEditorView::MeterAudioProcessorEditorView(QWidget* parent) : QWidget(parent) {}

void MeterAudioProcessorEditorView::setDrawsBackground(bool draws)
{
    m_drawsBackground = draws;
    update();
}

void MeterAudioProcessorEditorView::setFillWidget(QWidget* widget)
{
    m_fill = widget;
    placeChildren();
}

void MeterAudioProcessorEditorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

// Runs on each resize and whenever the fill widget is set; a button added later is placed by the
// next resize.
void MeterAudioProcessorEditorView::placeChildren()
{
    if (m_fill)
        m_fill->setGeometry(rect());
    // Found by the object name that makeConfigureButton sets, so the two strings must agree.
    if (auto* button = findChild<QWidget*>(QStringLiteral("configureButton"), Qt::FindDirectChildrenOnly)) {
        // Four points in from the top right corner: in a view 200 wide, a button 14 wide lands at
        // x 182.
        button->move(width() - button->width() - 4, 4);
        // Keeps the button above the fill, which covers the whole view, whichever of them was
        // added first.
        button->raise();
    }
}

void MeterAudioProcessorEditorView::paintEvent(QPaintEvent*)
{
    // setView and containerDidChange tie this flag to panel(), so the view paints its own backdrop
    // only inside a panel.
    if (!m_drawsBackground)
        return;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.88f));
}

QColor MeterAudioProcessorEditorConfigureButton::glyphColor() const
{
    return QColor::fromRgbF(1, 1, 1, isHighlighted() ? 0.5f : 0.25f);
}

QPolygonF MeterAudioProcessorEditorConfigureButton::glyphTriangle() const
{
    return QPolygonF({{3, 9}, {7, 2.5}, {11, 9}});
}

MeterAudioProcessorEditor::MeterAudioProcessorEditor() = default;

MeterAudioProcessorEditor::~MeterAudioProcessorEditor()
{
    // A timer id belongs to the clock that issued it, so it is stopped only if that clock is still
    // the shared one. The old pointer is compared, not followed.
    if (m_timer && m_timerClock == &UiClock::shared())
        m_timerClock->stopTimer(m_timer);
    if (m_configurePopover)
        m_configurePopover->close();
}

void MeterAudioProcessorEditor::setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    // Setting the same processor again keeps its timer running. Null onto null still goes on when
    // there is a timer, so that it gets stopped.
    if (processor == this->processor() && (processor || !hasTimer()))
        return;
    if (m_timer) {
        // A clock swapped out since may be gone; its timer only finds a null pointer.
        if (m_timerClock == &UiClock::shared())
            m_timerClock->stopTimer(m_timer);
        m_timer = 0;
        m_timerClock = nullptr;
    }
    // Comes before the rate is read and the timer started, so the first tick already finds the new
    // processor.
    QBLAudioProcessorEditor::setProcessor(processor);
    if (!processor)
        return;
    const double period = refereshRate();
    m_timerClock = &UiClock::shared();
    // The guarded pointer makes a tick after the editor's destruction do nothing.
    m_timer = m_timerClock->startTimer(period, period, [editor = QPointer<MeterAudioProcessorEditor>(this)] {
        if (editor)
            editor->update();
    });
}

MeterAudioProcessorEditorConfigureButton* MeterAudioProcessorEditor::makeConfigureButton(QWidget* parent)
{
    m_configureButton = new MeterAudioProcessorEditorConfigureButton(parent);
    m_configureButton->setObjectName(QStringLiteral("configureButton"));
    m_configureButton->setAccessibleName(QBLLocalizedString(QStringLiteral("MeterAudioProcessorEditor_configure")));
    connect(m_configureButton, &QAbstractButton::clicked, this, [this] { configure(m_configureButton); });
    return m_configureButton;
}

void MeterAudioProcessorEditor::setView(QWidget* view)
{
    QBLAudioProcessorEditor::setView(view);
    if (auto* background = qobject_cast<MeterAudioProcessorEditorView*>(view))
        background->setDrawsBackground(panel() != nullptr);
    // Made once and kept if another view is set later.
    if (!m_configurePopover) {
        m_configurePopover = std::make_shared<Popover>();
        m_configurePopover->setAppearance(Popover::Appearance::Dark);
        // For LissajousMeterAudioProcessorEditor this asks for
        // LissajousMeterAudioProcessorEditorConfigureContent. If the result isn't a
        // MeterConfigureContent, the base class stands in, so the content is never null below.
        m_configureContent = std::dynamic_pointer_cast<MeterConfigureContent>(
            ViewController::create(className() + QStringLiteral("ConfigureContent")));
        if (!m_configureContent)
            m_configureContent = std::make_shared<MeterConfigureContent>();
        m_configureContent->setEditor(this);
        m_configureContent->setPopover(m_configurePopover.get());
        m_configurePopover->setContentViewController(m_configureContent);
    }
}

void MeterAudioProcessorEditor::configure(QObject* sender)
{
    if (!m_configurePopover || !isViewLoaded())
        return;
    // A second click on the button closes the popover.
    if (m_configurePopover->isShown()) {
        m_configurePopover->performClose(sender);
        return;
    }
    // Stays empty when the sender isn't a widget; otherwise it is the sender's rectangle in the
    // coordinates of the view the popover is anchored to.
    QRectF rect;
    if (auto* widget = qobject_cast<QWidget*>(sender))
        rect = QRectF(widget->mapTo(view(), QPointF()), QSizeF(widget->size()));
    // Values may have changed elsewhere since the last opening. While the content's view isn't
    // loaded this does nothing, and the content's own setView makes the selection instead.
    m_configureContent->selectCurrentItems();
    m_configurePopover->setContentSize(QSizeF(m_configureContent->view()->sizeHint()));
    m_configurePopover->showRelativeTo(rect, view(), Popover::BottomEdge);
}

QSizeF MeterAudioProcessorEditor::windowWillResize(Panel&, QSizeF proposedSize)
{
    // The width is left free; a height of 30 becomes 48.
    return QSizeF(proposedSize.width(), std::max(proposedSize.height(), 48.0));
}

double MeterAudioProcessorEditor::limitedSize(double size, double lo, double hi)
{
    // NaN compares false with both bounds, so std::clamp would pass it through.
    if (std::isnan(size))
        return lo;
    // std::clamp is undefined when hi is below lo, so lo wins: with lo 200 and hi 150 the result
    // is 200.
    return std::clamp(size, lo, std::max(lo, hi));
}

void MeterAudioProcessorEditor::containerWillChange()
{
    // The popover is anchored to the view, so it is closed before the view changes its container.
    if (m_configurePopover)
        m_configurePopover->performClose(nullptr);
}

void MeterAudioProcessorEditor::containerDidChange()
{
    // The container can change before the view is loaded; the cast then gets null and the
    // background is skipped.
    if (auto* background = qobject_cast<MeterAudioProcessorEditorView*>(isViewLoaded() ? view() : nullptr))
        background->setDrawsBackground(panel() != nullptr);
    if (const auto shown = popover())
        shown->setAppearance(Popover::Appearance::Dark);
}

// --- configure content ---------------------------------------------------

QWidget* MeterConfigureContent::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(10, 8, 10, 8);
    // Titles are looked up by class, option and value, for example
    // LissajousMeterAudioProcessorEditorConfigureContent_displayType_xy.
    const QString prefix = className() + QLatin1Char('_');
    for (const Option& option : options()) {
        auto* popup = new QComboBox(view);
        popup->setObjectName(option.key + QStringLiteral("Popup"));
        // The untranslated value is kept as item data; selecting and writing back go by it, not by
        // the title shown.
        for (const QString& value : option.values)
            popup->addItem(QBLLocalizedString(prefix + option.key + QLatin1Char('_') + value), value);
        // activated fires only for a pick by the user, so the index set in selectCurrentItems
        // isn't written back to the processor.
        connect(popup, &QComboBox::activated, this, [this, popup] { itemChanged(popup); });
        form->addRow(QBLLocalizedString(prefix + option.key), popup);
        m_popups.append({option.key, popup});
    }
    if (m_popups.isEmpty())
        form->addRow(new QLabel(QBLLocalizedString(QStringLiteral("MeterConfigureContent_noOptions")), view));
    return view;
}

void MeterConfigureContent::setView(QWidget* view)
{
    ViewController::setView(view);
    selectCurrentItems();
}

void MeterConfigureContent::selectCurrentItems()
{
    const auto processor = m_editor ? m_editor->processor() : nullptr;
    if (!processor || !isViewLoaded())
        return;
    // findData gives -1 for a value that isn't among the items, which leaves the box with nothing
    // selected.
    for (const auto& [key, popup] : m_popups)
        if (popup)
            popup->setCurrentIndex(popup->findData(processor->valueForParameterKey(key)));
}

// Null for a key that has no box.
QComboBox* MeterConfigureContent::popupForKey(const QString& key) const
{
    for (const auto& [k, popup] : m_popups)
        if (k == key)
            return popup;
    return nullptr;
}

void MeterConfigureContent::itemChanged(QObject* sender)
{
    const auto processor = m_editor ? m_editor->processor() : nullptr;
    for (const auto& [key, popup] : m_popups) {
        if (popup != sender)
            continue;
        // Without a processor the pick is dropped; the box keeps showing it until the next
        // selectCurrentItems that finds one.
        if (processor)
            processor->setValue(popup->currentData(), key);
        return;
    }
}

void MeterConfigureContent::close()
{
    if (!m_popover)
        return;
    // Focus moves to the window the popover is positioned on before the popover is asked to close.
    if (QWidget* window = m_popover->positioningWindow())
        window->setFocus(Qt::OtherFocusReason);
    m_popover->performClose(nullptr);
}

// Returns true even when there was no popover to close.
bool MeterConfigureContent::cancelOperation()
{
    close();
    return true;
}

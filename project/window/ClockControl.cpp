/*
 * Shows the document's playback location as editable text and lets a popover choose its time
 * format. Location and format signals, and a timer during playback, all lead to updateClock, which
 * feeds the formatter what the current format needs and then sets the field. Typed text goes the
 * other way: the field parses it on commit, the controller moves the playback location, and the
 * clock is refreshed from the document. The popover writes only the document's format, and both it
 * and the clock follow the resulting signal. The view holds the document that the controller's
 * methods read.
 */
#include "project/window/ClockControl.h"

#include "platform/ui/FixedPitchFont.h"
#include "platform/ui/Painter.h"
#include "platform/ui/PaletteColors.h"
#include "platform/ui/UiClock.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/window/Toolbar.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainterPath>
#include <QRadioButton>
#include <QValidator>
#include <QVBoxLayout>

#include <bit>

QBL_REGISTER_CLASS(ClockControl, ViewController);
QBL_REGISTER_CLASS(ClockControlPopoverContent, ViewController);

// ---- TimeField

namespace {

class TimeValidator : public QValidator {
public:
    TimeValidator(QBLTimeFormatter& formatter, QObject* parent) : QValidator(parent), m_formatter(formatter) {}
    State validate(QString& input, int&) const override
    {
        // Partial text counts as Acceptable, not Intermediate, because QLineEdit withholds
        // editingFinished on Return for Intermediate input. The full parse is left to commit.
        return m_formatter.isPartialStringValid(input) ? Acceptable : Invalid;
    }

private:
    QBLTimeFormatter& m_formatter;
};

}  // namespace

TimeField::TimeField(QWidget* parent) : QLineEdit(parent)
{
    setValidator(new TimeValidator(m_formatter, this));
    // Return and focus loss both end an edit.
    connect(this, &QLineEdit::editingFinished, this, [this] { commit(); });
}

void TimeField::setDoubleValue(double seconds)
{
    m_value = seconds;
    // The value and the formatter settings the text is made from. Doubles are compared by their
    // bits, so a NaN equals itself and the shortcut below still works for it.
    const std::array<quint64, 6> from{std::bit_cast<quint64>(seconds), m_formatter.format(),
                                      quint64(m_formatter.isPosition()), std::bit_cast<quint64>(m_formatter.sampleRate()),
                                      std::bit_cast<quint64>(m_formatter.tempo()), m_formatter.meterNumerator()};
    // The current text is compared too: after a rejected edit the inputs are unchanged, yet the
    // typed text must be replaced.
    if (m_hasFormatted && from == m_formattedFrom && text() == m_formattedText) {
        setModified(false);
        return;
    }
    // The same text again would be laid out again for nothing.
    const QString formatted = m_formatter.stringForObjectValue(seconds);
    if (formatted != text())
        setText(formatted);
    m_formattedFrom = from;
    m_formattedText = formatted;
    m_hasFormatted = true;
    setModified(false);
}

bool TimeField::commit()
{
    // editingFinished can come twice, on Return and again on focus loss. The first commit clears
    // the modified flag, so the second does nothing and the value is emitted once.
    if (!isModified())
        return true;
    setModified(false);
    QVariant value;
    // Text that does not parse leaves m_value alone and emits nothing. The flag is already
    // cleared, so the next updateClock may overwrite the text even while the field has focus.
    if (!m_formatter.getObjectValue(&value, text())) {
        QApplication::beep();
        return false;
    }
    m_value = value.toDouble();
    emit valueCommitted(m_value);
    return true;
}

// ---- the view

ClockControlView::ClockControlView(ClockControl* control) : m_control(control)
{
    resize(134, 23);
    setDrawing([this](Painter& p, const QRectF&) {
        QPainterPath path(QPointF(123, 13));
        path.lineTo(130, 13);
        path.lineTo(126.5, 9);
        path.closeSubpath();
        p.fillPath(path, PaletteColors::glyph(palette()));
    });
}

void ClockControlView::mouseDown(const MouseEvent& event)
{
    if (!ArrowRect.contains(event.point))
        return;
    // True at first because the press was on the arrow. Drags keep it current, so letting go
    // elsewhere cancels the click.
    auto inside = std::make_shared<bool>(true);
    TrackingSession session;
    session.dragged = [inside](const MouseEvent& e) { *inside = ArrowRect.contains(e.point); };
    session.released = [this, inside](const MouseEvent&) {
        ClockControl* control = m_control;
        ToolbarArea* area = control ? control->toolbarArea() : nullptr;
        WindowController* window = area ? area->windowController() : nullptr;
        // Control, area and window are looked up at release; if one is missing nothing opens.
        if (*inside && window)
            togglePopover(window->popover(), this, QStringLiteral("ClockControlPopoverContent"), this, document());
    };
    beginTracking(std::move(session));
}

void ClockControlView::popoverWillClose(Popover& popover) { popoverContentWillClose(popover); }

// ---- the controller

ClockControl::~ClockControl() { stopTimer(); }

QWidget* ClockControl::loadView()
{
    auto* view = new ClockControlView(this);
    m_clockText = new TimeField(view);
    m_clockText->setGeometry(8, 0, 110, 22);
    m_clockText->setFrame(false);
    m_clockText->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = m_clockText->palette();
    // Lets the toolbar show through the text field.
    palette.setColor(QPalette::Base, Qt::transparent);
    m_clockText->setPalette(palette);
    m_clockText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font = fixedPitchFont();
    font.setPointSizeF(11);
    m_clockText->setFont(font);
    m_clockText->formatter().setIsPosition(true);
    // A click edits; Tab passes by.
    m_clockText->setFocusPolicy(Qt::ClickFocus);
    connect(m_clockText, &TimeField::valueCommitted, this, &ClockControl::clockChanged);
    return view;
}

void ClockControl::stopTimer()
{
    // 0 means that no timer runs, so repeated calls are harmless. The destructor relies on this
    // too, as the timer's callback captures the controller.
    if (m_updateTimer)
        UiClock::shared().stopTimer(m_updateTimer);
    m_updateTimer = 0;
}

void ClockControl::setToolbarArea(ToolbarArea* area)
{
    if (area == m_toolbarArea)
        return;
    // The old document's timer and connections go before the new area is read, so nothing of it
    // can reach the clock afterwards.
    stopTimer();
    for (const auto& c : m_observations)
        disconnect(c);
    m_observations.clear();
    m_toolbarArea = area;
    WindowController* window = area ? area->windowController() : nullptr;
    const auto document = window ? window->document() : nullptr;
    // Set before the connections and the final refresh, since the handlers and updateClock take
    // their document from the view.
    clockView()->setDocument(document);
    if (document) {
        m_observations.push_back(connect(document.get(), &Document::timeFormatChanged, this, [this] {
            if (const auto d = clockView()->document())
                m_clockText->formatter().setFormat(d->timeFormat());
            updateClock();
        }));
        // Only a Stream reports location and playing changes; with another kind the clock still
        // follows the format.
        if (const auto stream = std::dynamic_pointer_cast<Stream>(document->stream())) {
            m_observations.push_back(connect(stream.get(), &Stream::locationChanged, this, &ClockControl::updateClock));
            m_observations.push_back(connect(stream.get(), &Stream::playingChanged, this, &ClockControl::playingChanged));
        }
        clockText()->formatter().setFormat(document->timeFormat());
    }
    updateClock();
}

void ClockControl::updateClock()
{
    ++m_refreshes;
    TimeField* field = clockText();
    const auto document = clockView()->document();
    if (!document) {
        field->setDoubleValue(0);
        return;
    }
    QBLTimeFormatter& formatter = field->formatter();
    const auto workspace = document->currentWorkspace();
    const quint64 format = formatter.format();
    bool enabled = true;
    if (format == QBLTimeFormatter::Samples || format == QBLTimeFormatter::Blocks28) {
        const auto layer = workspace ? workspace->currentLayer() : nullptr;
        // Without a layer the rate becomes 0, which replaces the one left by an earlier layer.
        formatter.setSampleRate(layer ? layer->sampleRate() : 0);
    } else if (format == QBLTimeFormatter::BarsBeats480 || format == QBLTimeFormatter::BarsBeats960) {
        const double tempo = workspace ? workspace->metadataValueForKey(QStringLiteral("tempo")).toDouble() : 0;
        const qint64 meter = workspace ? workspace->metadataValueForKey(QStringLiteral("meterNumerator")).toLongLong() : 0;
        formatter.setTempo(tempo);
        // Clamped before the cast, as -1 would turn into a huge unsigned number.
        formatter.setMeterNumerator(quint64(std::max<qint64>(0, meter)));
        // Bars and beats need both values, and a missing one reads as 0. The field is then
        // disabled; the other formats leave it enabled.
        enabled = tempo != 0 && meter != 0;
    }
    // An edit in progress is left alone until it commits.
    if (!field->hasFocus() || !field->isModified())
        field->setDoubleValue(document->playbackLocation());
    field->setEnabled(enabled);
}

void ClockControl::playingChanged()
{
    const auto document = clockView()->document();
    const bool playing = document && document->isPlaying();
    // Both branches test the timer as well, so a repeated signal neither starts a second one nor
    // stops it twice. The refresh after stopping shows the final location.
    if (!playing && m_updateTimer) {
        stopTimer();
        updateClock();
    } else if (playing && !m_updateTimer) {
        m_updateTimer = UiClock::shared().startTimer(RefreshInterval, RefreshInterval, [this] { updateClock(); });
    }
}

void ClockControl::clockChanged(double seconds)
{
    if (const auto document = clockView()->document())
        document->setPlaybackLocation(seconds);
    // Shows the location the document now reports in the clock's own format. commit has cleared
    // the modified flag before emitting, so the field is updated even though it may still have
    // focus.
    updateClock();
}

// ---- the popover

const std::vector<std::pair<QString, std::vector<int>>>& ClockControlPopoverContent::groups()
{
    // The order here is that of the combo box entries, the stacked pages and m_matrices, which
    // share one index. Each number is a format code, appears in one group only and doubles as its
    // radio button's id.
    static const std::vector<std::pair<QString, std::vector<int>>> groups = {
        {QStringLiteral("ClockControl_samples"), {0, 18}},
        {QStringLiteral("ClockControl_milliseconds"), {1, 10}},
        {QStringLiteral("ClockControl_seconds"), {2, 11, 22}},
        {QStringLiteral("ClockControl_minutes"), {3, 20, 12, 13}},
        {QStringLiteral("ClockControl_hours"), {8, 21, 14, 15}},
        {QStringLiteral("ClockControl_smpte"), {4, 5, 6, 7, 23}},
        {QStringLiteral("ClockControl_barsBeats"), {9, 16}},
        {QStringLiteral("ClockControl_cd"), {17, 19}},
    };
    return groups;
}

QWidget* ClockControlPopoverContent::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(14, 12, 14, 12);
    m_groupPopup = new QComboBox(view);
    m_groupTabView = new QStackedWidget(view);
    column->addWidget(m_groupPopup);
    column->addWidget(m_groupTabView);
    // Each choice shows an example time in its own format.
    QBLTimeFormatter example;
    example.setSampleRate(48000);
    example.setTempo(120);
    example.setMeterNumerator(4);
    example.setIsPosition(true);
    for (const auto& [key, formats] : groups()) {
        m_groupPopup->addItem(QBLLocalizedString(key));
        auto* page = new QWidget;
        auto* list = new QVBoxLayout(page);
        list->setContentsMargins(0, 4, 0, 0);
        auto* matrix = new QButtonGroup(page);
        for (int format : formats) {
            example.setFormat(quint64(format));
            // On a beat the ticks read 000 in either resolution: a quarter
            // beat later shows which one a choice counts in.
            const bool barsBeats = format == QBLTimeFormatter::BarsBeats480 || format == QBLTimeFormatter::BarsBeats960;
            // At tempo 120 a beat lasts 0.5 s, so 3723.5 s is exactly 7447 beats. The extra 0.125
            // s is a quarter beat: 120 ticks of 480, or 240 of 960.
            auto* cell = new QRadioButton(example.stringForObjectValue(barsBeats ? 3723.625 : 3723.5), page);
            matrix->addButton(cell, format);
            list->addWidget(cell);
        }
        list->addStretch();
        m_groupTabView->addWidget(page);
        m_matrices.append(matrix);
    }
    view->adjustSize();
    return view;
}

void ClockControlPopoverContent::awakeFromNib()
{
    // `activated` and `idClicked` answer to the user alone, so the changes made by update() do not
    // write back to the document. Picking a group only turns the page; the format changes when a
    // radio button is clicked.
    connect(m_groupPopup, &QComboBox::activated, m_groupTabView, &QStackedWidget::setCurrentIndex);
    for (QButtonGroup* matrix : m_matrices)
        connect(matrix, &QButtonGroup::idClicked, this, [this](int format) {
            if (m_document)
                m_document->setTimeFormat(quint64(format));
        });
    update();
}

void ClockControlPopoverContent::setDocument(const std::shared_ptr<Document>& document)
{
    if (document == m_document)
        return;
    disconnect(m_observation);
    m_document = document;
    if (document)
        m_observation = connect(document.get(), &Document::timeFormatChanged, this, &ClockControlPopoverContent::update);
    // Before the view is loaded there are no controls to set; awakeFromNib calls update() itself.
    if (isViewLoaded())
        update();
}

void ClockControlPopoverContent::update()
{
    if (!m_document || m_matrices.isEmpty())
        return;
    const int format = int(m_document->timeFormat());
    for (qsizetype i = 0; i < m_matrices.size(); ++i) {
        QButtonGroup* matrix = m_matrices[i];
        // Exclusive groups keep one button on: lift that while clearing.
        matrix->setExclusive(false);
        for (QAbstractButton* cell : matrix->buttons())
            cell->setChecked(false);
        matrix->setExclusive(true);
        // At most one group holds the format, and its index selects the page: format 11 is in the
        // third group, so index 2. A format in no group leaves every button off and the page as it
        // was.
        if (QAbstractButton* cell = matrix->button(format)) {
            cell->setChecked(true);
            m_groupPopup->setCurrentIndex(int(i));
            m_groupTabView->setCurrentIndex(int(i));
        }
    }
}

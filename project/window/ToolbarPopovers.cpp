/*
 * Shows and edits a document's playback options, varispeed and volume in popovers. A user's change
 * is written to the document, and update() reads the document back into the widgets, so the
 * document holds the real values. Varispeed and volume share a slider base that notes from the raw
 * events how the knob was moved and hands this to sliderDidChange(), where modifier keys select
 * fine or rounded steps. On a change of document the base moves its signal connection along.
 * update() returns early while the document or the widgets are missing, so either may come first.
 */
#include "project/window/ToolbarPopovers.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/ui/QBLSlider.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

QBL_REGISTER_CLASS(ToolbarButtonPlaybackPopoverContent, ViewController);
QBL_REGISTER_CLASS(ToolbarButtonVarispeedPopoverContent, ViewController);
QBL_REGISTER_CLASS(ToolbarButtonVolumePopoverContent, ViewController);

namespace {

// The label is looked up under prefix plus key, such as PlaybackPopover_midi_slices, while the
// bare key becomes the item's data and is what the document stores. The first item's data is an
// invalid QVariant, which toString() turns into the empty key.
QComboBox* popup(QWidget* parent, const QString& prefix, const QStringList& keys)
{
    auto* box = new QComboBox(parent);
    // The first item stands for no key.
    box->addItem(QBLLocalizedString(prefix + QStringLiteral("none")), QVariant());
    for (const QString& key : keys)
        box->addItem(QBLLocalizedString(prefix + key), key);
    return box;
}

void selectKey(QComboBox& box, const QString& key)
{
    // The first item carries no string to search for, so an empty key selects it by position.
    if (key.isEmpty())
        box.setCurrentIndex(0);
    else
        QBLExtension::selectItemWithData(box, key);
}

}  // namespace

// ---- playback

QWidget* ToolbarButtonPlaybackPopoverContent::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(14, 12, 14, 12);
    m_playbackKeyPopup = popup(view, QStringLiteral("PlaybackPopover_key_"),
                               {QStringLiteral("startAtBeginning"), QStringLiteral("startAtPreviousStart"),
                                QStringLiteral("startAtSelectionStart"), QStringLiteral("startAtSelectionEnd"),
                                QStringLiteral("selectionOnly"), QStringLiteral("toSelectionStart"),
                                QStringLiteral("toSelectionEnd"), QStringLiteral("skipSelection"),
                                QStringLiteral("loopSelection"), QStringLiteral("loopContent")});
    m_preRollButton = new QCheckBox(QBLLocalizedString(QStringLiteral("PlaybackPopover_preRoll")), view);
    m_postRollButton = new QCheckBox(QBLLocalizedString(QStringLiteral("PlaybackPopover_postRoll")), view);
    m_onStopPopup = popup(view, QStringLiteral("PlaybackPopover_onStop_"),
                          {QStringLiteral("beginning"), QStringLiteral("selectionStart"), QStringLiteral("selectionEnd"),
                           QStringLiteral("previousStart")});
    m_midiPlaybackKeyPopup = popup(view, QStringLiteral("PlaybackPopover_midi_"),
                                   {QStringLiteral("pitched"), QStringLiteral("slices")});
    form->addRow(QBLLocalizedString(QStringLiteral("PlaybackPopover_keyLabel")), m_playbackKeyPopup);
    auto* rolls = new QHBoxLayout;
    rolls->addWidget(m_preRollButton);
    rolls->addWidget(m_postRollButton);
    form->addRow(QString(), rolls);
    form->addRow(QBLLocalizedString(QStringLiteral("PlaybackPopover_onStopLabel")), m_onStopPopup);
    form->addRow(QBLLocalizedString(QStringLiteral("PlaybackPopover_midiLabel")), m_midiPlaybackKeyPopup);
    view->adjustSize();
    return view;
}

void ToolbarButtonPlaybackPopoverContent::awakeFromNib()
{
    // activated and clicked come from the user's choice and not from setCurrentIndex() or
    // setChecked(). update() can therefore fill the widgets without writing back to the document.
    for (QComboBox* box : {m_playbackKeyPopup.data(), m_onStopPopup.data(), m_midiPlaybackKeyPopup.data()})
        connect(box, &QComboBox::activated, this, [this, box] { itemChanged(box); });
    for (QCheckBox* box : {m_preRollButton.data(), m_postRollButton.data()})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    update();
}

void ToolbarButtonPlaybackPopoverContent::update()
{
    // The one popup stands for all the widgets, as loadView() creates them together.
    if (!m_document || !m_playbackKeyPopup)
        return;
    const QString key = m_document->playbackInstructionsKey();
    selectKey(*m_playbackKeyPopup, key);
    // The key decides which rolls can be chosen. No key, skipSelection and loopContent allow
    // neither; startAtSelectionStart and loopSelection allow the pre-roll alone; the remaining
    // keys allow both.
    bool pre = true, post = true;
    if (key.isEmpty() || key == QLatin1String("skipSelection") || key == QLatin1String("loopContent"))
        pre = post = false;
    else if (key == QLatin1String("startAtSelectionStart") || key == QLatin1String("loopSelection"))
        post = false;
    m_preRollButton->setEnabled(pre);
    m_postRollButton->setEnabled(post);
    // A disabled box still shows the document's setting, which a change of key leaves as it was.
    m_preRollButton->setChecked(m_document->playbackWithPreRoll());
    m_postRollButton->setChecked(m_document->playbackWithPostRoll());
    selectKey(*m_onStopPopup, m_document->playbackOnStopJumpToIdentifier());
    selectKey(*m_midiPlaybackKeyPopup, m_document->midiPlaybackInstructionsKey());
}

void ToolbarButtonPlaybackPopoverContent::itemChanged(QObject* sender)
{
    if (!m_document)
        return;
    if (sender == m_playbackKeyPopup) {
        m_document->setPlaybackInstructionsKey(m_playbackKeyPopup->currentData().toString());
        // Needed for this popup alone, because its key determines which roll boxes are enabled.
        update();
    } else if (sender == m_preRollButton) {
        m_document->setPlaybackWithPreRoll(m_preRollButton->isChecked());
    } else if (sender == m_postRollButton) {
        m_document->setPlaybackWithPostRoll(m_postRollButton->isChecked());
    } else if (sender == m_onStopPopup) {
        m_document->setPlaybackOnStopJumpToIdentifier(m_onStopPopup->currentData().toString());
    } else if (sender == m_midiPlaybackKeyPopup) {
        m_document->setMidiPlaybackInstructionsKey(m_midiPlaybackKeyPopup->currentData().toString());
    }
}

// ---- the slider contents

void ToolbarSliderPopoverContent::setDocument(const std::shared_ptr<Document>& document)
{
    if (document == m_document)
        return;
    // The old connection goes before the pointer changes, so the previous document can no longer
    // trigger update(). With null no new connection is made, and update() leaves the widgets as
    // they are.
    disconnect(m_observation);
    m_document = document;
    if (document)
        m_observation = observe(*document);
    update();
}

QWidget* ToolbarSliderPopoverContent::buildView(double minimum, double maximum, bool stepButtons)
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(14, 12, 14, 12);
    auto* row = new QHBoxLayout;
    m_slider = new QBLSlider(Qt::Horizontal, view);
    m_slider->setMinValue(minimum);
    m_slider->setMaxValue(maximum);
    m_slider->setMinimumWidth(200);
    // An event filter sees an event before the slider handles it, so m_move is already filled in
    // when the slider answers with valueChanged.
    m_slider->installEventFilter(this);
    m_valueText = new QLabel(view);
    m_valueText->setMinimumWidth(64);
    m_valueText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_slider);
    row->addWidget(m_valueText);
    column->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    if (stepButtons) {
        auto* down = new QPushButton(QStringLiteral("−"), view);
        auto* up = new QPushButton(QStringLiteral("+"), view);
        connect(down, &QPushButton::clicked, this, [this] { decrement(); });
        connect(up, &QPushButton::clicked, this, [this] { increment(); });
        buttons->addWidget(down);
        buttons->addWidget(up);
    }
    auto* resetButton = new QPushButton(QBLLocalizedString(QStringLiteral("ToolbarPopover_reset")), view);
    connect(resetButton, &QPushButton::clicked, this, [this] { reset(); });
    buttons->addWidget(resetButton);
    column->addLayout(buttons);
    connect(m_slider, &QSlider::valueChanged, this, [this] {
        // The flag is set while setSliderValue() moves the knob. Without this check, showing a
        // document's value would count as a user's move and be written back.
        if (m_settingValue)
            return;
        // Each recorded move is used once. A later change that none of the filtered events
        // announced, such as one by the wheel, then arrives as a plain move and not with old
        // modifiers.
        const SliderMove move = std::exchange(m_move, SliderMove{});
        sliderDidChange(move);
    });
    view->adjustSize();
    return view;
}

bool ToolbarSliderPopoverContent::eventFilter(QObject* watched, QEvent* event)
{
    // The slider's own events tell how each move was made.
    if (watched == m_slider) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            m_lastX = mouse->position().x();
            // A press has no travel yet. With Alt held, a delta of 0 leaves the document's value
            // where it is, even if the knob jumped to the pointer.
            m_move = {0, mouse->modifiers()};
            break;
        }
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The distance counts from the previous event, not from the press: a press at 40
            // followed by moves to 43 and 42 gives +3 and then -1.
            m_move = {mouse->position().x() - m_lastX, mouse->modifiers()};
            m_lastX = mouse->position().x();
            break;
        }
        case QEvent::KeyPress:
            m_move = {0, static_cast<QKeyEvent*>(event)->modifiers()};
            break;
        default:
            break;
        }
    }
    return ToolbarButtonPopoverContent::eventFilter(watched, event);
}

void ToolbarSliderPopoverContent::setSliderValue(double value)
{
    m_settingValue = true;
    m_slider->setDoubleValue(value);
    m_settingValue = false;
}

// ---- varispeed

QMetaObject::Connection ToolbarButtonVarispeedPopoverContent::observe(Document& document)
{
    return connect(&document, &Document::varispeedChanged, this, &ToolbarButtonVarispeedPopoverContent::update);
}

void ToolbarButtonVarispeedPopoverContent::update()
{
    if (!m_document || !m_slider)
        return;
    const double cents = m_document->varispeed();
    setSliderValue(cents);
    // The sign is always written, so 50 cents reads "+50c".
    m_valueText->setText(cocoaFormat(QStringLiteral("%+.0fc"), cents));
}

void ToolbarButtonVarispeedPopoverContent::sliderDidChange(const SliderMove& move)
{
    if (!m_document)
        return;
    double value = m_slider->doubleValue();
    if (move.modifiers & Qt::AltModifier) {
        // With Alt the knob's position is ignored. The value moves one cent from the document's
        // current one for each move event, by direction and not by distance. Alt wins when Shift
        // is held too.
        value = m_document->varispeed();
        if (move.deltaX > 0)
            value += 1;
        else if (move.deltaX < 0)
            value -= 1;
    } else if (move.modifiers & Qt::ShiftModifier) {
        // Shift snaps to whole semitones of 100 cents: 149 becomes 100 and 150 becomes 200. Halves
        // go away from zero, so -150 becomes -200.
        value = std::round(value / 100) * 100;
    }
    m_document->setVarispeed(float(value));
    // The knob follows the value set, not the pointer.
    update();
}

// Changes just the document; slider and text follow through the varispeedChanged connection made
// in observe(). increment() and reset() rely on the same path.
void ToolbarButtonVarispeedPopoverContent::decrement()
{
    if (m_document)
        m_document->setVarispeed(m_document->varispeed() - 1);
}

void ToolbarButtonVarispeedPopoverContent::increment()
{
    if (m_document)
        m_document->setVarispeed(m_document->varispeed() + 1);
}

void ToolbarButtonVarispeedPopoverContent::reset()
{
    if (m_document)
        m_document->setVarispeed(0);
}

// ---- volume

QWidget* ToolbarButtonVolumePopoverContent::loadView()
{
    QWidget* view = buildView(0, 1, false);
    // The tick stands under 0 dB.
    auto* tick = new QWidget(m_slider);
    // A plain child widget does not fill its background by itself. The fill uses the Window role,
    // which is why that role gets the Mid colour.
    tick->setAutoFillBackground(true);
    QPalette palette = tick->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Mid));
    tick->setPalette(palette);
    // The slider's position p stands for a gain of 4 * p^3, so a gain of 1, or 0 dB, lies at the
    // cube root of 1/4, about 0.63. This must match the formulas in update() and
    // sliderDidChange().
    const double zero = std::cbrt(0.25);
    const QRect knob = m_slider->knobRect();
    const int span = m_slider->width() - knob.width();
    // The knob's centre travels over the width less one knob, starting half a knob in. With a
    // width of 200 and a knob of 20 the tick stands at 10 + 113 = 123.
    tick->setGeometry(knob.width() / 2 + int(std::lround(zero * span)), m_slider->height() - 3, 1, 3);
    return view;
}

QMetaObject::Connection ToolbarButtonVolumePopoverContent::observe(Document& document)
{
    return connect(&document, &Document::volumeChanged, this, &ToolbarButtonVolumePopoverContent::update);
}

QString ToolbarButtonVolumePopoverContent::volumeText(float gain)
{
    // Zero gain has no finite level, so it gets its own text. Otherwise 1 gives "+0.0 dB" and 0.5
    // gives "-6.0 dB".
    if (gain == 0)
        return QStringLiteral("-∞ dB");
    return cocoaFormat(QStringLiteral("%+.1f dB"), 20 * std::log10(double(gain)));
}

void ToolbarButtonVolumePopoverContent::update()
{
    if (!m_document || !m_slider)
        return;
    const float gain = m_document->volume();
    // The inverse of the curve in sliderDidChange(): a gain of 0.5 puts the knob at the cube root
    // of 0.125, which is 0.5, and a gain of 4 puts it at the right end.
    setSliderValue(std::cbrt(double(gain) * 0.25));
    m_valueText->setText(volumeText(gain));
}

void ToolbarButtonVolumePopoverContent::sliderDidChange(const SliderMove& move)
{
    if (!m_document)
        return;
    const double p = m_slider->doubleValue();
    // At p = 0.5 the gain is 4 * 0.125 = 0.5, about -6 dB; at p = 1 it is 4, about +12 dB, before
    // the limit below applies. The cube gives quiet levels more of the slider's travel.
    double dB = 20 * std::log10(4 * p * p * p);
    if (move.modifiers & Qt::AltModifier) {
        // The fine step starts from the document's level and not from the knob, and adds or takes
        // 0.1 dB per move event, whatever the distance.
        dB = 20 * std::log10(double(m_document->volume()));
        if (move.deltaX > 0)
            dB += 0.1;
        else if (move.deltaX < 0)
            dB -= 0.1;
    } else if (move.modifiers & Qt::ShiftModifier) {
        dB = std::round(dB);
    }
    // Silence is -inf dB, and stays silence whatever is added to it.
    const double gain = std::clamp(std::pow(10.0, dB / 20), 0.0, double(Document::MaximumVolume));
    m_document->setVolume(float(gain));
    // Puts the knob where the stored gain belongs, as a fine step, the rounding to whole decibels
    // or the limit can differ from the pointer's position.
    update();
}

void ToolbarButtonVolumePopoverContent::reset()
{
    // A gain of 1 is 0 dB, the place the tick marks.
    if (m_document)
        m_document->setVolume(1.0f);
}

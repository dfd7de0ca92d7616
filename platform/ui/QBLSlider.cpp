/*
 * Maps a range of doubles onto the integer positions of a QSlider and runs the drag of its knob,
 * with a tip window that follows it. m_value is the value of record: the setters write it and
 * showPosition passes it on to the integer slider, while user moves come back through
 * sliderChange. A drag runs from mousePressEvent, which starts tracking and may make the tip, to
 * endTracking, reached by the release or by hiding. During the drag paintEvent moves the tip,
 * because the knob is redrawn when it moves.
 */
#include "platform/ui/QBLSlider.h"

#include "platform/ui/WindowShape.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace {

// At 22 the pointer's base runs from 5 to 17, while the straight bottom edge between the corners
// runs from 5.5 to 16.5; a narrower tip would push the base further into the corners.
constexpr double kMinimumTipWidth = 22;
// Added to the text's width and height alike. Of the height, 7 points go to the room around and
// below the body: text 14 high gives a tip of 28 with a body of 21.
constexpr double kTipPadding = 14;
// The Mac's small system font is 11 points beside the regular 13.
constexpr double kSmallFontRatio = 11.0 / 13.0;

QSizeF textSize(const QString& text, const QFont& font)
{
    return QFontMetricsF(font).size(Qt::TextSingleLine, text);
}

// The box with its pointer, in a tip window of `width` x `height`.
QPainterPath tipOutline(double width, double height)
{
    // The body leaves 6.5 points below it for the pointer.
    const QRectF body(0.5, 0.5, width - 1, height - 7);
    const double middle = width / 2, radius = 5, corner = 2 * radius;
    QPainterPath outline;
    // Runs clockwise from the left end of the pointer's base; arcTo itself draws the straight
    // edges that join one corner to the next. In a tip of 40 by 28 the base lies at y 21.5 from x
    // 14 to 26, and the point is at (20, 28).
    outline.moveTo(middle - 6, body.bottom());
    outline.arcTo(QRectF(body.left(), body.bottom() - corner, corner, corner), 270, -90);
    outline.arcTo(QRectF(body.left(), body.top(), corner, corner), 180, -90);
    outline.arcTo(QRectF(body.right() - corner, body.top(), corner, corner), 90, -90);
    outline.arcTo(QRectF(body.right() - corner, body.bottom() - corner, corner, corner), 0, -90);
    outline.lineTo(middle + 6, body.bottom());
    outline.lineTo(middle, height);
    outline.closeSubpath();
    return outline;
}

}  // namespace

QBLSliderTipView::Attributes QBLSliderTipView::defaultAttributes()
{
    Attributes attributes;
    attributes.font = QApplication::font();
    attributes.font.setPointSizeF(attributes.font.pointSizeF() * kSmallFontRatio);
    return attributes;
}

QBLSliderTipView::QBLSliderTipView(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_attributes(defaultAttributes())
{
    // Only the box and its pointer are drawn; the rest of the window shows
    // what lies beneath.
    setAttribute(Qt::WA_TranslucentBackground);
}

void QBLSliderTipView::setString(const QString& string)
{
    if (string == m_string)
        return;
    m_string = string;
    update();
}

void QBLSliderTipView::setAttributes(const Attributes& attributes)
{
    m_attributes = attributes;
    update();
}

void QBLSliderTipView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The mask takes in the stroke, not its smoothed outer edge: that would
    // show as a black seam where nothing composites.
    QPainterPath shape = tipOutline(width(), height());
    QPainterPathStroker stroker;
    stroker.setWidth(1);
    shape = shape.united(stroker.createStroke(shape)).simplified();
    shapeTranslucentWindow(this, shape);
}

void QBLSliderTipView::paintEvent(QPaintEvent*)
{
    const double width = this->width(), height = this->height();
    const QRectF body(0.5, 0.5, width - 1, height - 7);
    const QPainterPath outline = tipOutline(width, height);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline, QColor::fromRgbF(0.98f, 0.95f, 0.65f));
    painter.strokePath(outline, QPen(Qt::black, 1));

    const double textHeight = textSize(m_string, m_attributes.font).height();
    const QRectF textRect(0, body.center().y() - textHeight / 2, body.width(), textHeight);
    painter.setFont(m_attributes.font);
    painter.setPen(Qt::black);
    const QString shown =
        QFontMetricsF(m_attributes.font).elidedText(m_string, m_attributes.elideMode, textRect.width());
    painter.drawText(textRect, int(m_attributes.alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

QBLSlider::QBLSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    setRange(0, steps);
}

QBLSlider::~QBLSlider() = default;

void QBLSlider::setMinValue(double value)
{
    // Narrowing the range cuts the value for good: widening it again does not bring the old one
    // back. Set both ends before the value; from the default 0 to 1, setting a minimum of 5 first
    // moves a value of 0 to 1.
    m_minValue = value;
    setDoubleValue(m_value);
}

void QBLSlider::setMaxValue(double value)
{
    m_maxValue = value;
    setDoubleValue(m_value);
}

void QBLSlider::setDoubleValue(double value)
{
    // std::clamp needs its low end first, so the ends are sorted; a range whose minimum lies above
    // its maximum works and runs the other way.
    m_value = std::clamp(value, std::min(m_minValue, m_maxValue), std::max(m_minValue, m_maxValue));
    showPosition();
}

void QBLSlider::showPosition()
{
    const double span = m_maxValue - m_minValue;
    // In a range from 0 to 1 the value 0.25 becomes position 2500; in one from 10 down to 0 the
    // value 7.5 does too. An empty range shows position 0 instead of dividing by zero.
    const int position = span != 0 ? int(std::lround((m_value - m_minValue) / span * steps)) : 0;
    // setValue calls sliderChange at once. The flag stops it from reading the rounded position
    // back: 0.123456 is shown at 1235 and would otherwise return as 0.1235.
    m_settingPosition = true;
    setValue(position);
    m_settingPosition = false;
}

void QBLSlider::sliderChange(SliderChange change)
{
    // Position changes that do not come from showPosition, such as drags and arrow keys, set the
    // value here.
    if (change == SliderValueChange && !m_settingPosition)
        m_value = m_minValue + (m_maxValue - m_minValue) * double(value() - minimum()) / double(maximum() - minimum());
    QSlider::sliderChange(change);
}

QRect QBLSlider::knobRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

bool QBLSlider::delegateGivesTips()
{
    return m_delegate && m_delegate->tipTextForSlider(this).has_value();
}

void QBLSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_tracking) {
        QSlider::mousePressEvent(event);
        return;
    }
    // Told before the knob jumps, so doubleValue still gives the value from before the press.
    if (m_delegate)
        m_delegate->sliderWillBeginMoving(this);
    // Outside the knob, the knob first jumps under the pointer, so the press
    // drags it from there.
    const QRect knob = knobRect();
    const QPoint point = event->position().toPoint();
    if (!knob.contains(point) && minimum() != maximum()) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const bool horizontal = orientation() == Qt::Horizontal;
        const int length = horizontal ? knob.width() : knob.height();
        const int start = horizontal ? groove.x() : groove.y();
        // How far the knob's leading edge can travel. With a groove 200 long from 0 and a knob of
        // 20 that is 180, so a press at 100 puts the edge at 90, half way, which is position 5000;
        // a press at 5 is clamped to 0.
        const int span = (horizontal ? groove.width() : groove.height()) - length;
        const int at = (horizontal ? point.x() : point.y()) - length / 2 - start;
        setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(at, 0, std::max(span, 0)),
                                                          std::max(span, 0), option.upsideDown));
        // Takes the new position over as the value even when tracking is off, where
        // setSliderPosition alone would leave the value behind.
        triggerAction(SliderMove);
        // At the ends the knob stops short of the pointer: press it nearest.
        const QRect moved = knobRect();
        const QPointF inside(std::clamp(point.x(), moved.left(), moved.right()),
                             std::clamp(point.y(), moved.top(), moved.bottom()));
        QMouseEvent onKnob(event->type(), inside, mapToGlobal(inside), event->button(), event->buttons(),
                           event->modifiers(), event->pointingDevice());
        // The base class starts a drag only for a press on the knob; on the groove it could page
        // instead. The original event then takes over the copy's accepted state, since that is the
        // one Qt looks at.
        QSlider::mousePressEvent(&onKnob);
        event->setAccepted(onKnob.isAccepted());
    } else {
        QSlider::mousePressEvent(event);
    }
    if (!isSliderDown())
        return;
    m_tracking = true;
    if (!m_usesTip || !delegateGivesTips())
        return;
    // A window of its own, yet a child of the slider, so it goes when the slider goes. Whether a
    // drag has a tip is settled here: turning usesTip on later in the drag makes none.
    m_tipWindow = new QBLSliderTipView(this, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    m_tipWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    m_tipWindow->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tipWindow->setGeometry(0, 0, 1, 1);
    m_tipWindow->show();
    updateTipPosition();
}

void QBLSlider::mouseMoveEvent(QMouseEvent* event)
{
    // The base class moves the knob first, so the delegate reads the new value.
    QSlider::mouseMoveEvent(event);
    if (m_tracking && m_delegate)
        m_delegate->sliderMoved(this);
}

void QBLSlider::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        endTracking();
}

void QBLSlider::hideEvent(QHideEvent* event)
{
    // A hidden slider gets no release: end the drag, so no tip stays behind.
    endTracking();
    QSlider::hideEvent(event);
}

void QBLSlider::endTracking()
{
    // Release and hide can both arrive for one drag; the second finds tracking off and does
    // nothing. The flag is cleared before the delegate is told, so a delegate that hides the
    // slider in answer does not hear the end twice.
    if (!m_tracking)
        return;
    m_tracking = false;
    setSliderDown(false);
    if (m_delegate)
        m_delegate->sliderDidEndMoving(this);
    delete m_tipWindow;
    m_tipWindow = nullptr;
}

void QBLSlider::paintEvent(QPaintEvent*)
{
    // The tick marks are drawn on their own: in one pass with the groove,
    // Fusion leaves them the groove's pen when its pixmap cache misses, so
    // the first paint of a slider showed them in another colour.
    QStyleOptionSlider option;
    initStyleOption(&option);
    if (tickPosition() != NoTicks) {
        QPainter painter(this);
        QStyleOptionSlider ticks = option;
        ticks.subControls = QStyle::SC_SliderTickmarks;
        style()->drawComplexControl(QStyle::CC_Slider, &ticks, &painter, this);
    }
    {
        QPainter painter(this);
        option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    }
    // The tip follows every redraw of the knob.
    if (m_tipWindow && m_usesTip && delegateGivesTips())
        updateTipPosition();
}

void QBLSlider::updateTipPosition()
{
    if (!m_tipWindow)
        return;
    const std::optional<QString> text = m_delegate ? m_delegate->tipTextForSlider(this) : std::nullopt;
    m_tipWindow->setString(text.value_or(QString()));
    const QSizeF size = textSize(m_tipWindow->string(), m_tipWindow->attributes().font);
    // Rounded up so that fractional text sizes are not cut. Text of 30 by 14 gives a tip of 44 by
    // 28; text 5 wide would give 19 and gets 22.
    const int width = int(std::ceil(std::max(kMinimumTipWidth, size.width() + kTipPadding)));
    const int height = int(std::ceil(size.height() + kTipPadding));
    const QRect knob = knobRect();
    const QPoint knobTop = mapToGlobal(QPoint(0, knob.top()));
    const double knobMiddle = mapToGlobal(QPointF(knob.x() + knob.width() / 2.0, 0)).x();
    // The pointer's end touches the top of the knob: with the knob's middle at 500 and its top at
    // 300, a tip of 44 by 28 goes to (478, 272).
    m_tipWindow->setGeometry(int(std::lround(knobMiddle - width / 2.0)), knobTop.y() - height, width, height);
    m_tipWindow->update();
}

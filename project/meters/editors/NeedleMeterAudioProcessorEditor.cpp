/*
 * Builds a needle meter's layer tree from a property list and keeps it in proportion to the
 * meter's width. setView() makes the editor the root layer's delegate, has setLayout() create the
 * arcs, ticks, title and needles, then restores the stored width. setLayout() fixes angles and
 * scalars but no sizes: these come with the root's layout pass, where layoutSublayersOfLayer()
 * derives m_size and m_center, which placeNeedles() relies on. A live panel resize writes the size
 * into the processor, where the next setView() finds the width.
 */
#include "project/meters/editors/NeedleMeterAudioProcessorEditor.h"

#include "platform/foundation/PropertyList.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLAudioProcessor.h"

#include <QFile>
#include <QFontDatabase>

#include <cmath>

QBL_REGISTER_CLASS(NeedleMeterAudioProcessorEditor, MeterAudioProcessorEditor);

namespace {

constexpr double MinimumWidth = 160;
constexpr double MaximumWidth = 1200;
constexpr double DefaultWidth = 300;

// A number of the layout; anything else (missing, text, not finite) is 0.
double number(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QLatin1String(key));
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool: {
        const double d = v.toDouble();
        return std::isfinite(d) ? d : 0;
    }
    default:
        return 0;
    }
}

QString text(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QVariantMap dictionary(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QLatin1String(key));
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QVariantList list(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QLatin1String(key));
    return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

// Calibrated RGB from 0 to 1; a missing dictionary is transparent.
QColor colorFrom(const QVariantMap& map, const char* key)
{
    const QVariantMap c = dictionary(map, key);
    // Each part is clamped, so 1.5 counts as 1. A dictionary without "alpha" reads it as 0 and
    // gives an invisible colour.
    auto unit = [&c](const char* k) { return float(std::clamp(number(c, k), 0.0, 1.0)); };
    return QColor::fromRgbF(unit("red"), unit("green"), unit("blue"), unit("alpha"));
}

QFont sansFont()
{
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

}  // namespace

NeedleMeterAudioProcessorEditor::~NeedleMeterAudioProcessorEditor()
{
    // The root must not keep a delegate that is going away. The view may have been destroyed
    // first, which leaves the QPointer null.
    if (m_meterView)
        m_meterView->rootLayer()->setDelegate(nullptr);
}

QVariantMap NeedleMeterAudioProcessorEditor::layoutNamed(const QString& name)
{
    QFile file(QStringLiteral(":/resources/meters/%1.plist").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Content that is not a dictionary also ends as an empty map, from which setLayout() builds a
    // bare meter: no arcs, no needles and an empty title.
    return PropertyList::read(file.readAll()).toMap();
}

QWidget* NeedleMeterAudioProcessorEditor::loadView()
{
    auto* view = new MeterAudioProcessorEditorView;
    view->resize(int(DefaultWidth), int(heightForWidth(DefaultWidth)));
    m_meterView = new NeedleMeterView(view);
    view->setFillWidget(m_meterView);
    // Made after the meter view: the later sibling stacks above it and is not covered.
    makeConfigureButton(view);
    return view;
}

void NeedleMeterAudioProcessorEditor::setView(QWidget* view)
{
    MeterAudioProcessorEditor::setView(view);
    auto root = m_meterView->rootLayer();
    root->setFrame(QRectF(QPointF(), QSizeF(m_meterView->size())));
    // Set before the first layout pass, which reaches layoutSublayersOfLayer() through the
    // delegate.
    root->setDelegate(this);
    setLayout(initialLayout());
    root->setNeedsLayout();

    // The stored size, held to the meter's limits; never stored (0): the default.
    const auto meter = processor();
    // A width of 100 becomes 160 by 66 and 2000 becomes 1200 by 495; 0, a negative number or NaN
    // fails the test below and gives 300 by 124. The stored height is not read, since it follows
    // from the width.
    double width = meter ? meter->valueForParameterKey(QStringLiteral("width")).toFloat() : 0;
    width = width > 0 ? limitedSize(width, MinimumWidth, MaximumWidth) : DefaultWidth;
    view->resize(int(std::round(width)), int(heightForWidth(std::round(width))));
    // Taken again after the resize, so the root has the meter view's present size.
    root->setFrame(QRectF(QPointF(), QSizeF(m_meterView->size())));
    applyContainerSize();
}

void NeedleMeterAudioProcessorEditor::setLayout(const QVariantMap& layout)
{
    if (!m_meterView)
        return;
    auto root = m_meterView->rootLayer();
    // Loops over a copy, since removing a layer changes the root's own list.
    const auto old = root->sublayers();
    for (const auto& layer : old)
        layer->removeFromSuperlayer();
    m_arcs.clear();

    for (const QVariant& arcValue : list(layout, "arcs")) {
        const QVariantMap a = arcValue.toMap();
        auto arc = std::make_shared<NeedleMeterArc>();
        arc->editor = this;
        arc->widthScalar = number(a, "widthScalar");
        // Values become angles here, once. If a subclass changes its radiansForValue() mapping,
        // the layout has to be set again for the scale to follow.
        arc->startRadians = radiansForValue(number(a, "startValue"));
        arc->endRadians = radiansForValue(number(a, "endValue"));
        arc->color = colorFrom(a, "color");
        for (const QVariant& tickValue : list(a, "ticks")) {
            const QVariantMap t = tickValue.toMap();
            auto tick = std::make_shared<NeedleMeterTick>();
            tick->radians = radiansForValue(number(t, "value"));
            tick->widthScalar = number(t, "widthScalar");
            tick->lengthScalar = number(t, "lengthScalar");
            tick->label()->setString(text(t, "title"));
            tick->label()->scalar = number(t, "titleScalar");
            tick->sublabel()->setString(text(t, "subtitle"));
            tick->sublabel()->scalar = number(t, "subtitleScalar");
            tick->sublabel()->setOpacity(0.4);
            for (const auto& label : {tick->label(), tick->sublabel()})
                label->setFont(sansFont());
            // A plain back pointer: the arc owns its ticks through its list, and a shared pointer
            // here would make a cycle.
            tick->arc = arc.get();
            root->addSublayer(tick);
            arc->ticks.push_back(tick);
        }
        // Added after its ticks, so the line covers their inner ends.
        root->addSublayer(arc);
        m_arcs.push_back(arc);
    }

    const QVariantMap title = dictionary(layout, "title");
    m_titleLayer = NeedleMeterLabel::label();
    m_titleLayer->setString(text(title, "string"));
    m_titleLayer->setForegroundColor(colorFrom(title, "color"));
    m_titleLayer->scalar = number(title, "scalar");
    m_titleLayer->setAlignmentMode(TextLayer::Alignment::Center);
    m_titleLayer->setFont(sansFont());
    root->addSublayer(m_titleLayer);

    m_needles.clear();
    m_needleShadows.clear();
    for (const QVariant& needleValue : list(layout, "needles")) {
        const QVariantMap n = needleValue.toMap();
        // Shadow and needle share their scalars and are added in this order, so the needle lies on
        // top. Both lists grow together, and placeNeedles() depends on equal indices.
        auto shadow = std::make_shared<NeedleMeterNeedle>();
        shadow->setBackgroundColor(QColor::fromRgbF(0, 0, 0, float(std::clamp(number(n, "shadowOpacity"), 0.0, 1.0))));
        auto needle = std::make_shared<NeedleMeterNeedle>();
        needle->setBackgroundColor(colorFrom(n, "color"));
        for (const auto& layer : {shadow, needle}) {
            layer->widthScalar = number(n, "widthScalar");
            layer->lengthScalar = number(n, "lengthScalar");
            root->addSublayer(layer);
        }
        m_needleShadows.push_back(shadow);
        m_needles.push_back(needle);
    }
    // The view passes the scale on only when it changes, so layers made since then must be given
    // it here.
    m_meterView->applyContentsScale();
    root->setNeedsLayout();
}

void NeedleMeterAudioProcessorEditor::layoutSublayersOfLayer(GraphicsLayer& layer)
{
    const QRectF b = layer.bounds();
    m_size = b.width();
    // With y upwards, a meter 300 wide has its pivot at (150, -66). The arcs' radius is half the
    // width, 150, so their top reaches y = 84 of the 124 high meter.
    m_center = QPointF(b.center().x(), -0.22 * m_size);
    const double s = m_size;
    for (const auto& arc : m_arcs) {
        arc->setBounds(QRectF(0, 0, s, s));
        arc->setPosition(m_center);
        arc->setNeedsLayout();
        for (const auto& tick : arc->ticks) {
            // The middle of the layer sits on the pivot, so only half its height points outwards.
            // At s = 300 and a lengthScalar of 0.1 it is 330 high and reaches 165 from the pivot,
            // 15 beyond the arc.
            tick->setBounds(QRectF(0, 0, tick->widthScalar * s, tick->lengthScalar * s + s));
            tick->setPosition(m_center);
            tick->setTransform(QTransform().rotateRadians(tick->radians - M_PI / 2));
            tick->setNeedsLayout();
            tick->setNeedsDisplay();
        }
    }
    if (m_titleLayer) {
        m_titleLayer->setFontSize(m_titleLayer->scalar * s);
        const double h = Painter::fontMetrics(m_titleLayer->drawingFont()).height();
        m_titleLayer->setBounds(QRectF(0, 0, s, h));
        m_titleLayer->setPosition(QPointF(b.center().x(), 0.13 * s));
    }
    // Comes last, so that a subclass placing its needles in update() works with the new size and
    // pivot instead of waiting for the next tick.
    update();
}

void NeedleMeterAudioProcessorEditor::placeNeedles(double value)
{
    // No reading counts as the lowest one. An override of radiansForValue() must therefore turn
    // minus infinity into a finite angle.
    if (std::isnan(value))
        value = -INFINITY;
    const double a = radiansForValue(value);
    const QTransform turn = QTransform().rotateRadians(a - M_PI / 2);
    const double s = m_size;
    for (size_t i = 0; i < m_needles.size(); ++i) {
        for (const auto& layer : {m_needles[i], m_needleShadows[i]}) {
            layer->setBounds(QRectF(0, 0, layer->widthScalar * s, layer->lengthScalar * s + s));
            layer->setTransform(turn);
        }
        m_needles[i]->setPosition(m_center);
        // The shadow's pivot is 1% of the size lower, 3 at a width of 300, while its angle stays
        // the needle's.
        m_needleShadows[i]->setPosition(QPointF(m_center.x(), m_center.y() - 0.01 * s));
    }
}

QSizeF NeedleMeterAudioProcessorEditor::windowWillResize(Panel&, QSizeF proposedSize)
{
    // The proposed height is ignored: 400 by 400 becomes 400 by 165.
    return QSizeF(proposedSize.width(), heightForWidth(proposedSize.width()));
}

void NeedleMeterAudioProcessorEditor::windowDidResize(Panel& panel)
{
    // Only a drag by the user is stored; sizes set by code, as in applyContainerSize(), are not
    // written back.
    if (!panel.isInLiveResize())
        return;
    if (const auto meter = processor()) {
        meter->setValue(double(view()->width()), QStringLiteral("width"));
        meter->setValue(double(view()->height()), QStringLiteral("height"));
    }
    if (m_meterView)
        m_meterView->rootLayer()->setNeedsLayout();
}

void NeedleMeterAudioProcessorEditor::applyContainerSize()
{
    const QSizeF size(view()->size());
    // A popover just takes the size; a panel also gets limits, both on the meter's aspect ratio.
    // With neither, nothing happens until containerDidChange() calls again.
    if (const auto shown = popover()) {
        shown->setContentSize(size);
    } else if (const auto window = panel()) {
        window->setResizable(true);
        window->setContentMinSize(QSizeF(MinimumWidth, heightForWidth(MinimumWidth)));
        window->setContentMaxSize(QSizeF(MaximumWidth, heightForWidth(MaximumWidth)));
        window->setContentSize(size);
    }
}

void NeedleMeterAudioProcessorEditor::containerDidChange()
{
    MeterAudioProcessorEditor::containerDidChange();
    // The container can change before there is a view to measure; setView() then applies the size
    // itself.
    if (isViewLoaded())
        applyContainerSize();
}

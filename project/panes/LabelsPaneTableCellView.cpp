#include "project/panes/LabelsPane.h"
#include "project/panes/PaneRowCell.h"

#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/PopoverButton.h"
#include "platform/ui/ShapeLayer.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/LabelPopoverContent.h"
#include "project/window/ClockControl.h"
#include "project/window/NamedImages.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

namespace {

constexpr int ImageX = 3;
constexpr int TextX = ImageX + 18 + 4;

// The name's line: the row's upper half, or the font's height where a larger
// system font needs more (the pane sizes rows from the same metrics).
int nameLineHeight(int rowHeight, const QFont& font)
{
    return std::max(rowHeight / 2 - 1, QFontMetrics(font).height() + 2);
}

}  // namespace

LabelsPaneTableCellView::LabelsPaneTableCellView(QWidget* parent)
    : PopoverRowView(parent)
{
    m_imageView = new LayerHostWidget(this);
    m_imageView->resize(int(ImageSize.width()), int(ImageSize.height()));
    auto root = GraphicsLayer::layer();
    root->setFrame(QRectF(QPointF(0, 0), ImageSize));
    m_labelImageLayer = GraphicsLayer::layer();
    m_labelImageLayer->setBounds(QRectF(QPointF(0, 0), ImageSize));
    m_labelImageLayer->setContentsGravity(GraphicsLayer::ContentsGravity::Center);
    m_lockImageLayer = ShapeLayer::layer();
    m_lockImageLayer->setFrame(QRectF(5, 6, 4, 4));
    QPainterPath dot;
    dot.addEllipse(QRectF(0, 0, 4, 4));
    m_lockImageLayer->setPath(dot);
    m_lockImageLayer->setFillColor(QColor(40, 40, 40));
    m_lockImageLayer->setHidden(true);
    root->addSublayer(m_labelImageLayer);
    root->addSublayer(m_lockImageLayer);
    m_imageView->setRootLayer(root);
    connect(m_imageView, &LayerHostWidget::contentsScaleChanged, this, [this] { update(); });

    m_textField = new QLineEdit(this);
    m_textField->setFrame(false);
    m_textField->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette clear = m_textField->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_textField->setPalette(clear);
    connect(m_textField, &QLineEdit::editingFinished, this, [this] {
        // Return and the focus leaving both finish an edit: one rename.
        if (!m_textField->isModified())
            return;
        m_textField->setModified(false);
        nameChanged();
    });
    m_detailsTextField = new QLabel(this);
    QFont small = m_detailsTextField->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_detailsTextField->setFont(small);

    m_formatterField = new TimeField(this);
    m_formatterField->hide();
    m_formatterField->formatter().setIsPosition(true);
    m_timeFields.addField(m_formatterField);
    m_timeFields.setChangeHandler([this] { updateDetails(); });
}

LabelsPaneTableCellView::~LabelsPaneTableCellView()
{
    m_timeFields.setChangeHandler({});
}

void LabelsPaneTableCellView::setDocument(const std::shared_ptr<Document>& document)
{
    if (document == m_document)
        return;
    m_document = document;
    m_timeFields.setDocument(document);
}

void LabelsPaneTableCellView::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == m_workspace)
        return;
    m_workspace = workspace;
    m_timeFields.setWorkspace(workspace);
}

void LabelsPaneTableCellView::setLabel(const std::shared_ptr<Label>& label)
{
    if (label == m_label)
        return;
    if (m_label)
        m_observations.removeAll(m_label.get());
    for (const void* item : std::as_const(m_items))
        m_observations.removeAll(item);
    m_items.clear();
    m_label = label;
    if (!label)
        return;
    Label* raw = label.get();
    m_observations.connect(raw, &Label::typeChanged, [this] { update(); });
    m_observations.connect(raw, &Label::locationChanged, [this] { update(); });
    m_observations.connect(raw, &Label::lengthChanged, [this] { update(); });
    m_observations.connect(raw, &Label::metadataChanged, [this](const ToManyChange&) {
        reobserveItems();
        updateLock();
        updateName();
    });
    reobserveItems();
    update();
}

void LabelsPaneTableCellView::reobserveItems()
{
    for (const void* item : std::as_const(m_items))
        m_observations.removeAll(item);
    m_items.clear();
    if (m_label)
        for (const auto& item : m_label->metadata())
            observeItem(item);
}

void LabelsPaneTableCellView::observeItem(const std::shared_ptr<QObject>& item)
{
    const auto labelItem = std::dynamic_pointer_cast<LabelMetadataItem>(item);
    if (!labelItem)
        return;
    const QString key = labelItem->key();
    if (key == QLatin1String("name")) {
        m_observations.connect(labelItem.get(), &LabelMetadataItem::valueChanged, [this] { updateName(); });
    } else if (key == QLatin1String("locked")) {
        m_observations.connect(labelItem.get(), &LabelMetadataItem::valueChanged, [this] { updateLock(); });
    } else {
        return;
    }
    m_items.append(labelItem.get());
}

void LabelsPaneTableCellView::applyImageScale()
{
    if (!m_label)
        return;
    const double scale = m_imageView->contentsScale();
    QImage image = namedImage(QStringLiteral("Label_%1_location").arg(m_label->type()), scale);
    if (image.isNull())
        image = namedImage(QStringLiteral("Label_%1_start").arg(m_label->type()), scale);
    m_labelImageLayer->setContents(image);
    m_labelImageLayer->setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
}

void LabelsPaneTableCellView::update()
{
    if (!m_label)
        return;
    applyImageScale();
    const bool range = m_label->isRangeLabel();
    m_labelImageLayer->setPosition(range ? QPointF(9.0, 8.5) : QPointF(8.5, 8.5));
    updateLock();
    updateName();
    if (const auto layer = m_label->layer())
        m_timeFields.setSampleRate(layer->sampleRate());
    updateDetails();
}

void LabelsPaneTableCellView::updateLock()
{
    if (!m_label)
        return;
    m_lockImageLayer->setPosition(m_label->isRangeLabel() ? QPointF(7.5, 10.5) : QPointF(8.5, 10.5));
    m_lockImageLayer->setHidden(!m_label->valueForUndefinedKey(QStringLiteral("locked")).toBool());
    m_imageView->commit();
}

void LabelsPaneTableCellView::updateName()
{
    if (!m_label)
        return;
    m_textField->setText(m_label->valueForUndefinedKey(QStringLiteral("name")).toString());
    m_textField->setCursorPosition(0);
}

void LabelsPaneTableCellView::updateDetails()
{
    if (!m_label)
        return;
    const QBLTimeFormatter& formatter = m_formatterField->formatter();
    m_detailsTextField->setText(m_label->isRangeLabel()
                                    ? QStringLiteral("%1 - %2").arg(formatter.stringForObjectValue(m_label->start()),
                                                                     formatter.stringForObjectValue(m_label->end()))
                                    : formatter.stringForObjectValue(m_label->location()));
}

void LabelsPaneTableCellView::nameChanged()
{
    if (m_label)
        m_label->setValueForUndefinedKey(m_textField->text(), QStringLiteral("name"));
}

void LabelsPaneTableCellView::openPopover()
{
    if (!m_label)
        return;
    const auto label = m_label;
    showContent(QStringLiteral("LabelPopoverContent"), [label](ViewController& content) {
        auto* popover = dynamic_cast<LabelPopoverContent*>(&content);
        if (!popover)
            return;
        const auto layer = label->layer();
        const auto workspace = layer ? layer->workspace() : nullptr;
        popover->setDocument(workspace ? std::dynamic_pointer_cast<Document>(workspace->document()) : nullptr);
        popover->setWorkspace(workspace);
        popover->setLabel(label);
    });
}

void LabelsPaneTableCellView::clearPopoverContent(ViewController& content)
{
    if (auto* popover = dynamic_cast<LabelPopoverContent*>(&content)) {
        popover->setLabel(nullptr);
        popover->setWorkspace(nullptr);
        popover->setDocument(nullptr);
    }
}

void LabelsPaneTableCellView::setBackgroundStyle(qint64 style)
{
    m_style = style;
    const QColor text = style == 1 ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text);
    QPalette field = m_textField->palette();
    field.setColor(QPalette::Text, text);
    m_textField->setPalette(field);
    QPalette details = m_detailsTextField->palette();
    details.setColor(QPalette::WindowText, PaneRowCell::secondaryTextColor(text, style == 1 ? 0.85 : 0.6, style, palette()));
    m_detailsTextField->setPalette(details);
    m_lockImageLayer->setFillColor(style == 1 ? QColor(Qt::white) : text);
    m_imageView->commit();
    popoverButton()->setBackgroundStyle(style);
}

void LabelsPaneTableCellView::changeEvent(QEvent* event)
{
    PopoverRowView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        setBackgroundStyle(m_style);
}

std::vector<std::pair<QWidget*, QRect>> LabelsPaneTableCellView::framesForLayout()
{
    const int buttonX = popoverButton()->x();
    const int right = mouseIn() || isPopoverOpen() ? buttonX - 6 : buttonX + popoverButton()->width();
    const int nameHeight = nameLineHeight(height(), m_textField->font());
    const int detailsY = 1 + nameHeight;
    return {{m_textField, QRect(TextX, 1, std::max(0, right - TextX), nameHeight)},
            {m_detailsTextField, QRect(TextX + 2, detailsY, std::max(0, right - TextX - 2), std::max(0, height() - detailsY - 2))}};
}

void LabelsPaneTableCellView::resizeEvent(QResizeEvent* event)
{
    m_imageView->move(ImageX, (nameLineHeight(height(), m_textField->font()) + 1 - int(ImageSize.height())) / 2 + 1);
    PopoverRowView::resizeEvent(event);
}

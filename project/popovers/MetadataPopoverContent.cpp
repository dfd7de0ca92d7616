/*
 * Shows one metadata item in a popover: a painted header that describes it and an editor picked by
 * the item's value type. Setting an item tears down the previous editor, creates the next by class
 * name, hands it the item, then fills the header and sizes the popover from both heights. The
 * editor base class keeps the controls in step: it observes the item, calls show when the value
 * changes, and sends edits back through write. Both setItem methods load the view first, because
 * the controls exist only after that.
 */
#include "project/popovers/MetadataPopoverContent.h"

#include "project/core/QBLLocalizedString.h"
#include "project/document/MetadataItem.h"
#include "project/window/FrameView.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

QBL_REGISTER_CLASS(MetadataPopoverContent, PopoverContent);
QBL_REGISTER_CLASS(MetadataPopoverContentAccessory, ViewController);

namespace {

// With TextWidth at 303 the text ends at 350, leaving 12 of the popover's 362 on the right.
constexpr double kTextLeft = 47;

QFont smallFont()
{
    QFont font;
    font.setPointSizeF(11);
    return font;
}

QString metadataText(const QString& key)
{
    return QBLLocalizedString(key);
}

// The height of `text` laid out in lines at `width` in `font`.
double textHeight(const QString& text, const QFont& font, double width)
{
    if (text.isEmpty())
        return 0;
    double height = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.beginLayout();
        // setLineWidth lays the line out and settles how much text it takes, so it comes before
        // height and before the next createLine, which turns invalid once the paragraph is used
        // up.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
    }
    return std::ceil(height);
}

}  // namespace

// ---- header

MetadataPopoverHeaderView::MetadataPopoverHeaderView(QWidget* parent) : QWidget(parent)
{
    m_titleText = new QLabel(this);
    QFont bold = m_titleText->font();
    bold.setBold(true);
    m_titleText->setFont(bold);
}

QString MetadataPopoverHeaderView::descriptionFor(const MetadataItem& item)
{
    QString description = item.valueDescription();
    QStringList formats;
    bool id3 = false;
    // Only the first id3 entry is kept, under its own name, so several ID3 versions count as one
    // format.
    for (const QString& format : item.formats().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (format.startsWith(QLatin1String("id3"))) {
            if (id3)
                continue;
            id3 = true;
        }
        formats.append(format);
    }
    // The descriptions are phrases; one followed by more sentences ends
    // with a full stop of its own.
    const auto endSentence = [&description] {
        if (!description.isEmpty() && !description.endsWith(QLatin1Char('.')) && !description.endsWith(QLatin1Char('?')))
            description += QLatin1Char('.');
    };
    if (!formats.isEmpty()) {
        endSentence();
        description += QStringLiteral(" %1 ").arg(metadataText(QStringLiteral("MetadataPopoverContent_supportedIn")));
        // Three formats a, b, c read "a, b and c"; two read "a and b"; one stands alone.
        for (qsizetype i = 0; i < formats.size(); ++i) {
            description += metadataText(QStringLiteral("MetadataPopoverContent_format_%1").arg(formats[i]));
            if (formats.size() > 2 && i < formats.size() - 2)
                description += QStringLiteral(", ");
            if (i == formats.size() - 2)
                description += QStringLiteral(" %1 ").arg(metadataText(QStringLiteral("MetadataPopoverContent_and")));
        }
        description += QLatin1Char('.');
    }
    if (item.isReadOnly()) {
        endSentence();
        description += metadataText(QStringLiteral("MetadataPopoverContent_isReadOnly"));
    }
    return description;
}

void MetadataPopoverHeaderView::setItem(const MetadataItem* item)
{
    if (!item)
        return;
    m_titleText->setText(item->title());
    m_description = descriptionFor(*item);
    // 17 for the title, 4 between title and text, 8 below: a text 40 high gives 69, while one 20
    // high would give 49 and is raised to 54.
    m_height = std::max(54.0, textHeight(m_description, smallFont(), TextWidth) + 8 + 4 + 17);
    m_titleText->setGeometry(int(kTextLeft), 0, int(TextWidth), 17);
    update();
}

void MetadataPopoverHeaderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor gray = palette().color(QPalette::Disabled, QPalette::WindowText);
    painter.setPen(gray);
    painter.setFont(smallFont());
    // Uses the font and width that setItem measured with; others could wrap into more lines than
    // the height holds.
    painter.drawText(QRectF(kTextLeft, 17 + 4, TextWidth, std::max(0, height() - 17 - 4)),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_description);
    // The half pixel centres the line on the bottom pixel row.
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

// ---- accessory base

void MetadataPopoverContentAccessory::setItem(const std::shared_ptr<MetadataItem>& item)
{
    // The same item again neither adds a second observation nor refreshes the controls.
    if (item == m_item)
        return;
    // Removal goes by the old item's address, so it must precede the assignment that may release
    // that item.
    if (m_item)
        m_observations.removeAll(m_item.get());
    m_item = item;
    if (!m_item)
        return;
    // The guarded pointer turns null when the accessory is destroyed, so a late valueChanged does
    // nothing.
    QPointer<MetadataPopoverContentAccessory> self(this);
    m_observations.connect(m_item.get(), &MetadataItem::valueChanged, [self] {
        if (self)
            self->show();
    });
    view();
    show();
}

void MetadataPopoverContentAccessory::write(const QVariant& value)
{
    if (m_item)
        m_item->setValue(value);
}

// ---- content

MetadataPopoverContent::MetadataPopoverContent() = default;

MetadataPopoverContent::~MetadataPopoverContent()
{
    // Ends the observation even if another shared pointer keeps the accessory alive.
    if (m_accessory)
        m_accessory->setItem(nullptr);
}

QString MetadataPopoverContent::accessoryClassName(const QString& valueType)
{
    return QStringLiteral("MetadataPopoverContent_%1Accessory").arg(valueType);
}

QWidget* MetadataPopoverContent::loadView()
{
    m_content = new FrameView;
    m_content->setBoundsSize(QSizeF(Width, 100));
    m_header = new MetadataPopoverHeaderView;
    m_content->setFrame(m_header, QRectF(0, 0, Width, 54));
    return m_content;
}

// Setting the same item again still replaces the editor with a fresh one.
void MetadataPopoverContent::setItem(const std::shared_ptr<MetadataItem>& item)
{
    view();
    if (m_accessory) {
        m_accessory->setItem(nullptr);
        // Deletion waits for the event loop, so a handler of the old editor still on the stack
        // does not lose its widget.
        if (QWidget* old = m_accessory->view())
            old->deleteLater();
        m_accessory.reset();
    }
    m_item = item;
    if (!item)
        return;
    // A type name of 40 or more characters is not looked up; the header then stands alone.
    if (item->valueType().size() < 40)
        m_accessory = ClassRegistry::shared().create<MetadataPopoverContentAccessory>(accessoryClassName(item->valueType()));
    if (m_accessory) {
        QWidget* editor = m_accessory->view();
        m_content->setFrame(editor, QRectF(QPointF(12, 33), QSizeF(editor->size())));
        editor->show();
        m_accessory->setItem(item);
    }
    // Must run before layoutContent, which reads the preferredHeight computed here.
    m_header->setItem(item.get());
    layoutContent();
}

void MetadataPopoverContent::layoutContent()
{
    const double editorHeight = m_accessory ? m_accessory->view()->height() : 0;
    const double header = m_header->preferredHeight();
    // An editor 22 high and a header of 54 give 22 + 33 + 8 + 54 + 12 = 129; the header then
    // starts at 129 - 12 - 54 = 63, which is 8 past the editor's end at 55.
    const double height = editorHeight + 33 + 8 + header + 12;
    m_content->setBoundsSize(QSizeF(Width, height));
    m_content->setFixedSize(int(Width), int(height));
    m_content->setFrame(m_header, QRectF(0, height - 12 - header, Width, header));
    if (m_accessory)
        m_content->setFrame(m_accessory->view(), QRectF(QPointF(12, 33), QSizeF(m_accessory->view()->size())));
    if (Popover* popover = this->popover())
        popover->setContentSize(QSizeF(Width, height));
}

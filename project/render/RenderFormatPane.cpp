/*
 * Lets the user tick the formats to render and edit the options of the selected one, then gathers
 * one instruction entry per ticked format. The rows come from a resource, and a details pane is
 * made for them up front, so a format can be rendered without its options ever being shown. The
 * stored key list is the truth about ticks and their order; the check boxes only mirror it.
 * Ticking goes through addFormat() or removeFormat() to storeKeys(), which refreshes the boxes and
 * announces that the answer to reasonNotToContinue() may have changed.
 */
#include "project/render/RenderFormatPane.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/PaletteColors.h"
#include "project/core/QBLLocalizedString.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

QBL_REGISTER_CLASS(RenderFormatPane, RenderPane);

namespace {

constexpr char RenderFormatPaneDefaultsKey[] = "RenderFormatPane_instructions";

// With nothing stored by the user, one format is already ticked. An emptied list is a different
// matter: it stays empty and stops the sheet with the "no format" reason.
const RenderDefaults::Registration s_renderFormatPaneDefaults("RenderFormatPane", [] {
    return QVariantMap{{QStringLiteral("formats"), QVariantList{QStringLiteral("aiff")}}};
});

// The list's check boxes outlined so that an empty one reads on the list's
// ground in any palette: a style's own outline can all but vanish on a dark
// one.
class OutlinedCheckDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the row first and the outline goes on top, so a tick mark drawn by the style
    // stays visible.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (!(index.flags() & Qt::ItemIsUserCheckable))
            return;
        // The option passed in does not yet hold the item's own data. Without initStyleOption() on
        // the copy, the style would not know that the row has a check box and could not tell where
        // it lies.
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, widget);
        if (box.isEmpty())
            return;
        const QColor ground = item.palette.color(QPalette::Base);
        // The painter is shared with the rows painted next, so pen and brush are put back
        // afterwards.
        painter->save();
        painter->setPen(QPen(PaletteColors::softenedInk(ground, item.palette.color(QPalette::Text)), 1));
        painter->setBrush(Qt::NoBrush);
        // Over the style's own outline, one pixel in from the box's right and bottom.
        painter->drawRect(QRectF(box).adjusted(0.5, 0.5, -1.5, -1.5));
        painter->restore();
    }
};

// Gives the rows whose details pane can be made. A missing resource, or one that is not a list,
// gives no rows. A row whose class is not registered under RenderFormatDetailsPane is logged and
// dropped, so details panes must be registered before this pane is constructed.
QVariantList readFormats()
{
    QFile file(QString::fromLatin1(RenderFormatPane::FormatsResource));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "The render format list is missing";
        return {};
    }
    QVariantList rows;
    for (const QVariant& row : PropertyList::read(file.readAll()).toList()) {
        const QVariantMap map = row.toMap();
        const QString paneClass = map.value(QStringLiteral("paneClass")).toString();
        if (!ClassRegistry::shared().isSubclass(paneClass, QStringLiteral("RenderFormatDetailsPane"))) {
            qInfo() << "The render format list leaves out" << map.value(QStringLiteral("key")).toString()
                    << "(no such details pane is registered:" << paneClass << ")";
            continue;
        }
        rows.append(map);
    }
    return rows;
}

}  // namespace

// The rows are read once and stay fixed for the life of the pane; table rows and indexes into
// m_formats therefore mean the same thing.
RenderFormatPane::RenderFormatPane() : m_formats(readFormats()) {}

RenderFormatPane::~RenderFormatPane() = default;

RenderFormatDetailsPane* RenderFormatPane::detailsPane(const QString& key) const
{
    const auto it = m_detailsPanes.find(key);
    return it == m_detailsPanes.end() ? nullptr : it->get();
}

int RenderFormatPane::rowOfKey(const QString& key) const
{
    for (int i = 0; i < m_formats.size(); ++i)
        if (m_formats[i].toMap().value(QStringLiteral("key")).toString() == key)
            return i;
    return -1;
}

// The order is that of ticking, not of the table. Anything stored that is not a list gives no
// keys. Stored as "aiff", an unknown key, "aiff", the result is "aiff" alone.
QStringList RenderFormatPane::chosenKeys() const
{
    const QVariant stored = UserDefaults::standard().dictionaryForKey(QString::fromLatin1(RenderFormatPaneDefaultsKey)).value(QStringLiteral("formats"));
    QStringList keys;
    if (stored.typeId() != QMetaType::QVariantList)
        return keys;
    for (const QVariant& value : stored.toList()) {
        const QString key = RenderValues::string(value);
        if (rowOfKey(key) >= 0 && !keys.contains(key))
            keys.append(key);
    }
    return keys;
}

// Writes the whole list. Callers build it from chosenKeys(), so stored keys that match no row are
// gone from the store after the next change.
void RenderFormatPane::storeKeys(const QStringList& keys)
{
    QVariantList list;
    for (const QString& key : keys)
        list.append(key);
    // The store has to be written before the two calls below, since the boxes and whoever answers
    // the signal read the ticked keys from it.
    UserDefaults::standard().setValue(QString::fromLatin1(RenderFormatPaneDefaultsKey), QVariantMap{{QStringLiteral("formats"), list}});
    refreshChecks();
    emit canContinueChanged();
}

void RenderFormatPane::addFormat(const QString& key)
{
    if (rowOfKey(key) < 0)
        return;
    QStringList keys = chosenKeys();
    // A key already ticked is moved to the end rather than repeated: A, B with A added again
    // becomes B, A.
    keys.removeAll(key);
    keys.append(key);
    storeKeys(keys);
    selectFormat(key);
}

void RenderFormatPane::removeFormat(const QString& key)
{
    // Removing a key leaves the selection alone, so the options of an unticked format stay on
    // show.
    QStringList keys = chosenKeys();
    keys.removeAll(key);
    storeKeys(keys);
}

void RenderFormatPane::selectFormat(const QString& key)
{
    const int row = rowOfKey(key);
    if (row >= 0)
        table()->setCurrentRow(row);
}

QWidget* RenderFormatPane::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QBLLocalizedString(QStringLiteral("RenderFormatPane_formats"))));
    m_table = new QListWidget(view);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setItemDelegate(new OutlinedCheckDelegate(m_table));
    m_table->setFixedWidth(ListWidth);
    left->addWidget(m_table);
    layout->addLayout(left);
    m_box = new QFrame(view);
    m_box->setFrameShape(QFrame::StyledPanel);
    auto* boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(m_box, 1);
    return view;
}

void RenderFormatPane::awakeFromNib()
{
    for (const QVariant& value : m_formats) {
        const QVariantMap row = value.toMap();
        // The item is made before the pane, and kept even if no pane results. Skipping it would
        // shift later rows against m_formats.
        auto* item = new QListWidgetItem(row.value(QStringLiteral("title")).toString(), m_table);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setData(Qt::UserRole, row.value(QStringLiteral("key")));
        item->setCheckState(Qt::Unchecked);
        auto pane = std::dynamic_pointer_cast<RenderFormatDetailsPane>(
            ViewController::create(row.value(QStringLiteral("paneClass")).toString()));
        if (!pane)
            continue;
        pane->setPane(this);
        pane->view();
        // Filled now, so a format never shown still gives its stored options.
        pane->paneWillAppear();
        m_detailsPanes.insert(row.value(QStringLiteral("key")).toString(), pane);
    }
    // The signals are connected further down, so filling the table and setting the first ticks
    // reaches neither handler.
    refreshChecks();
    // As designed, or wider where a larger font needs it for the longest title.
    const int needed = m_table->sizeHintForColumn(0) + 2 * m_table->frameWidth()
                       + m_table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_table);
    m_table->setFixedWidth(std::max(ListWidth, needed));
    connect(m_table, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (m_updatingChecks)
            return;
        const QString key = item->data(Qt::UserRole).toString();
        const bool ticked = item->checkState() == Qt::Checked;
        // The signal also comes for changes other than the tick. Comparing with the store lets
        // only a real change through and keeps the order of ticking intact.
        if (ticked != chosenKeys().contains(key)) {
            if (ticked)
                addFormat(key);
            else
                removeFormat(key);
        }
    });
    connect(m_table, &QListWidget::currentRowChanged, this, [this](int row) {
        // Selecting the kept row sends this signal again, but showDetailsPane() returns at once
        // because the key is unchanged.
        if (row < 0) {
            // The list never stands without a selection.
            if (const int keep = rowOfKey(m_currentDetailsPaneKey); keep >= 0)
                m_table->setCurrentRow(keep);
            return;
        }
        showDetailsPane(m_formats.value(row).toMap().value(QStringLiteral("key")).toString());
    });
    // The first ticked row in table order is selected, not the first one ticked: with rows A, B, C
    // and the ticks C, A it is A.
    const QStringList chosen = chosenKeys();
    for (const QVariant& value : m_formats) {
        const QString key = value.toMap().value(QStringLiteral("key")).toString();
        if (chosen.contains(key)) {
            selectFormat(key);
            break;
        }
    }
}

void RenderFormatPane::refreshChecks()
{
    if (!m_table)
        return;
    const QStringList chosen = chosenKeys();
    // setCheckState() sends itemChanged; the flag keeps the handler from taking these settings for
    // clicks.
    m_updatingChecks = true;
    for (int i = 0; i < m_table->count(); ++i) {
        QListWidgetItem* item = m_table->item(i);
        item->setCheckState(chosen.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked);
    }
    m_updatingChecks = false;
}

// Swaps the pane in the box and calls the appearance hooks of both in order: the old one goes away
// completely before the new one is filled and shown. A key without a pane leaves the box empty.
void RenderFormatPane::showDetailsPane(const QString& key)
{
    if (key == m_currentDetailsPaneKey)
        return;
    if (RenderFormatDetailsPane* old = detailsPane(m_currentDetailsPaneKey)) {
        old->paneWillDisappear();
        // Taking a widget out of a layout neither hides nor reparents it, so it must be hidden as
        // well.
        m_box->layout()->removeWidget(old->view());
        old->view()->hide();
        old->paneDidDisappear();
    }
    m_currentDetailsPaneKey = key;
    if (RenderFormatDetailsPane* pane = detailsPane(key)) {
        pane->paneWillAppear();
        m_box->layout()->addWidget(pane->view());
        pane->view()->show();
        pane->paneDidAppear();
    }
    emit canContinueChanged();
}

void RenderFormatPane::paneWillAppear()
{
    view();
    refreshChecks();
    // The panes not on show are refreshed too. Their controls feed instructions(), and some depend
    // on the workspace or on other panes, as the cue sheet box does.
    for (const auto& pane : m_detailsPanes)
        pane->paneWillAppear();
    m_table->setFocus();
}

void RenderFormatPane::paneDidDisappear()
{
    if (RenderFormatDetailsPane* pane = detailsPane(m_currentDetailsPaneKey))
        pane->paneDidDisappear();
}

QString RenderFormatPane::reasonNotToContinue()
{
    view();
    const QStringList keys = chosenKeys();
    if (keys.isEmpty())
        return QBLLocalizedString(QStringLiteral("RenderFormatPane_reason_noFormat"));
    // Asked in the order of ticking; the first format with an objection is named together with its
    // reason.
    for (const QString& key : keys) {
        RenderFormatDetailsPane* pane = detailsPane(key);
        const QString reason = pane ? pane->reasonNotToContinue() : QString();
        if (!reason.isEmpty())
            return cocoaFormat(QBLLocalizedString(QStringLiteral("RenderFormatPane_reason")),
                               m_formats.value(rowOfKey(key)).toMap().value(QStringLiteral("title")).toString(), reason);
    }
    return {};
}

// "formats" here is a list of dictionaries, one per ticked format, whereas the stored "formats" is
// a list of keys.
QVariantMap RenderFormatPane::instructions()
{
    view();
    QVariantList entries;
    for (const QString& key : chosenKeys())
        if (RenderFormatDetailsPane* pane = detailsPane(key))
            entries.append(pane->instructions());
    return {{QStringLiteral("formats"), entries}};
}

/*
 * Fills one table row with widgets that edit a channel, and offers a popover with a single stored
 * preference. Each cell works as a loop of two halves: a change in the model arrives through the
 * cell's observation set and ends in update(), while a change by the user arrives through a widget
 * signal and ends in a setter on the channel. The halves stay apart because the signals used, or
 * the modified flag of the line edit, tell a user's action from a refresh by code. The row hands
 * the same channel to its four cells, and gives the output cell a layer and a workspace from which
 * it builds its menu.
 */
#include "project/bars/ChannelsBarCells.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/PaletteColors.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Channel.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/Bar.h"
#include "project/window/ContentArea.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

QBL_REGISTER_CLASS(ChannelsBarPopoverContent, BarPopoverContent);

namespace {

// Constructing the layout with the cell as parent installs it there, so the cell owns it and the
// returned pointer needs no delete.
QHBoxLayout* cellLayout(QWidget* cell)
{
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

// ---- enabled

ChannelsBarTableEnabledCellView::ChannelsBarTableEnabledCellView(QWidget* parent) : QWidget(parent)
{
    m_enabledButton = new QCheckBox(this);
    m_enabledButton->setFocusPolicy(Qt::NoFocus);
    cellLayout(this)->addWidget(m_enabledButton, 0, Qt::AlignCenter);
    // The modifiers of the click being handled.
    connect(m_enabledButton, &QCheckBox::clicked, this,
            [this] { enabledChanged(QGuiApplication::keyboardModifiers()); });
}

void ChannelsBarTableEnabledCellView::setChannel(const std::shared_ptr<Channel>& channel)
{
    if (channel == m_channel)
        return;
    // Observations are removed by object, so this must run while m_channel still points to the old
    // channel.
    if (m_channel)
        m_observations.removeAll(m_channel.get());
    m_channel = channel;
    update();
    if (m_channel)
        m_observations.connect(m_channel.get(), &Channel::enabledChanged, [this] { update(); });
}

void ChannelsBarTableEnabledCellView::update()
{
    // A null channel shows as unchecked. setChecked() does not emit clicked, so a refresh never
    // comes back as a user's change.
    m_enabledButton->setChecked(m_channel && m_channel->isEnabled());
}

// By the time this runs the box has already toggled, so isChecked() is the state the user asked
// for. In a layer of three channels, an Option click on the second writes false, true, false
// whatever the box says; a Command click writes the box's state to all three. With both keys held,
// Option wins.
void ChannelsBarTableEnabledCellView::enabledChanged(Qt::KeyboardModifiers modifiers)
{
    if (!m_channel)
        return;
    const bool on = m_enabledButton->isChecked();
    const auto layer = m_channel->layer();
    const bool option = modifiers & Qt::AltModifier;
    // On macOS Qt reports the Command key as ControlModifier.
    const bool command = modifiers & Qt::ControlModifier;
    if (layer && (option || command)) {
        // A copy: a channel's setter may reach observers that change the list.
        QList<std::shared_ptr<Channel>> channels;
        for (qsizetype i = 0; i < layer->countOfChannels(); ++i)
            channels.append(layer->objectInChannelsAtIndex(i));
        for (const auto& channel : channels)
            channel->setEnabled(option ? channel == m_channel : on);
        // Needed even when the channel's value did not change: an Option click on an enabled
        // channel unchecks the box, yet the channel stays enabled, so the check mark has to be put
        // back.
        update();
        return;
    }
    // Without a modifier, or without a layer, the click concerns this channel alone.
    m_channel->setEnabled(on);
    update();
}

// ---- name and abbreviation

ChannelsBarTableTextCellView::ChannelsBarTableTextCellView(const char* key, QWidget* parent)
    : QWidget(parent), m_key(key)
{
    m_textField = new QLineEdit(this);
    m_textField->setFrame(false);
    // The row's selection shows through.
    QPalette palette = m_textField->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_textField->setPalette(palette);
    cellLayout(this)->addWidget(m_textField);
    connect(m_textField, &QLineEdit::editingFinished, this, [this] { textChanged(); });
}

void ChannelsBarTableTextCellView::setChannel(const std::shared_ptr<Channel>& channel)
{
    if (channel == m_channel)
        return;
    if (m_channel)
        m_observations.removeAll(m_channel.get());
    m_channel = channel;
    update();
    // The same key names the property read in update() and the one observed here. It is held as a
    // bare pointer, so the string must outlive the cell, as the literals passed by the subclasses
    // do.
    if (m_channel)
        m_observations.observeKey(m_channel.get(), m_key, [this] { update(); });
}

// Without a channel the old text stays. A null string is skipped as well, while an empty but
// non-null one clears the field.
void ChannelsBarTableTextCellView::update()
{
    if (!m_channel)
        return;
    const QString text = m_channel->property(m_key).toString();
    // setText() moves the cursor to the end and clears the undo history, so it is called for a
    // different text only.
    if (!text.isNull() && text != m_textField->text())
        m_textField->setText(text);
    // setText() resets the flag by itself; this covers the case where the text already matched and
    // was not set.
    m_textField->setModified(false);
}

void ChannelsBarTableTextCellView::textChanged()
{
    if (!m_channel || !m_textField->isModified())
        return;
    // Cleared before the setter, which can lead back into update(). It also makes a second
    // editingFinished, such as the loss of focus after Return, find nothing to write.
    m_textField->setModified(false);
    const QString text = m_textField->text();
    // Compares the characters, not the pointers. Any key other than "name" is written as the
    // abbreviation, so a third kind of text cell needs a branch of its own here.
    if (qstrcmp(m_key, "name") == 0)
        m_channel->setName(text);
    else
        m_channel->setAbbreviation(text);
}

// ---- output

ChannelsBarTableOutputCellView::ChannelsBarTableOutputCellView(QWidget* parent) : QWidget(parent)
{
    m_outputPopup = new QComboBox(this);
    m_outputPopup->setFocusPolicy(Qt::NoFocus);
    cellLayout(this)->addWidget(m_outputPopup);
    // activated is emitted when the user picks an item, not by setCurrentIndex(), so update() can
    // select an item without writing to the channel.
    connect(m_outputPopup, &QComboBox::activated, this, [this] { outputChanged(); });
}

void ChannelsBarTableOutputCellView::setChannel(const std::shared_ptr<Channel>& channel)
{
    if (channel == m_channel)
        return;
    if (m_channel)
        m_observations.removeAll(m_channel.get());
    m_channel = channel;
    update();
    if (m_channel)
        m_observations.connect(m_channel.get(), &Channel::outputChannelIndexesChanged, [this] { update(); });
}

void ChannelsBarTableOutputCellView::setSonavelLayer(const std::shared_ptr<Layer>& layer)
{
    if (layer == m_layer)
        return;
    // The channel, the layer and the workspace share one observation set. Removing by object drops
    // the layer's entries and leaves the other two in force.
    if (m_layer)
        m_observations.removeAll(m_layer.get());
    m_layer = layer;
    update();
    // The arrangement sends the signal, but the connection is scoped to the layer, because the
    // layer is what the removal above names. A layer without an arrangement is not observed.
    if (m_layer && m_layer->arrangement())
        m_observations.scope(m_layer.get())
            .connect(m_layer->arrangement().get(), &QBLAudioArrangement::channelsChanged, [this] { update(); });
}

void ChannelsBarTableOutputCellView::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == m_workspace)
        return;
    if (m_workspace)
        m_observations.removeAll(m_workspace.get());
    m_workspace = workspace;
    update();
    if (m_workspace)
        m_observations.connect(m_workspace.get(), &Workspace::numberOfChannelsChanged, [this] { update(); });
}

// The stored routing may hold any types, whereas the item's list comes from update(). So {0.0,
// 1.0} equals {0, 1}, {0.5} and {-1} equal nothing, and an empty list equals the "None" item. An
// invalid variant is not a list and so differs even from "None".
bool ChannelsBarTableOutputCellView::sameRouting(const QVariant& routing, const QVariantList& item)
{
    if (routing.typeId() != QMetaType::QVariantList)
        return false;
    const QVariantList list = routing.toList();
    if (list.size() != item.size())
        return false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QVariant& value = list[i];
        // The type is checked before the value because QVariant converts freely: a string "1" or a
        // bool true would otherwise pass for channel index 1.
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            if (value.toDouble() != std::floor(value.toDouble()))
                return false;
            break;
        default:
            return false;
        }
        if (value.toDouble() < 0 || value.toLongLong() != item[i].toLongLong())
            return false;
    }
    return true;
}

void ChannelsBarTableOutputCellView::update()
{
    if (!m_channel)
        return;
    m_outputPopup->clear();
    // Each choice carries its routing as a list in the item data, here an empty one. Separators
    // carry no list, which is how the search below and outputChanged() tell them apart.
    m_outputPopup->addItem(QBLLocalizedString(QStringLiteral("ChannelsBarTableOutputCellView_none")), QVariantList());
    m_outputPopup->insertSeparator(m_outputPopup->count());
    qint64 n = m_workspace ? qint64(m_workspace->numberOfChannels()) : 0;
    // A workspace count of 0 falls back to the widest layer, with a minimum of 2: layers of 1 and
    // 6 channels give 6 items, and mono layers alone give 2.
    if (n == 0) {
        if (m_workspace)
            for (const auto& layer : m_workspace->layers())
                n = std::max<qint64>(n, layer->countOfChannels());
        n = std::max<qint64>(n, 2);
    }
    const QString format = QBLLocalizedString(QStringLiteral("ChannelsBarTableOutputCellView_channel"));
    // Titles count from 1 and stored indexes from 0, so the third item holds {2}.
    for (qint64 k = 1; k <= n; ++k)
        m_outputPopup->addItem(cocoaFormat(format, k), QVariantList{k - 1});
    if (m_layer && m_layer->countOfChannels() == 1) {
        m_outputPopup->insertSeparator(m_outputPopup->count());
        m_outputPopup->addItem(QBLLocalizedString(QStringLiteral("ChannelsBarTableOutputCellView_channels12")),
                               QVariantList{0, 1});
    }
    const QVariant routing = m_channel->outputChannelIndexes();
    // Stays -1 when no item matches, for example a routing of {7} in a menu of two channels; the
    // box then shows no selection instead of a wrong one.
    int selected = -1;
    for (int i = 0; i < m_outputPopup->count() && selected < 0; ++i) {
        const QVariant data = m_outputPopup->itemData(i);
        if (data.typeId() == QMetaType::QVariantList && sameRouting(routing, data.toList()))
            selected = i;
    }
    m_outputPopup->setCurrentIndex(selected);
}

void ChannelsBarTableOutputCellView::outputChanged()
{
    // The data is copied out before the setter runs, since the setter can lead to update(), which
    // clears the menu.
    const QVariant data = m_outputPopup->currentData();
    if (m_channel && data.typeId() == QMetaType::QVariantList)
        m_channel->setOutputChannelIndexes(data.toList());
}

// ---- row

ChannelsBarRowView::ChannelsBarRowView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_enabled = new ChannelsBarTableEnabledCellView(this);
    m_name = new ChannelsBarTableNameCellView(this);
    m_abbreviation = new ChannelsBarTableAbbreviationCellView(this);
    m_output = new ChannelsBarTableOutputCellView(this);
    m_enabled->setFixedWidth(EnabledWidth);
    m_abbreviation->setFixedWidth(AbbreviationWidth);
    m_output->setFixedWidth(OutputWidth);
    layout->addWidget(m_enabled);
    // The name takes the width the fixed cells leave: in a row of 400 that is 400 - 26 - 90 - 140
    // = 144.
    layout->addWidget(m_name, 1);
    layout->addWidget(m_abbreviation);
    layout->addWidget(m_output);
}

void ChannelsBarRowView::setChannel(const std::shared_ptr<Channel>& channel, const std::shared_ptr<Layer>& layer,
                                    const std::shared_ptr<Workspace>& workspace)
{
    m_enabled->setChannel(channel);
    m_name->setChannel(channel);
    m_abbreviation->setChannel(channel);
    // Layer and workspace first, so the menu is built once with all three.
    m_output->setChannel(nullptr);
    m_output->setSonavelLayer(layer);
    m_output->setWorkspace(workspace);
    m_output->setChannel(channel);
}

void ChannelsBarRowView::setBackgroundStyle(qint64 style)
{
    if (style == m_style)
        return;
    m_style = style;
    QWidget::update();
}

// Style 1 gets a paler highlight colour behind the cells; for any other style nothing is painted
// here.
void ChannelsBarRowView::paintEvent(QPaintEvent*)
{
    if (m_style != 1)
        return;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Highlight).lighter(150));
}

// ---- settings popover

QWidget* ChannelsBarPopoverContent::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(12, 12, 12, 12);
    m_setSelectionButton = new QCheckBox(QBLLocalizedString(QStringLiteral("ChannelsBarPopoverContent_setSelection")), view);
    layout->addWidget(m_setSelectionButton);
    connect(m_setSelectionButton, &QCheckBox::clicked, this, [this] { itemChanged(); });
    return view;
}

void ChannelsBarPopoverContent::update()
{
    // The button is null until loadView() has run, so the view is asked for before the button is
    // used.
    view();
    m_setSelectionButton->setChecked(UserDefaults::standard().boolForKey(QStringLiteral("ChannelsBar_setSelectionOnClick")));
}

void ChannelsBarPopoverContent::itemChanged()
{
    // The key must stay the same as the one read in update().
    UserDefaults::standard().setValue(QStringLiteral("ChannelsBar_setSelectionOnClick"), m_setSelectionButton->isChecked());
}

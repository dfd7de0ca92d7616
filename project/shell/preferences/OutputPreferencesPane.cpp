#include "project/shell/preferences/OutputPreferencesPane.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Stream.h"
#include "project/shell/preferences/PreferencesControls.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

QBL_REGISTER_CLASS(OutputPreferencesPane, ViewController);

namespace {

const QString kDeviceUID = QStringLiteral("outputDeviceUID");
const QString kAntiClickOnStart = QStringLiteral("playbackAntiClickOnStart");
const QString kAntiClickOnStop = QStringLiteral("playbackAntiClickOnStop");

OutputPreferencesPane::Launcher& launcher()
{
    // Linux has no bundle identifiers: the identifier names a program.
    static OutputPreferencesPane::Launcher launch = [](const QString& identifier) {
        return QProcess::startDetached(identifier, {});
    };
    return launch;
}

QString routerKey(const QBLAudioDevice* device)
{
    return Stream::outputDeviceRouterKey(device ? device->deviceID() : 0);
}

// A check box centred in its cell, as the grid's columns are only 23 wide.
class CentredCheckDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QRect checkRect(const QStyleOptionViewItem& option)
    {
        QStyleOptionButton button;
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        const QRect box = style->subElementRect(QStyle::SE_CheckBoxIndicator, &button, option.widget);
        return QStyle::alignedRect(option.direction, Qt::AlignCenter, box.size(), option.rect);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant state = index.data(Qt::CheckStateRole);
        if (!state.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);
        QStyleOptionButton box;
        box.rect = checkRect(option);
        box.state = QStyle::State_Enabled | (state.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (!index.data(Qt::CheckStateRole).isValid())
            return false;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint()))
                return false;
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select)
                return false;
        } else {
            // Presses and double clicks are taken so they do not edit.
            return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        }
        const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
};

}  // namespace

// Rows are playback channels, column 0 names them, column c ties to output
// channel c - 1.
class OutputRouterModel : public QAbstractTableModel {
public:
    explicit OutputRouterModel(OutputPreferencesPane& pane) : m_pane(pane) {}

    void setOutputs(int outputs)
    {
        beginResetModel();
        m_outputs = outputs;
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : OutputPreferencesPane::numberOfRows;
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1 + m_outputs; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (index.column() == 0)
            return role == Qt::DisplayRole ? QVariant(QBLLocalizedString(QStringLiteral("OutputPreferencesPane_row")).arg(index.row() + 1))
                                           : QVariant();
        if (role != Qt::CheckStateRole)
            return {};
        const auto& router = m_pane.router();
        const bool tied = router && router->isInputChannel(uint64_t(index.row()), uint64_t(index.column() - 1));
        return tied ? Qt::Checked : Qt::Unchecked;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || index.column() == 0 || role != Qt::CheckStateRole)
            return false;
        m_pane.routerTieDidChange(index.row(), index.column() - 1, value.toInt() == Qt::Checked);
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return index.column() == 0 ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal)
            return {};
        if (role == Qt::DisplayRole)
            return section == 0 ? QBLLocalizedString(QStringLiteral("OutputPreferencesPane_channel")) : QString::number(section);
        if (role == Qt::TextAlignmentRole && section > 0)
            return int(Qt::AlignCenter);
        return {};
    }

private:
    OutputPreferencesPane& m_pane;
    int m_outputs = 0;
};

OutputPreferencesPane::OutputPreferencesPane()
{
    // Made on the main thread, copied on the posting one, read only back here.
    const QPointer<OutputPreferencesPane> self(this);
    const auto changed = [self](const Notification&) {
        const auto refresh = [self] {
            if (self && self->isViewLoaded())
                self->devicesChanged();
        };
        // The device list changes on the device layer's thread.
        if (isMainThread())
            refresh();
        else
            dispatchToMainThread(refresh);
    };
    m_devicesObserver = ScopedObserver(QStringLiteral("QBLAudioDeviceDevicesChanged"), nullptr, changed);
    m_deviceObserver = ScopedObserver(QStringLiteral("QBLOSXHardwareAudioProcessorAudioDeviceDidChange"), nullptr, changed);
}

OutputPreferencesPane::~OutputPreferencesPane()
{
    m_devicesObserver.reset();
    m_deviceObserver.reset();
}

std::shared_ptr<QBLAudioDevice> OutputPreferencesPane::device()
{
    const QString uid = UserDefaults::standard().stringForKey(kDeviceUID);
    return uid.isEmpty() ? nullptr : QBLAudioDevice::deviceWithUID(uid);
}

int OutputPreferencesPane::numberOfOutputColumns(const QBLAudioDevice* device)
{
    if (!device)
        return 0;
    const uint64_t channels = device->numberOfOutputChannels();
    // The not-found marker of a failed query is no channel count.
    return channels == QBLAudioDevice::NotFound ? 0 : int(std::min<uint64_t>(channels, 4096));
}

QWidget* OutputPreferencesPane::loadView()
{
    QWidget* view = PreferencesControls::paneView(QStringLiteral("Preferences_output"));
    auto* column = new QVBoxLayout(view);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    auto* deviceRow = new QHBoxLayout;
    outputDevicesPopup = new QComboBox(view);
    outputDevicesPopup->setMinimumContentsLength(24);
    configureButton = new QPushButton(QBLLocalizedString(QStringLiteral("OutputPreferencesPane_configure")), view);
    deviceRow->addWidget(outputDevicesPopup);
    deviceRow->addWidget(configureButton);
    deviceRow->addStretch();
    form->addRow(QBLLocalizedString(QStringLiteral("OutputPreferencesPane_device")), deviceRow);
    column->addLayout(form);

    routerTable = new QTableView(view);
    m_model = new OutputRouterModel(*this);
    m_model->setParent(routerTable);
    routerTable->setModel(m_model);
    routerTable->setItemDelegate(new CentredCheckDelegate(routerTable));
    routerTable->verticalHeader()->hide();
    routerTable->setSelectionMode(QAbstractItemView::NoSelection);
    routerTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    routerTable->horizontalHeader()->setMinimumSectionSize(23);
    routerTable->verticalHeader()->setDefaultSectionSize(routerTable->fontMetrics().height() + 6);
    routerTable->setMinimumSize(520, 300);
    column->addWidget(routerTable, 1);

    antiClickOnStartButton = new QCheckBox(QBLLocalizedString(QStringLiteral("OutputPreferencesPane_antiClickOnStart")), view);
    antiClickOnStopButton = new QCheckBox(QBLLocalizedString(QStringLiteral("OutputPreferencesPane_antiClickOnStop")), view);
    column->addWidget(antiClickOnStartButton);
    column->addWidget(antiClickOnStopButton);

    connect(outputDevicesPopup, &QComboBox::activated, this, [this] { itemChanged(outputDevicesPopup); });
    connect(antiClickOnStartButton, &QCheckBox::clicked, this, [this] { itemChanged(antiClickOnStartButton); });
    connect(antiClickOnStopButton, &QCheckBox::clicked, this, [this] { itemChanged(antiClickOnStopButton); });
    connect(configureButton, &QPushButton::clicked, this, [this] { configure(); });

    updateDevicesPopup();
    updateRouter();
    updateRouterTable();
    // Nothing else sets the controls when the pane is shown.
    updateControls();
    return view;
}

void OutputPreferencesPane::devicesChanged()
{
    updateDevicesPopup();
    updateRouterTable();
    updateControls();
}

void OutputPreferencesPane::updateDevicesPopup()
{
    outputDevicesPopup->clear();
    for (const auto& output : QBLAudioDevice::outputDevices().value_or(QBLAudioDevice::DeviceList{}))
        outputDevicesPopup->addItem(output->title(), output->UID());
}

void OutputPreferencesPane::updateRouter()
{
    const auto current = device();
    const QString key = routerKey(current.get());
    UserDefaults& defaults = UserDefaults::standard();
    const QVariant stored = defaults.value(key);
    if (stored.typeId() == QMetaType::QVariantMap) {
        m_router = QBLAudioRouter::routerWithProperties(stored.toMap());
        return;
    }
    m_router = QBLAudioRouter::router();
    // An unreadable count is the not-found marker, so 48 ties, as at start.
    const uint64_t channels = current ? current->numberOfOutputChannels() : 0;
    for (uint64_t channel = 0; channel < std::min<uint64_t>(channels, numberOfRows); ++channel)
        m_router->tieInputChannel(channel, channel);
    defaults.setValue(key, m_router->properties());
}

void OutputPreferencesPane::updateRouterTable()
{
    const auto current = device();
    const int outputs = numberOfOutputColumns(current.get());
    m_model->setOutputs(outputs);
    QHeaderView* header = routerTable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    routerTable->setColumnWidth(0, std::max(100, routerTable->fontMetrics().horizontalAdvance(
                                                     QBLLocalizedString(QStringLiteral("OutputPreferencesPane_row")).arg(48)) + 16));
    for (int column = 1; column <= outputs; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        routerTable->setColumnWidth(column, 23);
    }
}

void OutputPreferencesPane::updateControls()
{
    UserDefaults& defaults = UserDefaults::standard();
    const QString uid = defaults.stringForKey(kDeviceUID);
    QBLExtension::selectItemWithData(*outputDevicesPopup, uid.isNull() ? QVariant() : QVariant(uid));
    const auto current = device();
    configureButton->setEnabled(current && !current->configurationApplicationIdentifier().isEmpty());
    antiClickOnStartButton->setChecked(defaults.boolForKey(kAntiClickOnStart));
    antiClickOnStopButton->setChecked(defaults.boolForKey(kAntiClickOnStop));
}

void OutputPreferencesPane::itemChanged(QObject* sender)
{
    UserDefaults& defaults = UserDefaults::standard();
    if (sender == outputDevicesPopup) {
        const QVariant uid = outputDevicesPopup->currentData();
        if (!uid.isValid())
            return;
        defaults.setValue(kDeviceUID, uid);
        updateRouter();
        updateRouterTable();
        updateControls();
    } else if (sender == antiClickOnStartButton) {
        defaults.setValue(kAntiClickOnStart, antiClickOnStartButton->isChecked());
    } else if (sender == antiClickOnStopButton) {
        defaults.setValue(kAntiClickOnStop, antiClickOnStopButton->isChecked());
    }
}

void OutputPreferencesPane::configure()
{
    const auto current = device();
    const QString identifier = current ? current->configurationApplicationIdentifier() : QString();
    // A failed launch is not reported.
    if (!identifier.isEmpty())
        launcher()(identifier);
}

void OutputPreferencesPane::routerTieDidChange(int inputChannel, int outputChannel, bool tied)
{
    if (!m_router || inputChannel < 0 || outputChannel < 0)
        return;
    if (tied)
        m_router->tieInputChannel(uint64_t(inputChannel), uint64_t(outputChannel));
    else
        m_router->untieInputChannel(uint64_t(inputChannel), uint64_t(outputChannel));
    UserDefaults::standard().setValue(routerKey(device().get()), m_router->properties());
}

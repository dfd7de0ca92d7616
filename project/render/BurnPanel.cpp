/*
 * Drives the sheet that collects the settings for burning a workspace to CD. DiscDevices reports
 * drives coming and going; the disc pane keeps one reserved, turns its media status into text,
 * button states and a speed list, and signals through canBurnChanged whether a burn can start. The
 * panel ties that signal to its next button, slides in the sample-rate pane when a layer needs
 * conversion, and on the last step merges both panes' instructions before ending the sheet. The
 * workspace must be set before the view loads, since loading measures its length and titles the
 * next button.
 */
#include "project/render/BurnPanel.h"

#include "platform/ui/Sheets.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeLine.h"
#include "project/document/DocumentScripting.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/FrameView.h"
#include "project/window/ViewAnimation.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

QBL_REGISTER_CLASS(BurnPanel, ViewController);
QBL_REGISTER_CLASS(BurnDiscPane, ViewController);
QBL_REGISTER_CLASS(BurnSampleRatePane, ViewController);

namespace {

QString text(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// The burn's write mode: session at once, the only one the drive writes.
const QString kStrategySAO = QStringLiteral("sao");
// Every burn starts with the first track's two-second pregap.
constexpr quint64 kPregapSectors = 150;

// Within the 360 high content view the buttons span y 14 to 44, the pane box 58 to 304 and the
// step title 318 to 340; a change to one has to leave the gaps to its neighbours.
constexpr double kButtonWidth = 110;
constexpr double kButtonHeight = 30;
constexpr double kButtonY = 14;
constexpr double kPaneX = 20;
constexpr double kPaneY = 58;
constexpr double kLabelHeight = 22;

}  // namespace

// ---- disc pane

BurnDiscPane::BurnDiscPane()
{
    // The connections are made before the view exists, so a drive may appear while the pop-ups are
    // still null; the update methods return early in that case.
    DiscDevices& devices = DiscDevices::shared();
    connect(&devices, &DiscDevices::deviceAppeared, this, &BurnDiscPane::deviceAppeared);
    connect(&devices, &DiscDevices::deviceDisappeared, this, &BurnDiscPane::deviceDisappeared);
}

// Gives back the reservation taken in setCurrentDevice, so the drive does not stay held once the
// pane is gone. The device is reset in the body because m_watch is declared later than m_current
// and would otherwise be destroyed before it.
BurnDiscPane::~BurnDiscPane()
{
    disconnect(&DiscDevices::shared(), nullptr, this, nullptr);
    if (m_current) {
        disconnect(m_statusConnection);
        m_current->release();
    }
    m_current.reset();
}

QWidget* BurnDiscPane::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(0, 0, 0, 0);
    // The step box gives the pane its frame; large fonts must not widen it
    // past the box, or a pane slid away would still show.
    form->setSizeConstraint(QLayout::SetNoConstraint);
    auto* deviceRow = new QHBoxLayout;
    m_devicePopup = new QComboBox(view);
    m_devicePopup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_devicePopup->setMinimumContentsLength(18);
    // States without a title of their own (no device, a drive busy) keep
    // this one, never a blank button.
    m_deviceControlButton = new QPushButton(text("BurnDiscPane_controlTitle_open"), view);
    m_deviceControlButton->setAutoDefault(false);
    deviceRow->addWidget(m_devicePopup, 1);
    deviceRow->addWidget(m_deviceControlButton);
    form->addRow(text("BurnDiscPane_device"), deviceRow);
    m_deviceText = new QLabel(view);
    m_deviceText->setWordWrap(true);
    m_deviceText->setTextFormat(Qt::PlainText);
    form->addRow(QString(), m_deviceText);
    m_speedPopup = new QComboBox(view);
    form->addRow(text("BurnDiscPane_speed"), m_speedPopup);
    m_strategyPopup = new QComboBox(view);
    m_strategyPopup->addItem(text("BurnDiscPane_strategy_sao"), kStrategySAO);
    form->addRow(text("BurnDiscPane_strategy"), m_strategyPopup);
    m_cdTextButton = new QCheckBox(text("BurnDiscPane_cdText"), view);
    form->addRow(QString(), m_cdTextButton);
    // activated comes only from the user's choice, so clearing and refilling the list in
    // updateDevicesPopup does not call deviceChanged.
    connect(m_devicePopup, &QComboBox::activated, this, [this] { deviceChanged(); });
    connect(m_deviceControlButton, &QPushButton::clicked, this, [this] { deviceControl(); });
    return view;
}

void BurnDiscPane::awakeFromNib()
{
    // The list is read now; drives already known announce nothing, so the
    // first writer becomes current here.
    m_watch = std::make_unique<DiscDevices::Watch>();
    if (!m_current)
        setCurrentDevice(firstWriter());
    updateDevicesPopup();
    updateCurrentDeviceStatus();
}

std::shared_ptr<DiscDevice> BurnDiscPane::firstWriter() const
{
    for (const auto& device : DiscDevices::shared().devices())
        if (device->writesCD())
            return device;
    return nullptr;
}

// Moves the reservation and the status connection together, so at most one drive is held and only
// its changes reach the pane. The old drive is released before the new one is reserved. Neither
// the pop-up nor the status text is refreshed here; the pane's own callers do what they need
// afterwards.
void BurnDiscPane::setCurrentDevice(const std::shared_ptr<DiscDevice>& device)
{
    if (device == m_current)
        return;
    if (m_current) {
        disconnect(m_statusConnection);
        m_current->release();
    }
    m_current = device;
    if (m_current) {
        m_current->reserve();
        m_statusConnection = connect(m_current.get(), &DiscDevice::statusChanged, this,
                                     [this] { updateCurrentDeviceStatus(); });
    }
}

void BurnDiscPane::updateDevicesPopup()
{
    if (!m_devicePopup)
        return;
    m_devicePopup->clear();
    const auto devices = DiscDevices::shared().devices();
    if (devices.isEmpty()) {
        m_devicePopup->addItem(text("BurnDiscPane_noDeviceAvailable"));
        if (auto* model = qobject_cast<QStandardItemModel*>(m_devicePopup->model()))
            model->item(0)->setEnabled(false);
        m_devicePopup->setEnabled(false);
        return;
    }
    m_devicePopup->setEnabled(true);
    for (const auto& device : devices)
        if (device->writesCD())
            m_devicePopup->addItem(device->displayName(), device->address());
    // The row is found by address, not by position, since drives that cannot write a CD are left
    // out and the rows differ from the device list.
    if (m_current)
        m_devicePopup->setCurrentIndex(m_devicePopup->findData(m_current->address()));
}

// CD audio runs at 75 sectors a second: 60 s gives 4500 sectors plus 150 of pregap, 4650, and
// 1.001 s gives 75.075, rounded up to 76, so 226. The negated comparison also turns a NaN into 0,
// which leaves just the pregap.
quint64 BurnDiscPane::sectorsNeeded(double seconds)
{
    // No time is 0 sectors; an endless one needs more than any disc has.
    if (!(seconds > 0))
        seconds = 0;
    // A part of a sector still takes a sector; a hair over a whole number
    // of them is rounding.
    const quint64 sectors = QBLTimeLine::saturated<quint64>(std::ceil(seconds * 75 - 1e-6));
    // Capping the count at the maximum less 150 before adding keeps the sum from wrapping round to
    // a small number, which would make an endless workspace seem to fit.
    return std::min(sectors, std::numeric_limits<quint64>::max() - kPregapSectors) + kPregapSectors;
}

QString BurnDiscPane::speedTitle(int speed)
{
    return QString::asprintf("%.0fx", std::round(double(speed) / DiscDevice::SpeedCD1x));
}

// Turns the current drive's status into the text, the enabled controls and canBurn. Ready needs a
// blank CD-R or CD-RW whose free sectors cover the workspace; in the other cases speed and write
// mode stay disabled. The speed list is rebuilt each time, so a chosen speed goes back to the
// first item, the maximum, whenever the status is refreshed.
void BurnDiscPane::updateCurrentDeviceStatus()
{
    if (!m_speedPopup)
        return;
    m_speedPopup->clear();
    m_speedPopup->addItem(text("BurnDiscPane_maximumPossible"), 0);
    bool ready = false;
    bool controlEnabled = false;
    QString status;
    if (!m_current) {
        status = text("BurnDiscPane_info_noDevicesAvailable");
    } else {
        const DiscMediaStatus media = m_current->status();
        switch (media.media) {
        case DiscMediaStatus::Media::None:
            status = text("BurnDiscPane_info_waitingForDisc");
            m_deviceControlButton->setText(text(media.trayOpen ? "BurnDiscPane_controlTitle_close"
                                                               : "BurnDiscPane_controlTitle_open"));
            controlEnabled = m_current->canOpenTray();
            break;
        case DiscMediaStatus::Media::InTransition:
            status = text("BurnDiscPane_info_waitingForDrive");
            break;
        case DiscMediaStatus::Media::Present: {
            m_deviceControlButton->setText(text("BurnDiscPane_controlTitle_eject"));
            controlEnabled = true;
            const bool blankCD = media.blank && (media.kind == DiscMediaStatus::Kind::CDR
                                                 || media.kind == DiscMediaStatus::Kind::CDRW);
            // The workspace is reached through the panel, so setPanel has to come before the view
            // loads; without a workspace the length is unknown and a blank disc counts as having
            // no room.
            const auto workspace = m_panel ? m_panel->workspace() : nullptr;
            if (!blankCD) {
                status = text("BurnDiscPane_info_cannotBurnToDisc");
            } else if (!workspace || sectorsNeeded(workspace->length()) > media.freeSectors) {
                status = text("BurnDiscPane_info_noRoomOnDisc");
            } else {
                status = text("BurnDiscPane_info_ready");
                ready = true;
                for (int speed : media.speeds)
                    m_speedPopup->addItem(speedTitle(speed), speed);
            }
            break;
        }
        }
    }
    m_deviceText->setText(status);
    m_deviceControlButton->setEnabled(controlEnabled);
    m_speedPopup->setEnabled(ready);
    m_strategyPopup->setEnabled(ready);
    const bool cdText = m_current && m_current->cdText();
    if (!cdText)
        m_cdTextButton->setChecked(false);
    m_cdTextButton->setEnabled(cdText);
    setCanBurn(ready);
}

// Emits only on a change. A pane that starts out not ready therefore sends nothing, which is why
// the panel disables its next button itself before the pane loads.
void BurnDiscPane::setCanBurn(bool canBurn)
{
    if (canBurn == m_canBurn)
        return;
    m_canBurn = canBurn;
    emit canBurnChanged(canBurn);
}

void BurnDiscPane::deviceAppeared(const std::shared_ptr<DiscDevice>& device)
{
    // A drive that cannot write a CD would be missing from the pop-up and
    // could still read "ready": it never becomes current.
    if (device && device->writesCD())
        setCurrentDevice(device);
    updateDevicesPopup();
    updateCurrentDeviceStatus();
}

void BurnDiscPane::deviceDisappeared(const std::shared_ptr<DiscDevice>&)
{
    setCurrentDevice(firstWriter());
    updateDevicesPopup();
    updateCurrentDeviceStatus();
}

void BurnDiscPane::deviceChanged()
{
    if (const auto device = DiscDevices::shared().device(m_devicePopup->currentData().toString()))
        setCurrentDevice(device);
    updateCurrentDeviceStatus();
}

// Asks the drive again rather than going by the button's title, since the disc may have changed
// after the title was set. While the drive is in transition it gets no command.
void BurnDiscPane::deviceControl()
{
    if (!m_current)
        return;
    const DiscMediaStatus media = m_current->status();
    if (media.media == DiscMediaStatus::Media::None) {
        if (media.trayOpen)
            m_current->closeTray();
        else
            m_current->openTray();
    } else if (media.media == DiscMediaStatus::Media::Present) {
        m_current->eject();
    }
    updateCurrentDeviceStatus();
}

// Does not load the view: a pane without one leaves out the entries of its missing controls, and
// without a drive there is no "device" entry. A speed of 0 is the data of the maximum item.
QVariantMap BurnDiscPane::instructions() const
{
    QVariantMap instructions;
    if (m_current)
        instructions.insert(QStringLiteral("device"), m_current->address());
    if (m_speedPopup)
        instructions.insert(QStringLiteral("speed"), m_speedPopup->currentData().toInt());
    if (m_strategyPopup)
        instructions.insert(QStringLiteral("strategy"), m_strategyPopup->currentData().toString());
    if (m_cdTextButton)
        instructions.insert(QStringLiteral("includeCDTEXT"), m_cdTextButton->isChecked() ? 1 : 0);
    return instructions;
}

// ---- sample-rate pane

QWidget* BurnSampleRatePane::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    auto* note = new QLabel(text("BurnSampleRatePane_note"), view);
    note->setWordWrap(true);
    column->addWidget(note);
    auto* form = new QFormLayout;
    column->addLayout(form);
    column->addStretch(1);
    m_converterPopup = new QComboBox(view);
    // The converter names come from the scripting dictionary, so the sheet offers the terms that
    // scripts use. Without a dictionary the pop-up stays empty and instructions gives an empty
    // converter name.
    if (const auto dictionary = DocumentScripting::dictionary())
        if (const ScriptEnumerationDef* converters = dictionary->enumeration(QStringLiteral("using converter")))
            for (const auto& [term, code] : converters->enumerators)
                m_converterPopup->addItem(term, term);
    m_converterPopup->setCurrentIndex(std::max(0, m_converterPopup->findData(QStringLiteral("Tellvane SRC"))));
    form->addRow(text("RenderSampleRatePane_converter"), m_converterPopup);
    m_qualitySlider = new QBLSlider(Qt::Horizontal, view);
    m_qualitySlider->setMinValue(0);
    m_qualitySlider->setMaxValue(1);
    m_qualitySlider->setDoubleValue(1);
    m_qualitySlider->setMinimumWidth(180);
    form->addRow(text("RenderSampleRatePane_quality"), m_qualitySlider);
    return view;
}

QVariantMap BurnSampleRatePane::instructions()
{
    view();
    return {{QStringLiteral("converter"), m_converterPopup->currentText()},
            {QStringLiteral("srcQuality"), float(m_qualitySlider->doubleValue())}};
}

// ---- panel

BurnPanel::BurnPanel() = default;

// A slide must not go on moving views during destruction, so it is stopped first. The disc pane's
// connection is cut because its slot uses m_nextButton, and Qt would end it only in QObject's
// destructor, after the panel's members are gone.
BurnPanel::~BurnPanel()
{
    if (m_animation)
        m_animation->stopAnimation();
    if (m_discPane)
        disconnect(m_discPane.get(), nullptr, this, nullptr);
}

void BurnPanel::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    m_workspace = workspace;
}

QDialog* BurnPanel::sheet()
{
    return static_cast<QDialog*>(view());
}

void BurnPanel::releaseDevice()
{
    if (m_discPane)
        m_discPane->setCurrentDevice(nullptr);
}

// One layer off 44100 Hz is enough; null layers are skipped, and without a workspace no conversion
// is asked for. The layers are looked at anew on each call, so next() goes by their rates at that
// moment.
bool BurnPanel::needsSRC() const
{
    if (!m_workspace)
        return false;
    for (const auto& layer : m_workspace->layers())
        if (layer && layer->sampleRate() != 44100)
            return true;
    return false;
}

QWidget* BurnPanel::loadView()
{
    auto* dialog = new QDialog;
    dialog->setWindowTitle(text("BurnPanel_title"));
    dialog->setFixedSize(int(Width), int(Height));
    m_contentView = new FrameView(dialog);
    m_contentView->setGeometry(0, 0, int(Width), int(Height));
    m_contentView->setBoundsSize(QSizeF(Width, Height));

    // Works out to x 20, y 58, 520 wide and 246 high. The pane box gets bounds of the same size,
    // so a pane sits at x 0 when shown and at 520 or -520 when slid out.
    const QRectF box(kPaneX, kPaneY, Width - 2 * kPaneX, Height - kPaneY - 2 * kLabelHeight - 12);
    m_paneBox = new FrameView;
    m_contentView->setFrame(m_paneBox, box);
    m_paneBox->setBoundsSize(box.size());

    auto label = [this](const char* key, double x) {
        auto* l = new QLabel(text(key));
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
        m_contentView->setFrame(l, QRectF(x, Height - 12 - kLabelHeight - 8, Width - 2 * kPaneX, kLabelHeight));
        return l;
    };
    m_discPaneLabel = label("BurnPanel_discStep", kPaneX);
    // Waits beyond the right edge.
    m_sampleRateLabel = label("BurnPanel_sampleRateStep", Width);

    auto button = [this](const QString& title, double x) {
        auto* b = new QPushButton(title);
        b->setAutoDefault(false);
        m_contentView->setFrame(b, QRectF(x, kButtonY, kButtonWidth, kButtonHeight));
        return b;
    };
    m_cancelButton = button(text("BurnPanel_cancel"), Width - 3 * (kButtonWidth + 8) - 12);
    m_previousButton = button(text("BurnPanel_previous"), Width - 2 * (kButtonWidth + 8) - 12);
    m_nextButton = button(QString(), Width - (kButtonWidth + 8) - 12);
    m_nextButton->setDefault(true);
    return dialog;
}

void BurnPanel::awakeFromNib()
{
    connect(m_cancelButton, &QPushButton::clicked, this, &BurnPanel::cancel);
    connect(m_previousButton, &QPushButton::clicked, this, &BurnPanel::previous);
    connect(m_nextButton, &QPushButton::clicked, this, &BurnPanel::next);
    const QSizeF size = m_paneBox->boundsSize();

    m_discPane = std::dynamic_pointer_cast<BurnDiscPane>(ViewController::create(QStringLiteral("BurnDiscPane")));
    m_sampleRatePane = std::dynamic_pointer_cast<BurnSampleRatePane>(ViewController::create(QStringLiteral("BurnSampleRatePane")));
    m_discPane->setPanel(this);
    // Before its view loads: loading it settles canBurn.
    m_nextButton->setEnabled(false);
    connect(m_discPane.get(), &BurnDiscPane::canBurnChanged, this, [this](bool canBurn) { m_nextButton->setEnabled(canBurn); });
    m_paneBox->setFrame(m_discPane->view(), QRectF(QPointF(0, 0), size));
    m_sampleRatePane->setPanel(this);
    m_paneBox->setFrame(m_sampleRatePane->view(), QRectF(QPointF(size.width(), 0), size));
    m_nextButton->setText(text(needsSRC() ? "BurnPanel_next" : "BurnPanel_burn"));
    m_previousButton->setEnabled(false);
    m_frontPane = m_discPane.get();
    m_frontLabel = m_discPaneLabel;
}

// Moves both panes and both titles in one animation. The target positions come from widths, not
// from where a stopped slide left the views, so turning back halfway still ends in the right
// place. Going back, the leaving title stops just past the content view's right edge.
void BurnPanel::slide(ViewController* coming, QLabel* comingLabel, bool forward)
{
    if (m_animation)
        m_animation->stopAnimation();
    QWidget* front = m_frontPane->view();
    QRectF frontEnd = m_paneBox->frame(front);
    frontEnd.moveLeft(forward ? -frontEnd.width() : frontEnd.width());
    QRectF comingEnd = m_paneBox->frame(coming->view());
    comingEnd.moveLeft(0);
    QRectF frontLabelEnd = m_contentView->frame(m_frontLabel);
    const QRectF superview = FrameView::frameOf(m_contentView);
    frontLabelEnd.moveLeft(forward ? -frontLabelEnd.width() : superview.x() + superview.width());
    QRectF comingLabelEnd = m_contentView->frame(comingLabel);
    comingLabelEnd.moveLeft(m_contentView->frame(m_paneBox).x());

    auto animation = std::make_unique<ViewAnimation>();
    animation->setDuration(SlideDuration);
    animation->addEntry(ViewAnimation::frameEntry(coming->view(), comingEnd));
    animation->addEntry(ViewAnimation::frameEntry(front, frontEnd));
    animation->addEntry(ViewAnimation::frameEntry(m_frontLabel, frontLabelEnd));
    animation->addEntry(ViewAnimation::frameEntry(comingLabel, comingLabelEnd));
    m_animation = std::move(animation);
    m_animation->startAnimation();
    // The front is switched now, not when the animation ends, so a quick second click on next or
    // previous already acts on the coming step.
    m_frontPane = coming;
    m_frontLabel = comingLabel;
    m_previousButton->setEnabled(m_frontPane != m_discPane.get());
}

void BurnPanel::next()
{
    view();
    if (m_frontPane == m_discPane.get() && needsSRC()) {
        slide(m_sampleRatePane.get(), m_sampleRateLabel, true);
        m_nextButton->setText(text("BurnPanel_burn"));
        return;
    }
    // The disc may have gone since the button was last enabled.
    if (!m_discPane->canBurn())
        return;
    QBLExtension::commitEditing(sheet());
    // The two panes use different keys, so the merge order does not matter. The map has to be
    // complete before endSheet, because the opener takes the instructions once the sheet ends with
    // 1.
    for (const QVariantMap& share : {m_discPane->instructions(), m_sampleRatePane->instructions()})
        for (auto it = share.begin(); it != share.end(); ++it)
            m_instructions.insert(it.key(), it.value());
    endSheet(sheet(), 1);
}

// Does nothing on the disc step. The title goes back to next without asking needsSRC, since the
// sample-rate step is reached only when a conversion was needed.
void BurnPanel::previous()
{
    view();
    if (m_frontPane != m_sampleRatePane.get())
        return;
    slide(m_discPane.get(), m_discPaneLabel, false);
    m_nextButton->setText(text("BurnPanel_next"));
}

void BurnPanel::cancel()
{
    endSheet(sheet(), 0);
}

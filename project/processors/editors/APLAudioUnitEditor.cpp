#include "project/processors/editors/APLAudioUnitEditor.h"

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Sheets.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "project/processors/APLAudioUnitUserPresetGroup.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

QBL_REGISTER_CLASS(APLAudioUnitEditor, QBLAudioProcessorEditor);

namespace {

constexpr int kBarHeight = 40;
constexpr int kSliderSteps = 1000;

QString text(const char* key)
{
    return QBLLocalizedString(QStringLiteral("APLAudioUnitEditor_presets_") + QLatin1String(key));
}

// A menu of a preset folder: files by name without extension, subfolders as
// submenus; "None" when there is nothing.
void fillMenu(QMenu* menu, const APLAudioUnitUserPresetGroup& group, APLAudioUnitEditor* editor)
{
    for (const auto& item : group.contents()) {
        if (item.group) {
            fillMenu(menu->addMenu(item.group->name()), *item.group, editor);
        } else {
            const QUrl url = item.preset;
            QAction* action = menu->addAction(QFileInfo(url.toLocalFile()).completeBaseName());
            action->setData(url);
            QObject::connect(action, &QAction::triggered, editor, [editor, url] { editor->loadPresetFromURL(url); });
        }
    }
    if (menu->isEmpty())
        menu->addAction(text("none"))->setEnabled(false);
}

}  // namespace

APLAudioUnitEditor::APLAudioUnitEditor() = default;
APLAudioUnitEditor::~APLAudioUnitEditor() = default;

APLAudioUnitAudioProcessor* APLAudioUnitEditor::host() const
{
    return dynamic_cast<APLAudioUnitAudioProcessor*>(processor().get());
}

bool APLAudioUnitEditor::initForProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    auto* unitHost = dynamic_cast<APLAudioUnitAudioProcessor*>(processor.get());
    return unitHost && unitHost->audioUnit() && QBLAudioProcessorEditor::initForProcessor(processor);
}

void APLAudioUnitEditor::setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (processor == this->processor())
        return;
    m_listener.reset();
    QBLAudioProcessorEditor::setProcessor(processor);
    APLAudioUnitAudioProcessor* unitHost = host();
    if (!unitHost)
        return;
    m_systemPresets.reset();
    const QList<QUrl> system = APLAudioUnitPresets::systemFolders(unitHost->manufacturer(), unitHost->name());
    m_systemPresets = APLAudioUnitUserPresetGroup::groupWithBaseURL(system.isEmpty() ? QUrl() : system.front());
    m_systemPresets->setName(text("systemPresets"));
    m_userPresets =
        APLAudioUnitUserPresetGroup::groupWithBaseURL(APLAudioUnitPresets::userFolder(unitHost->manufacturer(),
                                                                                      unitHost->name()));
    m_userPresets->setName(text("userPresets"));
    m_listener = std::make_unique<AudioUnitParameterListener>(
        [this](AudioUnitInstance*, AudioUnitParameterID) { refreshSliders(); });
    for (const QString& key : unitHost->parameterKeys())
        m_listener->addParameter(unitHost->audioUnit(),
                                 unitHost->descriptionOfParameterWithKey(key).value("parameterID").toUInt());
}

QWidget* APLAudioUnitEditor::loadView()
{
    auto* view = new QWidget;
    m_barView = new QWidget(view);
    auto* bar = new QHBoxLayout(m_barView);
    bar->setContentsMargins(8, 4, 8, 4);
    m_enabledButton = new QCheckBox(QBLLocalizedString(QStringLiteral("APLAudioUnitEditor_enabled")), m_barView);
    connect(m_enabledButton, &QCheckBox::clicked, this, [this] { toggleEnabled(); });
    m_presetsPopup = new QToolButton(m_barView);
    m_presetsPopup->setText(text("presets"));
    m_presetsPopup->setPopupMode(QToolButton::InstantPopup);
    m_presetsMenu = new QMenu(m_presetsPopup);
    m_presetsPopup->setMenu(m_presetsMenu);
    bar->addWidget(m_enabledButton);
    bar->addStretch();
    bar->addWidget(m_presetsPopup);

    buildContent();
    m_contentView->setParent(view);
    const QSize content = m_contentView->sizeHint();
    if (popover()) {
        // A popover has no room for the bar: 40 points above and below.
        m_barView->hide();
        view->setFixedSize(content.width(), content.height() + 2 * kBarHeight);
        m_contentView->setGeometry(0, kBarHeight, content.width(), content.height());
    } else {
        view->setFixedSize(content.width(), content.height() + kBarHeight);
        m_barView->setGeometry(0, 0, content.width(), kBarHeight);
        m_contentView->setGeometry(0, kBarHeight, content.width(), content.height());
        if (panel() && host())
            panel()->setTitle(host()->name());
    }
    updateEnabled();
    updatePresetsMenu();
    return view;
}

void APLAudioUnitEditor::buildContent()
{
    m_contentView = new QWidget;
    auto* form = new QFormLayout(m_contentView);
    m_sliders.clear();
    APLAudioUnitAudioProcessor* unitHost = host();
    if (!unitHost)
        return;
    for (const QString& key : unitHost->parameterKeys()) {
        const QVariantMap d = unitHost->descriptionOfParameterWithKey(key);
        const auto id = AudioUnitParameterID(d.value("parameterID").toUInt());
        const float minimum = d.value("minimum").toFloat();
        const float maximum = d.value("maximum").toFloat();
        auto* slider = new QSlider(Qt::Horizontal, m_contentView);
        slider->setRange(0, kSliderSteps);
        slider->setMinimumWidth(240);
        slider->setEnabled(d.value("isSettable").toBool());
        connect(slider, &QSlider::valueChanged, this, [this, id, minimum, maximum](int position) {
            if (m_updatingSliders || !host())
                return;
            host()->setValue(minimum + (maximum - minimum) * float(position) / kSliderSteps, id, 0, 0);
        });
        const QString units = d.value("units").toString();
        form->addRow(units.isEmpty() ? key : QStringLiteral("%1 (%2)").arg(key, units), slider);
        m_sliders[id] = slider;
    }
    refreshSliders();
}

void APLAudioUnitEditor::refreshSliders()
{
    APLAudioUnitAudioProcessor* unitHost = host();
    if (!unitHost)
        return;
    m_updatingSliders = true;
    for (const QString& key : unitHost->parameterKeys()) {
        const QVariantMap d = unitHost->descriptionOfParameterWithKey(key);
        const auto id = AudioUnitParameterID(d.value("parameterID").toUInt());
        const auto it = m_sliders.find(id);
        if (it == m_sliders.end())
            continue;
        const float minimum = d.value("minimum").toFloat();
        const float maximum = d.value("maximum").toFloat();
        const float value = unitHost->valueForParameter(id, 0, 0);
        const float span = maximum - minimum;
        it->second->setValue(span > 0 ? int(std::lround((value - minimum) / span * kSliderSteps)) : 0);
    }
    m_updatingSliders = false;
}

QSlider* APLAudioUnitEditor::sliderForParameter(AudioUnitParameterID id) const
{
    const auto it = m_sliders.find(id);
    return it == m_sliders.end() ? nullptr : it->second;
}

void APLAudioUnitEditor::updateEnabled()
{
    if (m_enabledButton && host())
        m_enabledButton->setChecked(host()->isEnabled());
}

void APLAudioUnitEditor::toggleEnabled()
{
    if (APLAudioUnitAudioProcessor* unitHost = host())
        unitHost->setEnabled(!unitHost->isEnabled());
    updateEnabled();
}

void APLAudioUnitEditor::updatePresetsMenu()
{
    if (!m_presetsMenu)
        return;
    m_presetsMenu->clear();
    m_presetsMenu->addSection(text("presets"));
    connect(m_presetsMenu->addAction(text("load")), &QAction::triggered, this, [this] { loadPreset(); });
    connect(m_presetsMenu->addAction(text("save")), &QAction::triggered, this, [this] { savePreset(); });
    connect(m_presetsMenu->addAction(text("manage")), &QAction::triggered, this, [this] { manageUserPresets(); });
    m_presetsMenu->addSeparator();

    QMenu* factory = m_presetsMenu->addMenu(text("factory"));
    APLAudioUnitAudioProcessor* unitHost = host();
    if (unitHost && unitHost->audioUnit()) {
        AUPresetList presets;
        uint32_t size = sizeof presets;
        if (unitHost->audioUnit()->getProperty(kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0,
                                               &presets, &size)
            == noErr) {
            for (const AUPreset& preset : presets) {
                QAction* action = factory->addAction(preset.presetName);
                const int number = preset.presetNumber;
                const QString name = preset.presetName;
                connect(action, &QAction::triggered, this, [this, number, name] {
                    if (APLAudioUnitAudioProcessor* h = host())
                        APLAudioUnitPresets::loadFactoryPreset(*h, number, name);
                    refreshSliders();
                });
            }
        }
    }
    if (factory->isEmpty())
        factory->addAction(text("none"))->setEnabled(false);
    for (const auto& [group, key] : {std::pair{m_systemPresets, "system"}, std::pair{m_userPresets, "user"}}) {
        QMenu* sub = m_presetsMenu->addMenu(text(key));
        if (group) {
            group->refresh();
            fillMenu(sub, *group, this);
        } else {
            sub->addAction(text("none"))->setEnabled(false);
        }
    }
}

bool APLAudioUnitEditor::loadPresetFromURL(const QUrl& url)
{
    APLAudioUnitAudioProcessor* unitHost = host();
    if (!unitHost)
        return false;
    if (!APLAudioUnitPresets::loadPreset(*unitHost, url)) {
        Alert alert;
        alert.messageText = text("loadingErrorTitle");
        alert.informativeText = text("loadingErrorMessage");
        AlertPresenter::shared().present(alert, view() ? view()->window() : nullptr, [](int) {});
        return false;
    }
    refreshSliders();
    return true;
}

void APLAudioUnitEditor::updateParameters()
{
    if (APLAudioUnitAudioProcessor* unitHost = host())
        AUParameterListenerNotify(nullptr, unitHost->audioUnit(), kAUParameterListener_AnyParameter);
}

QWidget* APLAudioUnitEditor::sheetWindow() const
{
    return panel() ? panel()->window() : nullptr;
}

// A sheet on the editor's panel; from a popover (or with no container) an
// application-modal form, which leaves the popover open beneath it.
void APLAudioUnitEditor::showPanel(QDialog* dialog, std::function<void(int)> completion)
{
    if (QWidget* window = sheetWindow())
        beginSheet(window, dialog, std::move(completion));
    else
        beginModalForm(dialog, std::move(completion));
}

void APLAudioUnitEditor::presentError(const QBLErrorRef& error, QWidget* over)
{
    Alert alert;
    alert.style = Alert::Style::Critical;
    alert.messageText = error ? error->localizedDescription() : QString();
    alert.informativeText = error ? error->localizedFailureReason() : QString();
    AlertPresenter::shared().present(alert, over ? over : sheetWindow(), [](int) {});
}

void APLAudioUnitEditor::loadPreset()
{
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Open;
    request.allowedFileTypes = {QStringLiteral("aupreset")};
    QPointer<APLAudioUnitEditor> guard(this);
    FilePanel::shared().run(request, sheetWindow(), [guard](int response, const QList<QUrl>& urls) {
        if (guard && response == NSModalResponseOK && !urls.isEmpty())
            guard->loadPresetFromURL(urls.front());
    });
}

void APLAudioUnitEditor::savePreset()
{
    APLAudioUnitAudioProcessor* unitHost = host();
    if (!unitHost || !unitHost->audioUnit())
        return;
    if (!m_savePresetPanel) {
        auto* dialog = new QDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(text("save").remove(QChar(0x2026)));
        auto* layout = new QVBoxLayout(dialog);
        m_savePresetText = new QLineEdit(dialog);
        m_savePresetText->setMinimumWidth(240);
        layout->addWidget(m_savePresetText);
        auto* buttons = new QDialogButtonBox(dialog);
        QPushButton* save = buttons->addButton(text("saveButton"), QDialogButtonBox::AcceptRole);
        QPushButton* cancel = buttons->addButton(text("cancelButton"), QDialogButtonBox::RejectRole);
        save->setDefault(true);
        connect(save, &QPushButton::clicked, this, [this] { closeSavePresetPanel(1); });
        connect(cancel, &QPushButton::clicked, this, [this] { closeSavePresetPanel(0); });
        layout->addWidget(buttons);
        m_savePresetPanel = dialog;
    }
    AUPreset present;
    uint32_t size = sizeof present;
    if (unitHost->audioUnit()->getProperty(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &present,
                                           &size)
        == noErr)
        m_savePresetText->setText(present.presetName);
    m_savePresetText->selectAll();
    showPanel(m_savePresetPanel, {});
}

void APLAudioUnitEditor::closeSavePresetPanel(int tag)
{
    if (!m_savePresetPanel)
        return;
    APLAudioUnitAudioProcessor* unitHost = host();
    if (tag != 1 || !unitHost) {
        endSheet(m_savePresetPanel, tag);
        return;
    }
    const QString name = m_savePresetText->text();
    const QUrl folder = m_userPresets ? m_userPresets->url() : QUrl();
    QPointer<APLAudioUnitEditor> guard(this);
    // Saving replaces nothing until asked; a failure keeps the panel open.
    auto save = [guard, name, folder](bool replace) {
        if (!guard || !guard->host())
            return;
        QBLErrorRef error;
        const auto result = APLAudioUnitPresets::savePreset(*guard->host(), folder, name, replace, &error);
        if (result == APLAudioUnitPresets::SaveResult::Failed) {
            guard->presentError(error, guard->m_savePresetPanel);
            return;
        }
        if (result == APLAudioUnitPresets::SaveResult::Exists) {
            Alert alert;
            alert.messageText =
                cocoaFormat(text("replaceAlert_title"), APLAudioUnitPresets::safeComponent(name));
            alert.informativeText = text("replaceAlert_message");
            alert.buttons = {text("replaceAlert_replace"), text("replaceAlert_cancel")};
            AlertPresenter::shared().present(alert, guard->m_savePresetPanel,
                                             [guard, name, folder](int choice) {
                                                 if (!guard || choice != NSAlertFirstButtonReturn)
                                                     return;
                                                 QBLErrorRef error;
                                                 if (APLAudioUnitPresets::savePreset(*guard->host(), folder, name,
                                                                                     true, &error)
                                                     != APLAudioUnitPresets::SaveResult::Saved) {
                                                     guard->presentError(error, guard->m_savePresetPanel);
                                                     return;
                                                 }
                                                 guard->updatePresetsMenu();
                                                 endSheet(guard->m_savePresetPanel, 1);
                                             });
            return;
        }
        guard->updatePresetsMenu();
        endSheet(guard->m_savePresetPanel, 1);
    };
    save(false);
}

void APLAudioUnitEditor::manageUserPresets()
{
    if (!m_managePanel) {
        auto* dialog = new QDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(text("manage").remove(QChar(0x2026)));
        auto* layout = new QVBoxLayout(dialog);
        m_manageTable = new QTableWidget(0, 1, dialog);
        m_manageTable->horizontalHeader()->hide();
        m_manageTable->verticalHeader()->hide();
        m_manageTable->horizontalHeader()->setStretchLastSection(true);
        m_manageTable->setSelectionMode(QAbstractItemView::SingleSelection);
        m_manageTable->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_manageTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        m_manageTable->setMinimumSize(260, 200);
        m_manageTable->installEventFilter(this);
        connect(m_manageTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
            if (!m_reloadingTable)
                renameManagedPreset(item->row());
        });
        layout->addWidget(m_manageTable);
        auto* buttons = new QDialogButtonBox(dialog);
        QPushButton* close = buttons->addButton(text("closeButton"), QDialogButtonBox::AcceptRole);
        connect(close, &QPushButton::clicked, this, [this] { closeManagePanel(0); });
        layout->addWidget(buttons);
        m_managePanel = dialog;
    }
    reloadManageTable();
    showPanel(m_managePanel, {});
}

void APLAudioUnitEditor::closeManagePanel(int tag)
{
    endSheet(m_managePanel, tag);
}

void APLAudioUnitEditor::reloadManageTable()
{
    m_managedPresets.clear();
    if (m_userPresets) {
        m_userPresets->refresh();
        // The folder's own presets: subfolders are listed in the menu only.
        for (const auto& item : m_userPresets->contents()) {
            if (!item.group)
                m_managedPresets << item.preset;
        }
    }
    if (!m_manageTable)
        return;
    m_reloadingTable = true;
    m_manageTable->clearSelection();
    m_manageTable->setRowCount(int(m_managedPresets.size()));
    for (int row = 0; row < int(m_managedPresets.size()); ++row)
        m_manageTable->setItem(row, 0,
                               new QTableWidgetItem(QFileInfo(m_managedPresets[row].toLocalFile()).completeBaseName()));
    m_reloadingTable = false;
}

void APLAudioUnitEditor::renameManagedPreset(int row)
{
    if (row < 0 || row >= int(m_managedPresets.size()) || !m_manageTable)
        return;
    const QUrl file = m_managedPresets[row];
    const QString newName = m_manageTable->item(row, 0)->text();
    if (newName == QFileInfo(file.toLocalFile()).completeBaseName())
        return;
    QBLErrorRef error;
    // One component in the same folder: a typed "../x" cannot leave it.
    if (!APLAudioUnitPresets::renamePreset(file, newName, &error))
        presentError(error, m_managePanel);
    updatePresetsMenu();
    reloadManageTable();
}

void APLAudioUnitEditor::deleteSelectedPreset()
{
    if (!m_manageTable)
        return;
    const int row = m_manageTable->currentRow();
    if (row < 0 || row >= int(m_managedPresets.size()) || m_manageTable->selectedItems().isEmpty())
        return;
    QBLErrorRef error;
    if (!APLAudioUnitPresets::deletePreset(m_managedPresets[row], &error))
        presentError(error, m_managePanel);
    updatePresetsMenu();
    reloadManageTable();
}

bool APLAudioUnitEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Only Delete and Backspace delete (a name being edited has the keys to
    // itself: its field, not the table, has the focus).
    // The type first: the table also sends events while it is destroyed,
    // when it is no longer a QTableWidget to compare with.
    if (event->type() == QEvent::KeyPress && watched == m_manageTable) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            deleteSelectedPreset();
            return true;
        }
    }
    return QBLAudioProcessorEditor::eventFilter(watched, event);
}

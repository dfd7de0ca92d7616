#include "project/processors/editors/APLAudioUnitEditor.h"

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Panel.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "project/processors/APLAudioUnitUserPresetGroup.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QToolButton>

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
    // Loading from any file, saving and managing go through panels the host
    // opens; their entries are here in the menu's order.
    m_presetsMenu->addAction(text("load"))->setEnabled(false);
    m_presetsMenu->addAction(text("save"))->setEnabled(false);
    m_presetsMenu->addAction(text("manage"))->setEnabled(false);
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

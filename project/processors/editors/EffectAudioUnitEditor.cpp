/*
 * Adds a check box and three buttons to the hosted unit editor's bar and passes their clicks on to
 * the edited effect. The tap state runs both ways: a click goes through tapChanged() to the
 * effect, and the effect's observation calls updateTap() to set the box. The effect is held weakly
 * by the base editor, so each action fetches it anew and does nothing when it is gone.
 */
#include "project/processors/editors/EffectAudioUnitEditor.h"

#include "project/core/QBLLocalizedString.h"
#include "project/processors/EditedEffect.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QPushButton>

QBL_REGISTER_CLASS(EffectAudioUnitEditor, QBLAudioProcessorEditor);

namespace {

QString text(const char* key)
{
    return QBLLocalizedString(QStringLiteral("EffectAudioUnitEditor_") + QLatin1String(key));
}

}  // namespace

EffectAudioUnitEditor::EffectAudioUnitEditor() = default;
EffectAudioUnitEditor::~EffectAudioUnitEditor() = default;

void EffectAudioUnitEditor::setEffect(const std::shared_ptr<EditedEffect>& effect)
{
    if (effect == this->effect())
        return;
    // The old token goes before the base switches effects, so a tap change of the former effect
    // can't call updateTap() during the switch.
    m_tapObservation.reset();
    APLAudioUnitEditor::setEffect(effect);
    if (effect) {
        // The token goes with the next effect or with the editor, so the
        // callback never outlives it.
        m_tapObservation = effect->observeTapped([this] { updateTap(); });
    }
    // Runs for a null effect too, which unchecks the box.
    updateTap();
}

void EffectAudioUnitEditor::updateTap()
{
    // An effect may be set before loadView() has made the box; loadView() ends with its own
    // updateTap() to catch up.
    if (!m_tapButton)
        return;
    const std::shared_ptr<EditedEffect> effect = this->effect();
    // setChecked() does not emit clicked, the signal tapChanged() hangs on, so showing the state
    // never writes it back to the effect.
    m_tapButton->setChecked(effect && effect->isTapped());
}

void EffectAudioUnitEditor::tapChanged()
{
    if (const std::shared_ptr<EditedEffect> effect = this->effect(); effect && m_tapButton)
        effect->setTapped(m_tapButton->isChecked());
}

void EffectAudioUnitEditor::flatten()
{
    if (const std::shared_ptr<EditedEffect> effect = this->effect())
        effect->flattenEffect();
}

void EffectAudioUnitEditor::analyze()
{
    if (const std::shared_ptr<EditedEffect> effect = this->effect())
        effect->analyzeEffect({});
}

void EffectAudioUnitEditor::analyzeSelection()
{
    const std::shared_ptr<EditedEffect> effect = this->effect();
    if (!effect)
        return;
    // The range is a start and a length, while the analysis takes a start and an end: (100, 50) is
    // passed as start 100, end 150.
    const auto selection = effect->workspaceSelectionRange();
    if (!selection)
        return;
    effect->analyzeEffect({{QStringLiteral("start"), selection->first},
                           {QStringLiteral("end"), selection->first + selection->second}});
}

void EffectAudioUnitEditor::windowWillClose(Panel& panel)
{
    // The base handles the close while the effect is still set; clearing the effect afterwards
    // also drops the tap token.
    APLAudioUnitEditor::windowWillClose(panel);
    setEffect(nullptr);
}

QWidget* EffectAudioUnitEditor::loadView()
{
    QWidget* view = APLAudioUnitEditor::loadView();
    auto* bar = qobject_cast<QBoxLayout*>(barView()->layout());
    m_tapButton = new QCheckBox(text("tap"), barView());
    connect(m_tapButton, &QCheckBox::clicked, this, [this] { tapChanged(); });
    m_flattenButton = new QPushButton(text("flatten"), barView());
    connect(m_flattenButton, &QPushButton::clicked, this, [this] { flatten(); });
    m_analyzeButton = new QPushButton(text("analyze"), barView());
    connect(m_analyzeButton, &QPushButton::clicked, this, [this] { analyze(); });
    m_analyzeSelectionButton = new QPushButton(text("analyzeSelection"), barView());
    connect(m_analyzeSelectionButton, &QPushButton::clicked, this, [this] { analyzeSelection(); });
    // After the enable switch, before the presets pop-up.
    int at = 1;
    // The widgets take positions 1 to 4 in list order, so the tap box comes first.
    for (QWidget* widget : {static_cast<QWidget*>(m_tapButton), static_cast<QWidget*>(m_flattenButton),
                            static_cast<QWidget*>(m_analyzeButton), static_cast<QWidget*>(m_analyzeSelectionButton)})
        bar->insertWidget(at++, widget);
    layoutView();
    updateTap();
    return view;
}

/*
 * Builds the form of general settings and stores each change the moment the user makes it.
 * loadView works in three passes: it creates the controls, sets them from the user defaults, and
 * connects them to itemChanged. itemChanged recognises the control by its pointer and writes the
 * key that loadView read for it, so a new setting needs a line in each pass and a branch there.
 * Most values are stored as the control holds them; the anti-click fade length is converted
 * between milliseconds and seconds on both ways.
 */
#include "project/shell/preferences/GeneralPreferencesPane.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/WidgetExtension.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/core/QBLLocalizedString.h"
#include "project/shell/preferences/PreferencesControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

QBL_REGISTER_CLASS(GeneralPreferencesPane, ViewController);

namespace {

// Turns a key literal into its localized title; the keys are plain ASCII, which Latin-1 decoding
// leaves unchanged.
QString text(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

}  // namespace

QWidget* GeneralPreferencesPane::loadView()
{
    using namespace PreferencesControls;
    UserDefaults& defaults = UserDefaults::standard();
    QWidget* view = paneView(QStringLiteral("Preferences_general"));
    auto* form = new QFormLayout(view);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* popover = new QRadioButton(text("GeneralPreferencesPane_editorInPopover"), view);
    auto* window = new QRadioButton(text("GeneralPreferencesPane_editorInWindow"), view);
    // The ids double as the stored flag: 1 is the popover, 0 the window. They are independent of
    // the order on screen, where the popover comes first. The group belongs to the view and is
    // destroyed with it.
    openEffectsAsMatrix = new QButtonGroup(view);
    openEffectsAsMatrix->addButton(window, 0);
    openEffectsAsMatrix->addButton(popover, 1);
    auto* radios = new QVBoxLayout;
    radios->addWidget(popover);
    radios->addWidget(window);
    form->addRow(text("GeneralPreferencesPane_openEffects"), radios);

    // The data is text even for the numbers, because "unlimited" and "disabled" share the setting
    // with them. Choosing 50 stores the string "50", and the stored value is selected again with
    // selectString.
    levelsOfUndoPopup = popup({{QStringLiteral("10"), QStringLiteral("10")},
                               {QStringLiteral("50"), QStringLiteral("50")},
                               {QStringLiteral("100"), QStringLiteral("100")},
                               {QStringLiteral("500"), QStringLiteral("500")},
                               {text("GeneralPreferencesPane_undoUnlimited"), QStringLiteral("unlimited")},
                               {text("GeneralPreferencesPane_undoDisabled"), QStringLiteral("disabled")}},
                              view);
    form->addRow(text("GeneralPreferencesPane_levelsOfUndo"), levelsOfUndoPopup);
    preRollLengthPopup = popup(seconds({0, 1, 2, 3, 5, 10}), view);
    form->addRow(text("GeneralPreferencesPane_preRoll"), preRollLengthPopup);
    postRollLengthPopup = popup(seconds({0, 1, 2, 3, 5, 10}), view);
    form->addRow(text("GeneralPreferencesPane_postRoll"), postRollLengthPopup);

    analogSimulationButton = new QCheckBox(text("GeneralPreferencesPane_analogSimulation"), view);
    form->addRow(text("GeneralPreferencesPane_analysis"), analogSimulationButton);
    addNewAssetToNewLayerButton = new QCheckBox(text("GeneralPreferencesPane_addNewAssetToNewLayer"), view);
    form->addRow(text("GeneralPreferencesPane_import"), addNewAssetToNewLayerButton);
    contentAreaScrollbarEnabledButton = new QCheckBox(text("GeneralPreferencesPane_scrollbar"), view);
    form->addRow(text("GeneralPreferencesPane_window"), contentAreaScrollbarEnabledButton);

    antiClickEnabledButton = new QCheckBox(text("GeneralPreferencesPane_antiClick"), view);
    form->addRow(text("GeneralPreferencesPane_edits"), antiClickEnabledButton);
    // Has the same list of fade types as the document pane's popup, but its own key.
    antiClickFadeTypePopup = popup(fadeTypes(), view);
    form->addRow(text("GeneralPreferencesPane_fadeType"), antiClickFadeTypePopup);
    // The item's data is the whole number of milliseconds as a qint64; the selection further down
    // looks for a value of the same type.
    Items lengths;
    for (qint64 ms : {1, 2, 5, 10, 20, 50, 100})
        lengths.append({QStringLiteral("%1 ms").arg(ms), ms});
    antiClickFadeLengthPopup = popup(lengths, view);
    form->addRow(text("GeneralPreferencesPane_fadeLength"), antiClickFadeLengthPopup);

    // The stored values, as the program reads them.
    if (QAbstractButton* cell = openEffectsAsMatrix->button(defaults.boolForKey(QStringLiteral("openEffectsEditorInPopover")) ? 1 : 0))
        cell->setChecked(true);
    // The kind of selection follows the kind of data in the items: strings for the undo levels and
    // the fade type, integers for the pre-roll and post-roll lengths.
    selectString(*levelsOfUndoPopup, QStringLiteral("levelsOfUndo"));
    selectInteger(*preRollLengthPopup, QStringLiteral("preRollLength"));
    selectInteger(*postRollLengthPopup, QStringLiteral("postRollLength"));
    analogSimulationButton->setChecked(defaults.boolForKey(QStringLiteral("analyzeWithAnalogSimulation")));
    addNewAssetToNewLayerButton->setChecked(defaults.boolForKey(QStringLiteral("addNewAssetToNewLayer")));
    contentAreaScrollbarEnabledButton->setChecked(defaults.boolForKey(QStringLiteral("contentAreaScrollbarVisible")));
    antiClickEnabledButton->setChecked(defaults.boolForKey(QLatin1String(QBLAudioArrangement::EditAntiClickKey)));
    selectString(*antiClickFadeTypePopup, QLatin1String(QBLAudioArrangement::EditAntiClickFadeTypeKey));
    // Seconds as stored, milliseconds in the items: 0.001 s selects 1 ms.
    const QVariant length = defaults.value(QLatin1String(QBLAudioArrangement::EditAntiClickFadeLengthKey));
    const double ms = defaults.doubleForKey(QLatin1String(QBLAudioArrangement::EditAntiClickFadeLengthKey)) * 1000;
    // The product with 1000 may miss a whole number by a rounding error, so a difference below
    // 1e-6 counts as whole: 0.02 s gives 20 ms and looks for that item. A stored 0.0015 s gives
    // 1.5 ms, which is 0.5 away from the nearest whole number, so an invalid value is passed and
    // not a rounded length the user never chose.
    QBLExtension::selectItemWithData(*antiClickFadeLengthPopup,
                                     length.isValid() && std::abs(ms - std::round(ms)) < 1e-6 ? QVariant(qint64(std::llround(ms))) : QVariant());

    // These signals report the user's actions only; setChecked and a selection made in code do not
    // send them. Opening the pane therefore writes nothing to the defaults.
    connect(openEffectsAsMatrix, &QButtonGroup::idClicked, this, [this] { itemChanged(openEffectsAsMatrix); });
    for (QComboBox* box : {levelsOfUndoPopup, preRollLengthPopup, postRollLengthPopup, antiClickFadeTypePopup, antiClickFadeLengthPopup})
        connect(box, &QComboBox::activated, this, [this, box] { itemChanged(box); });
    for (QCheckBox* box : {analogSimulationButton, addNewAssetToNewLayerButton, contentAreaScrollbarEnabledButton, antiClickEnabledButton})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    return view;
}

// Stores the value of the one control that changed and leaves the other settings untouched; a
// sender that matches no branch is ignored.
void GeneralPreferencesPane::itemChanged(QObject* sender)
{
    UserDefaults& defaults = UserDefaults::standard();
    if (sender == openEffectsAsMatrix) {
        // The checked id is compared with 1, the popover's id, so the setting is stored as a bool,
        // as loadView reads it.
        defaults.setValue(QStringLiteral("openEffectsEditorInPopover"), openEffectsAsMatrix->checkedId() == 1);
    } else if (sender == levelsOfUndoPopup) {
        // Stores the item's string, such as "100" or "disabled", and not its localized title.
        defaults.setValue(QStringLiteral("levelsOfUndo"), levelsOfUndoPopup->currentData());
    } else if (sender == preRollLengthPopup) {
        defaults.setValue(QStringLiteral("preRollLength"), preRollLengthPopup->currentData());
    } else if (sender == postRollLengthPopup) {
        defaults.setValue(QStringLiteral("postRollLength"), postRollLengthPopup->currentData());
    } else if (sender == analogSimulationButton) {
        defaults.setValue(QStringLiteral("analyzeWithAnalogSimulation"), analogSimulationButton->isChecked());
    } else if (sender == addNewAssetToNewLayerButton) {
        defaults.setValue(QStringLiteral("addNewAssetToNewLayer"), addNewAssetToNewLayerButton->isChecked());
    } else if (sender == contentAreaScrollbarEnabledButton) {
        defaults.setValue(QStringLiteral("contentAreaScrollbarVisible"), contentAreaScrollbarEnabledButton->isChecked());
    } else if (sender == antiClickEnabledButton) {
        defaults.setValue(QLatin1String(QBLAudioArrangement::EditAntiClickKey), antiClickEnabledButton->isChecked());
    } else if (sender == antiClickFadeTypePopup) {
        defaults.setValue(QLatin1String(QBLAudioArrangement::EditAntiClickFadeTypeKey), antiClickFadeTypePopup->currentData());
    } else if (sender == antiClickFadeLengthPopup) {
        // Back to seconds, the reverse of the conversion in loadView: 20 ms is stored as 0.02.
        // With no item selected the data is invalid; without the test it would convert to 0 and
        // replace the stored length.
        const QVariant ms = antiClickFadeLengthPopup->currentData();
        if (ms.isValid())
            defaults.setValue(QLatin1String(QBLAudioArrangement::EditAntiClickFadeLengthKey), ms.toDouble() / 1000);
    }
}

/*
 * Asks for an action's values in a sheet and turns them into the text arguments its script needs.
 * A subclass's loadView() builds the controls and wraps them with sheetView(), awakeFromNib()
 * fills them from the stored settings, and arguments() reads them back. Sheets with a decibel
 * level share the slider and text field of LevelActionViewController, where m_level is the value
 * that counts and both controls only show it. They store decibels but hand the script a linear
 * factor. OK goes through close(1), which commits open edits, checks the arguments and stores the
 * settings before the dialog ends; Cancel stores nothing.
 */
#include "project/shell/actions/ActionSheets.h"

#include "platform/foundation/ObservationSet.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/ui/Sheets.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

QBL_REGISTER_CLASS(ChangeGainActionViewController, ActionViewController);
QBL_REGISTER_CLASS(NormalizeActionViewController, ActionViewController);
QBL_REGISTER_CLASS(TrimActionViewController, ActionViewController);
QBL_REGISTER_CLASS(InsertSilenceActionViewController, ActionViewController);
QBL_REGISTER_CLASS(AddLabelsAtBeatsActionViewController, ActionViewController);
QBL_REGISTER_CLASS(AddMarkerAtFirstAndLastThresholdActionViewController, ActionViewController);

namespace {

// Prefixes the key, so the three sheets with a zero crossing box share the one text
// "ActionSheet_zeroCross".
QString text(const char* key)
{
    return QBLLocalizedString(QStringLiteral("ActionSheet_") + QLatin1String(key));
}

// Writes a switch as the script's word for it. An unticked box still yields text, so canProcess()
// does not take it for a missing value.
QString flag(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// The one label type each point of a beat becomes.
const QStringList& pointLabelTypes()
{
    // Each string serves three ends: the popup item's data, the end of its localized title's key,
    // and the argument put into the script. The order here is the order of the popup.
    static const QStringList types{QStringLiteral("marker"), QStringLiteral("slice"), QStringLiteral("index"),
                                   QStringLiteral("cue"), QStringLiteral("chapter"), QStringLiteral("sync")};
    return types;
}

std::shared_ptr<Document> currentDocument()
{
    // value(0) gives null for an empty list and the cast keeps it null, so with no document open
    // the result is null; a front document of another class gives null as well.
    return std::dynamic_pointer_cast<Document>(DocumentController::shared().orderedDocuments().value(0));
}

QCheckBox* checkBox(const char* key, QWidget* parent)
{
    auto* box = new QCheckBox(text(key), parent);
    return box;
}

}  // namespace

// ---- helpers

namespace ActionSheets {

void registerDefaults()
{
    static std::once_flag once;
    // Every settings sheet calls this from its constructor, but only the first call registers. The
    // values are of mixed kinds, such as the number -60 for a level and the text "3.0" for a
    // length, which is why they are read through floatValue() and boolValue(). Change gain and
    // normalize have no entry here; a missing value reads as 0 dB, and as peak rather than RMS.
    std::call_once(once, [] {
        UserDefaults::standard().registerDefaults({
            {QStringLiteral("TrimActionViewController_settings"),
             QVariantMap{{QStringLiteral("before"), true}, {QStringLiteral("level"), -60}}},
            {QStringLiteral("InsertSilenceActionViewController_settings"),
             QVariantMap{{QStringLiteral("length"), QStringLiteral("3.0")}}},
            {QStringLiteral("AddLabelsAtBeatsActionViewController_settings"),
             QVariantMap{{QStringLiteral("sensitivity"), QStringLiteral("0.5")},
                         {QStringLiteral("zeroCross"), QStringLiteral("false")},
                         {QStringLiteral("type"), QStringLiteral("marker")}}},
            {QStringLiteral("AddMarkerAtFirstAndLastThresholdActionViewController_settings"),
             QVariantMap{{QStringLiteral("level"), -60}}},
            {QStringLiteral("SpeedPitchActionViewController_settings"),
             QVariantMap{{QStringLiteral("method"), QStringLiteral("length")},
                         {QStringLiteral("factor"), 1.0},
                         {QStringLiteral("cents"), 0.0},
                         {QStringLiteral("octaves"), 0},
                         {QStringLiteral("interval"), 0},
                         {QStringLiteral("direction"), 1},
                         {QStringLiteral("processor"), QStringLiteral("Apple Speed & Pitch Processor 1")},
                         {QStringLiteral("quality"), 4}}},
        });
    });
}

// A value that appleScriptNumber() cannot write becomes empty text, which canProcess() reads as a
// missing argument and so keeps OK disabled.
QString number(double value)
{
    return appleScriptNumber(value).value_or(QString());
}

// Turns decibels into an amplitude factor, rounded to float: 0 dB gives 1, 20 dB gives 10 and -60
// dB gives about 0.001.
double linearFactor(float dB)
{
    return double(float(std::pow(10.0, double(dB) / 20.0)));
}

double parseNumber(const QString& text)
{
    bool ok = false;
    // Reads with the C locale, so the decimal sign is a point whatever the user's region, matching
    // the way LevelActionViewController writes its field. Surrounding spaces are dropped; empty or
    // unreadable text counts as 0.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? value : 0.0;
}

// Only numbers and numeric text count; a string is read as its number.
float floatValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return value.toFloat();
    case QMetaType::QString:
        return float(parseNumber(value.toString()));
    default:
        return 0;
    }
}

// Settings can hold a switch as a bool, a number or text. Of texts, "yes" and "true" in either
// case and numbers other than 0 are true; "no", "on" and empty text are false because they do not
// parse as a number.
bool boolValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString) {
        const QString s = value.toString();
        return s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
               || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || parseNumber(s) != 0;
    }
    return floatValue(value) != 0;
}

}  // namespace ActionSheets

using namespace ActionSheets;

// ---- SettingsActionViewController

SettingsActionViewController::SettingsActionViewController()
    : m_observations(std::make_unique<ObservationSet>()), m_binding(std::make_unique<TimeFieldBinding>(*m_observations))
{
    // Has to happen before awakeFromNib() reads settings(), which relies on the registered values
    // when the user has stored none.
    registerDefaults();
}

SettingsActionViewController::~SettingsActionViewController()
{
    // The binding was built on a reference to the observation set, so it has to go first.
    m_binding.reset();
    m_observations.reset();
}

ObservationSet& SettingsActionViewController::observations()
{
    return *m_observations;
}

TimeFieldBinding& SettingsActionViewController::timeFieldBinding()
{
    return *m_binding;
}

QVariantMap SettingsActionViewController::settings() const
{
    return UserDefaults::standard().dictionaryForKey(settingsKey());
}

bool SettingsActionViewController::canProcess() const
{
    // Empty text stands for a value that could not be written as a number or was not given; "0"
    // and "false" are real values. A sheet without arguments can always proceed.
    const QVariantMap values = arguments();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (it->toString().isEmpty())
            return false;
    return true;
}

void SettingsActionViewController::updateOKButton()
{
    // Controls can be updated before sheetView() has made the button.
    if (m_okButton)
        m_okButton->setEnabled(canProcess());
}

// Ends the sheet with tag 1 for OK or 0 for Cancel.
void SettingsActionViewController::close(int tag)
{
    QWidget* sheet = view();
    // A value typed and not yet committed reaches its control first.
    QBLExtension::commitEditing(sheet);
    // Checked again although the button follows canProcess(), because the commit above may just
    // have changed a value. A refusal leaves the sheet open with nothing stored.
    if (tag == 1 && !canProcess())
        return;
    if (tag == 1)
        UserDefaults::standard().setValue(settingsKey(), storedSettings());
    // The view is only the content; the sheet to end is the dialog whose window holds it.
    if (auto* dialog = qobject_cast<QDialog*>(sheet->window()))
        endSheet(dialog, tag);
}

// Puts the content above the Cancel and OK buttons. Since m_okButton is made here, a loadView()
// that does not return through this method leaves updateOKButton() without effect.
QWidget* SettingsActionViewController::sheetView(QWidget* content)
{
    auto* sheet = new QWidget;
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 16, 20, 16);
    column->addWidget(content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(text("cancel"), sheet);
    m_okButton = new QPushButton(text("ok"), sheet);
    // Lets Return in the sheet press OK.
    m_okButton->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_okButton);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { close(0); });
    QObject::connect(m_okButton, &QPushButton::clicked, this, [this] { close(1); });
    return sheet;
}

// ---- LevelActionViewController

void LevelActionViewController::setLevel(float level)
{
    m_level = level;
    update();
}

// Brings both controls and the OK button in line with m_level; it never changes m_level itself.
void LevelActionViewController::update()
{
    if (m_slider) {
        // Without the blocker a value beyond the slider's range would be cut back. A typed gain of
        // 30 dB asks for position 300, the slider stops at 240, and its signal would set m_level
        // to 24.
        const QSignalBlocker blocker(m_slider);
        // The slider counts tenths of a decibel, so -6.5 dB is position -65. Infinite or undefined
        // levels cannot be rounded to an integer and are shown at 0.
        m_slider->setValue(std::isfinite(m_level) ? int(std::lround(m_level * 10)) : 0);
    }
    if (m_text)
        m_text->setText(QLocale::c().toString(double(m_level), 'f', 1));
    updateOKButton();
}

// Takes the limits in whole decibels and must run before awakeFromNib() if the controls are to
// show the stored level. The limits bind only the slider: the text field accepts levels outside
// them, and m_level keeps those.
QWidget* LevelActionViewController::makeLevelRow(const QString& title, int minimum, int maximum)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new QLabel(title, row));
    m_slider = new QSlider(Qt::Horizontal, row);
    // Tenths of a decibel, so -24 to 24 becomes -240 to 240.
    m_slider->setRange(minimum * 10, maximum * 10);
    m_slider->setMinimumWidth(180);
    line->addWidget(m_slider, 1);
    m_text = new QLineEdit(row);
    m_text->setFixedWidth(60);
    m_text->setAlignment(Qt::AlignRight);
    line->addWidget(m_text);
    line->addWidget(new QLabel(QStringLiteral("dB"), row));
    QObject::connect(m_slider, &QSlider::valueChanged, this, [this] { levelSliderChanged(); });
    // Read while typing, so OK follows the text; shown again once it ends.
    QObject::connect(m_text, &QLineEdit::textEdited, this, [this] { levelTextChanged(false); });
    QObject::connect(m_text, &QLineEdit::editingFinished, this, [this] { levelTextChanged(true); });
    return row;
}

void LevelActionViewController::levelSliderChanged()
{
    // Back from tenths: position -65 is -6.5 dB. setLevel() then writes the text field as well.
    setLevel(float(m_slider->value()) / 10);
}

// Takes the level from the text, as 0 while it is not yet a number. With reformat the field is
// rewritten with one decimal; while typing it must not be, or the "-" that begins "-12" would at
// once turn into "0.0".
void LevelActionViewController::levelTextChanged(bool reformat)
{
    m_level = float(parseNumber(m_text->text()));
    if (reformat) {
        update();
        return;
    }
    // Text such as 1e300 is a valid double but too large for a float, so the level can be infinite
    // here and the slider then stays where it is.
    if (m_slider && std::isfinite(m_level)) {
        const QSignalBlocker blocker(m_slider);
        // Clamped so that a huge level still fits an int; the slider then cuts the position to its
        // own range.
        m_slider->setValue(int(std::lround(std::clamp(m_level * 10, -1e6f, 1e6f))));
    }
    updateOKButton();
}

// ---- change gain

QWidget* ChangeGainActionViewController::loadView()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(text("ChangeGain_title"), content));
    column->addWidget(makeLevelRow(text("gain"), -24, 24));
    return sheetView(content);
}

void ChangeGainActionViewController::awakeFromNib()
{
    // Set directly rather than through setLevel(), as the update() below refreshes the controls
    // once.
    m_level = floatValue(settings().value(QStringLiteral("gain")));
    update();
}

QVariantMap ChangeGainActionViewController::arguments() const
{
    // The script gets a factor, not decibels: 20 dB is passed as 10.
    return {{QStringLiteral("scalar"), number(linearFactor(m_level))}};
}

QVariantMap ChangeGainActionViewController::storedSettings() const
{
    // Kept in decibels, so the sheet opens again with the level itself and not one worked back
    // from the rounded factor.
    return {{QStringLiteral("gain"), double(m_level)}};
}

// ---- normalize

QWidget* NormalizeActionViewController::loadView()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(text("Normalize_title"), content));
    column->addWidget(makeLevelRow(text("level"), -60, 0));
    auto* peak = new QRadioButton(text("Normalize_peak"), content);
    auto* rms = new QRadioButton(text("Normalize_rms"), content);
    // The ids carry the choice: 0 is peak and 1 is RMS. They are what storedSettings() keeps and
    // what awakeFromNib() selects by.
    m_matrix = new QButtonGroup(content);
    m_matrix->addButton(peak, 0);
    m_matrix->addButton(rms, 1);
    auto* line = new QHBoxLayout;
    line->addWidget(peak);
    line->addWidget(rms);
    line->addStretch(1);
    column->addLayout(line);
    return sheetView(content);
}

void NormalizeActionViewController::awakeFromNib()
{
    const QVariantMap values = settings();
    m_level = floatValue(values.value(QStringLiteral("level")));
    m_matrix->button(boolValue(values.value(QStringLiteral("rms"))) ? 1 : 0)->setChecked(true);
    update();
}

QVariantMap NormalizeActionViewController::arguments() const
{
    // Without a group, or with no button checked (id -1), the answer is peak.
    return {{QStringLiteral("level"), number(linearFactor(m_level))},
            {QStringLiteral("rms"), flag(m_matrix && m_matrix->checkedId() > 0)}};
}

QVariantMap NormalizeActionViewController::storedSettings() const
{
    // checkedId() is -1 when nothing is checked, which boolValue() would read back as true; raised
    // to 0 it stays peak.
    return {{QStringLiteral("level"), double(m_level)}, {QStringLiteral("rms"), std::max(0, m_matrix->checkedId())}};
}

// ---- trim

QWidget* TrimActionViewController::loadView()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(text("Trim_title"), content));
    column->addWidget(makeLevelRow(text("threshold"), -96, 0));
    m_before = checkBox("Trim_before", content);
    m_after = checkBox("Trim_after", content);
    m_zeroCross = checkBox("zeroCross", content);
    m_inPlace = checkBox("Trim_inPlace", content);
    for (QCheckBox* box : {m_before, m_after, m_zeroCross, m_inPlace})
        column->addWidget(box);
    return sheetView(content);
}

void TrimActionViewController::awakeFromNib()
{
    // With only the registered settings this gives -60 dB with "before" ticked and the other boxes
    // clear, as missing values read as false.
    const QVariantMap values = settings();
    m_level = floatValue(values.value(QStringLiteral("level")));
    m_before->setChecked(boolValue(values.value(QStringLiteral("before"))));
    m_after->setChecked(boolValue(values.value(QStringLiteral("after"))));
    m_zeroCross->setChecked(boolValue(values.value(QStringLiteral("zeroCross"))));
    m_inPlace->setChecked(boolValue(values.value(QStringLiteral("inPlace"))));
    update();
}

QVariantMap TrimActionViewController::arguments() const
{
    // Tests the pointer, so arguments asked for before the view is loaded give "false" instead of
    // a crash.
    const auto on = [](const QCheckBox* box) { return box && box->checkState() == Qt::Checked; };
    return {{QStringLiteral("level"), number(linearFactor(m_level))},
            {QStringLiteral("before"), flag(on(m_before))},
            {QStringLiteral("after"), flag(on(m_after))},
            {QStringLiteral("zeroCross"), flag(on(m_zeroCross))},
            {QStringLiteral("inPlace"), flag(on(m_inPlace))}};
}

QVariantMap TrimActionViewController::storedSettings() const
{
    // No pointer test here: close() loads the view before it asks for the stored settings. The 1
    // or 0 is read back by boolValue().
    const auto on = [](const QCheckBox* box) { return box->checkState() == Qt::Checked ? 1 : 0; };
    return {{QStringLiteral("level"), double(m_level)},
            {QStringLiteral("before"), on(m_before)},
            {QStringLiteral("after"), on(m_after)},
            {QStringLiteral("zeroCross"), on(m_zeroCross)},
            {QStringLiteral("inPlace"), on(m_inPlace)}};
}

// ---- insert silence

QWidget* InsertSilenceActionViewController::loadView()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(text("InsertSilence_title"), content));
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(text("length"), content));
    m_length = new TimeField(content);
    m_length->setMinimumWidth(120);
    line->addWidget(m_length, 1);
    column->addLayout(line);
    m_asSmartEdit = checkBox("InsertSilence_asSmartEdit", content);
    column->addWidget(m_asSmartEdit);
    // The length counts once it is committed, so OK is checked again then.
    QObject::connect(m_length, &TimeField::valueCommitted, this, [this] { updateOKButton(); });
    return sheetView(content);
}

void InsertSilenceActionViewController::awakeFromNib()
{
    TimeFieldBinding& binding = timeFieldBinding();
    binding.addField(m_length);
    // The field is tied to the front document, its current workspace and that workspace's current
    // layer. Where a link is missing the rest stay null and the sample rate is 0, so the sheet
    // also opens with no document.
    const auto document = currentDocument();
    const auto workspace = document ? document->currentWorkspace() : nullptr;
    const auto layer = workspace ? workspace->currentLayer() : nullptr;
    binding.setDocument(document);
    binding.setWorkspace(workspace);
    binding.setSampleRate(layer ? layer->sampleRate() : 0);
    const QVariantMap values = settings();
    // Reads a length stored as text, such as the registered "3.0". A number or a missing value is
    // read again below through floatValue(), which gives 0 for a missing one.
    m_length->setDoubleValue(double(parseNumber(values.value(QStringLiteral("length")).toString())));
    if (values.value(QStringLiteral("length")).typeId() != QMetaType::QString)
        m_length->setDoubleValue(double(floatValue(values.value(QStringLiteral("length")))));
    // Stricter than boolValue(): the text "true" or a bool counts, while a stored number 1 does
    // not.
    m_asSmartEdit->setChecked(values.value(QStringLiteral("makeEdit")).toString() == QLatin1String("true"));
    updateOKButton();
}

QVariantMap InsertSilenceActionViewController::arguments() const
{
    // Without a field the length is 0, which still counts as a given value.
    return {{QStringLiteral("length"), number(m_length ? m_length->doubleValue() : 0)},
            {QStringLiteral("makeEdit"), flag(m_asSmartEdit && m_asSmartEdit->checkState() == Qt::Checked)}};
}

// ---- add labels at beats

QWidget* AddLabelsAtBeatsActionViewController::loadView()
{
    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(new QLabel(text("AddLabelsAtBeats_title"), content));
    m_sensitivity = new QSlider(Qt::Horizontal, content);
    m_sensitivity->setRange(0, SliderSteps);
    m_sensitivity->setMinimumWidth(180);
    form->addRow(text("sensitivity"), m_sensitivity);
    m_type = new QComboBox(content);
    // The title is localized but the raw type is kept as item data, so the script's argument does
    // not depend on the language.
    for (const QString& type : pointLabelTypes())
        m_type->addItem(QBLLocalizedString(QStringLiteral("LabelPopoverContent_typeMenu_") + type), type);
    form->addRow(text("type"), m_type);
    m_zeroCross = checkBox("zeroCross", content);
    form->addRow(m_zeroCross);
    return sheetView(content);
}

void AddLabelsAtBeatsActionViewController::awakeFromNib()
{
    const QVariantMap values = settings();
    // A stored sensitivity runs from 0 to 1 and is clamped to that before scaling, so 0.5 lands in
    // the middle of the slider and 3 at its end.
    m_sensitivity->setValue(int(std::lround(
        std::clamp(double(floatValue(values.value(QStringLiteral("sensitivity")))), 0.0, 1.0) * SliderSteps)));
    m_zeroCross->setChecked(values.value(QStringLiteral("zeroCross")).toString() == QLatin1String("true"));
    const QVariant type = values.value(QStringLiteral("type"));
    // An unknown type is not found and gives -1, as does one that is not text. The popup then
    // shows no choice and arguments() falls back to "marker".
    m_type->setCurrentIndex(type.typeId() == QMetaType::QString ? m_type->findData(type.toString()) : -1);
    updateOKButton();
}

QVariantMap AddLabelsAtBeatsActionViewController::arguments() const
{
    // Without a chosen type the registered default stands in, so that no
    // placeholder is left in the script.
    QString type = m_type ? m_type->currentData().toString() : QString();
    if (type.isEmpty())
        type = QStringLiteral("marker");
    // The reverse of the scaling in awakeFromNib(). The position is made a float first, since
    // dividing whole numbers would leave only 0 or 1. Before the view is loaded the registered 0.5
    // is used.
    const double sensitivity = m_sensitivity ? double(float(m_sensitivity->value()) / SliderSteps) : 0.5;
    return {{QStringLiteral("sensitivity"), number(sensitivity)},
            {QStringLiteral("zeroCross"), flag(m_zeroCross && m_zeroCross->checkState() == Qt::Checked)},
            {QStringLiteral("type"), type}};
}

// ---- add marker at first and last threshold

QWidget* AddMarkerAtFirstAndLastThresholdActionViewController::loadView()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(text("AddMarkerAtThreshold_title"), content));
    column->addWidget(makeLevelRow(text("threshold"), -96, 0));
    m_zeroCross = checkBox("zeroCross", content);
    column->addWidget(m_zeroCross);
    return sheetView(content);
}

void AddMarkerAtFirstAndLastThresholdActionViewController::awakeFromNib()
{
    const QVariantMap values = settings();
    // With only the registered settings the threshold starts at -60 dB, which arguments() passes
    // on as a factor of about 0.001.
    m_level = floatValue(values.value(QStringLiteral("level")));
    m_zeroCross->setChecked(boolValue(values.value(QStringLiteral("zeroCross"))));
    update();
}

QVariantMap AddMarkerAtFirstAndLastThresholdActionViewController::arguments() const
{
    return {{QStringLiteral("level"), number(linearFactor(m_level))},
            {QStringLiteral("zeroCross"), flag(m_zeroCross && m_zeroCross->checkState() == Qt::Checked)}};
}

QVariantMap AddMarkerAtFirstAndLastThresholdActionViewController::storedSettings() const
{
    // The level stays in decibels and the box becomes 1 or 0, the forms that floatValue() and
    // boolValue() read back.
    return {{QStringLiteral("level"), double(m_level)},
            {QStringLiteral("zeroCross"), m_zeroCross->checkState() == Qt::Checked ? 1 : 0}};
}

/*
 * A sheet that turns one of five methods (length, factor, tempo, cents, interval) into a speed
 * factor and a pitch factor for the script. loadView() builds one page per method, and
 * awakeFromNib() then fills them from the stored settings and the first of the ordered documents.
 * Slider and text field of a page edit one shared number, m_factor or m_cents. factors() computes
 * the pair from the chosen method; arguments() writes it as text and canProcess() checks its
 * range. updateProcessor() keeps the page and the two check boxes in step with method and
 * processor.
 */
#include "project/shell/actions/SpeedPitchActionViewController.h"

#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

QBL_REGISTER_CLASS(SpeedPitchActionViewController, ActionViewController);

namespace {

// With this processor chosen, updateProcessor() clears and disables both check boxes, so factors()
// gives speed and pitch the same value.
const QString kSpeedOnly = QStringLiteral("Apple Speed Processor");
// m_factor is the base-2 logarithm of the speed: slider value 100 is 1.0, which is 200 %.
constexpr int kFactorSteps = 100;  // slider steps per octave of speed

QString text(const char* key)
{
    return QBLLocalizedString(QStringLiteral("SpeedPitchActionViewController_") + QLatin1String(key));
}

// The order is also that of the pages in m_tabView, because updateProcessor() uses the popup's
// index as the page's. The strings are stored in the settings and compared in factors(), so
// renaming one loses a stored choice.
const QStringList& methods()
{
    static const QStringList list{QStringLiteral("length"), QStringLiteral("factor"), QStringLiteral("tempo"),
                                  QStringLiteral("cents"), QStringLiteral("interval")};
    return list;
}

// These names are the popup's data: they go into the settings and to the script as they are. The
// visible label is looked up by position, so a change of order here needs the same change in the
// localized keys.
const QStringList& processors()
{
    static const QStringList list{QStringLiteral("Apple Speed & Pitch Processor 1"),
                                  QStringLiteral("Apple Speed & Pitch Processor 2"), kSpeedOnly};
    return list;
}

QString localizedC(double value, int decimals)
{
    return QLocale::c().toString(value, 'f', decimals);
}

bool isOn(const QCheckBox* box)
{
    return box && box->checkState() == Qt::Checked;
}

// Disabling also unchecks the box, while enabling leaves its state alone. Unchecking emits
// toggled, so the caller has to block the box's signals.
void turnOff(QCheckBox* box, bool disable)
{
    box->setEnabled(!disable);
    if (disable)
        box->setChecked(false);
}

}  // namespace

// Reads the item's data, not its translated label. Before the view is loaded it is empty, and
// factors() then gives 1 and 1.
QString SpeedPitchActionViewController::method() const
{
    return m_methodPopup ? m_methodPopup->currentData().toString() : QString();
}

QWidget* SpeedPitchActionViewController::loadView()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);

    auto* top = new QFormLayout;
    m_methodPopup = new QComboBox(content);
    for (const QString& method : methods())
        m_methodPopup->addItem(text(QStringLiteral("method_%1").arg(method).toLatin1().constData()), method);
    top->addRow(text("method"), m_methodPopup);
    column->addLayout(top);

    // The pages must be added in the order of methods().
    m_tabView = new QStackedWidget(content);
    // length
    auto* lengthPage = new QWidget;
    auto* lengthForm = new QFormLayout(lengthPage);
    m_initialLength = new QComboBox(lengthPage);
    m_initialLength->setEditable(true);
    // Typed text does not become an item, so the list holds only lengths that carry their exact
    // seconds as data, which initialLength() relies on.
    m_initialLength->setInsertPolicy(QComboBox::NoInsert);
    m_resultLength = new TimeField(lengthPage);
    // This field stays hidden. It lends its formatter and keeps the initial length in seconds, so
    // that the text can be written anew when the time format changes.
    m_lengthFormat = new TimeField(lengthPage);
    m_lengthFormat->hide();
    lengthForm->addRow(text("initialLength"), m_initialLength);
    lengthForm->addRow(text("resultLength"), m_resultLength);
    m_tabView->addWidget(lengthPage);
    // factor
    auto* factorPage = new QWidget;
    auto* factorLine = new QHBoxLayout(factorPage);
    m_factorSlider = new QSlider(Qt::Horizontal, factorPage);
    // From -200 to 200, two octaves either way: 25 % to 400 %.
    m_factorSlider->setRange(-2 * kFactorSteps, 2 * kFactorSteps);
    m_factorText = new QLineEdit(factorPage);
    m_factorText->setFixedWidth(60);
    m_factorText->setAlignment(Qt::AlignRight);
    factorLine->addWidget(new QLabel(text("factor"), factorPage));
    factorLine->addWidget(m_factorSlider, 1);
    factorLine->addWidget(m_factorText);
    factorLine->addWidget(new QLabel(QStringLiteral("%"), factorPage));
    m_tabView->addWidget(factorPage);
    // tempo
    auto* tempoPage = new QWidget;
    auto* tempoForm = new QFormLayout(tempoPage);
    m_initialTempo = new QComboBox(tempoPage);
    m_initialTempo->setEditable(true);
    m_initialTempo->setInsertPolicy(QComboBox::NoInsert);
    m_resultTempo = new QLineEdit(tempoPage);
    tempoForm->addRow(text("initialTempo"), m_initialTempo);
    tempoForm->addRow(text("resultTempo"), m_resultTempo);
    m_tabView->addWidget(tempoPage);
    // cents
    auto* centsPage = new QWidget;
    auto* centsLine = new QHBoxLayout(centsPage);
    m_centsSlider = new QSlider(Qt::Horizontal, centsPage);
    // One step is one cent, so the slider reaches twelve semitones up or down.
    m_centsSlider->setRange(-1200, 1200);
    m_centsText = new QLineEdit(centsPage);
    m_centsText->setFixedWidth(60);
    m_centsText->setAlignment(Qt::AlignRight);
    centsLine->addWidget(new QLabel(text("cents"), centsPage));
    centsLine->addWidget(m_centsSlider, 1);
    centsLine->addWidget(m_centsText);
    m_tabView->addWidget(centsPage);
    // interval
    auto* intervalPage = new QWidget;
    auto* intervalLine = new QHBoxLayout(intervalPage);
    m_octaves = new QComboBox(intervalPage);
    // The indexes of both popups are used as numbers: factors() adds the interval's to twelve
    // times the octaves', which gives 0 to 35 semitones.
    for (int i = 0; i <= 2; ++i)
        m_octaves->addItem(text(QStringLiteral("octaves_%1").arg(i).toLatin1().constData()));
    m_interval = new QComboBox(intervalPage);
    for (int i = 0; i < 12; ++i)
        m_interval->addItem(text(QStringLiteral("interval_%1").arg(i).toLatin1().constData()));
    auto* up = new QRadioButton(text("up"), intervalPage);
    auto* down = new QRadioButton(text("down"), intervalPage);
    m_direction = new QButtonGroup(intervalPage);
    m_direction->addButton(up, 1);
    // Qt takes an id of -1 for "assign one": down is 2 here, its tag -1.
    m_direction->addButton(down, 2);
    intervalLine->addWidget(m_interval);
    intervalLine->addWidget(m_octaves);
    intervalLine->addWidget(up);
    intervalLine->addWidget(down);
    intervalLine->addStretch(1);
    m_tabView->addWidget(intervalPage);
    column->addWidget(m_tabView);

    auto* bottom = new QFormLayout;
    m_processor = new QComboBox(content);
    for (int i = 0; i < processors().size(); ++i)
        m_processor->addItem(text(QStringLiteral("processor_%1").arg(i).toLatin1().constData()), processors()[i]);
    bottom->addRow(text("processor"), m_processor);
    m_quality = new QComboBox(content);
    // The tag is the number of quarters: arguments() hands 1 to 4 on as 0.25 to 1.
    for (int tag = 1; tag <= 4; ++tag) {
        m_quality->addItem(text(QStringLiteral("quality_%1").arg(tag).toLatin1().constData()), tag);
    }
    bottom->addRow(text("quality"), m_quality);
    m_preservePitch = new QCheckBox(text("preservePitch"), content);
    m_preserveSpeed = new QCheckBox(text("preserveSpeed"), content);
    bottom->addRow(m_preservePitch);
    bottom->addRow(m_preserveSpeed);
    column->addLayout(bottom);

    // updateProcessor() ends with updateOKButton(), so one handler serves the controls that change
    // the page or the check boxes and those that only change the result. The connections are made
    // after the popups are filled, so building the view triggers none of them.
    const auto changed = [this] { updateProcessor(); };
    connect(m_methodPopup, &QComboBox::currentIndexChanged, this, changed);
    connect(m_processor, &QComboBox::currentIndexChanged, this, changed);
    connect(m_preservePitch, &QCheckBox::toggled, this, changed);
    connect(m_preserveSpeed, &QCheckBox::toggled, this, changed);
    connect(m_initialLength, &QComboBox::currentTextChanged, this, changed);
    connect(m_resultLength, &TimeField::valueCommitted, this, changed);
    connect(m_initialTempo, &QComboBox::currentTextChanged, this, [this] { updateOKButton(); });
    connect(m_resultTempo, &QLineEdit::textChanged, this, [this] { updateOKButton(); });
    connect(m_octaves, &QComboBox::currentIndexChanged, this, [this] { updateOKButton(); });
    connect(m_interval, &QComboBox::currentIndexChanged, this, [this] { updateOKButton(); });
    connect(m_direction, &QButtonGroup::idClicked, this, [this] { updateOKButton(); });
    connect(m_factorSlider, &QSlider::valueChanged, this, [this] { factorSliderChanged(); });
    // textEdited comes from typing only, not from setText(), so the text written by updateFactor()
    // does not come back here.
    connect(m_factorText, &QLineEdit::textEdited, this, [this] { factorTextChanged(false); });
    connect(m_factorText, &QLineEdit::editingFinished, this, [this] { factorTextChanged(true); });
    connect(m_centsSlider, &QSlider::valueChanged, this, [this] { centsSliderChanged(); });
    connect(m_centsText, &QLineEdit::textEdited, this, [this] { centsTextChanged(false); });
    connect(m_centsText, &QLineEdit::editingFinished, this, [this] { centsTextChanged(true); });
    return sheetView(content);
}

// The button's id 2 becomes -1; anything else, also a view not yet loaded, counts as up.
int SpeedPitchActionViewController::directionTag() const
{
    return m_direction && m_direction->checkedId() == 2 ? -1 : 1;
}

// view() makes sure that the buttons exist. A tag other than 1 and -1 gives null, on which
// awakeFromNib() falls back to up.
QAbstractButton* SpeedPitchActionViewController::directionButton(int tag)
{
    view();
    return tag == 1 ? m_direction->button(1) : tag == -1 ? m_direction->button(2) : nullptr;
}

void SpeedPitchActionViewController::awakeFromNib()
{
    using namespace ActionSheets;
    const QVariantMap values = settings();
    // A stored value that the popup does not hold leaves its current choice standing.
    const auto select = [](QComboBox* popup, const QVariant& data) {
        const int index = popup->findData(data);
        if (index >= 0)
            popup->setCurrentIndex(index);
    };
    select(m_methodPopup, values.value(QStringLiteral("method")).toString());
    m_factor = floatValue(values.value(QStringLiteral("factor")));
    m_cents = floatValue(values.value(QStringLiteral("cents")));
    const auto index = [&values](const char* key) { return int(floatValue(values.value(QLatin1String(key)))); };
    // An index outside the popup is ignored, since the current index goes straight into the
    // arithmetic of factors().
    if (index("octaves") >= 0 && index("octaves") < m_octaves->count())
        m_octaves->setCurrentIndex(index("octaves"));
    if (index("interval") >= 0 && index("interval") < m_interval->count())
        m_interval->setCurrentIndex(index("interval"));
    if (QAbstractButton* direction = directionButton(index("direction")))
        direction->setChecked(true);
    else
        directionButton(1)->setChecked(true);
    select(m_processor, values.value(QStringLiteral("processor")).toString());
    select(m_quality, index("quality"));

    // value(0) gives null for an empty list, and so does the cast for a document of another type.
    // Everything below therefore copes without a document, workspace or layer.
    const auto document = std::dynamic_pointer_cast<Document>(DocumentController::shared().orderedDocuments().value(0));
    const auto workspace = document ? document->currentWorkspace() : nullptr;
    const auto layer = workspace ? workspace->currentLayer() : nullptr;
    // Remembered for canProcess(), which refuses the master layer whatever the other controls say.
    m_master = layer && std::dynamic_pointer_cast<MasterLayer>(layer);
    TimeFieldBinding& binding = timeFieldBinding();
    binding.addField(m_resultLength);
    binding.addField(m_lengthFormat);
    binding.setDocument(document);
    binding.setWorkspace(workspace);
    binding.setSampleRate(layer ? layer->sampleRate() : 0);
    // The initial length's text follows a format change as the result's does.
    binding.setChangeHandler([this] {
        if (!m_initialLength->lineEdit()->hasFocus())
            setInitialLength(m_lengthFormat->doubleValue());
    });

    const double selection = workspace ? workspace->selectionRange().length : 0;
    const auto arrangement = layer && !m_master ? layer->arrangement() : nullptr;
    const double layerLength = arrangement ? arrangement->range().length : 0;
    // The selection comes before the layer's own length. With neither, or on the master layer
    // without a selection, the initial length is 0 and the length method keeps OK disabled.
    const double initial = selection > 0 ? selection : layerLength;
    // Offers each positive length once: no selection, a layer of 12 s and a workspace of 12 s give
    // a single item.
    m_lengthValues.clear();
    for (const double length : {selection, layerLength, workspace ? workspace->length() : 0.0})
        if (length > 0 && !m_lengthValues.contains(length))
            m_lengthValues.append(length);
    {
        // The first item added to an empty combo box becomes the current one, which would run
        // updateProcessor() in the middle of the filling. For the same reason the initial length
        // is set after the items.
        const QSignalBlocker blocker(m_initialLength);
        for (const double length : std::as_const(m_lengthValues))
            m_initialLength->addItem(m_lengthFormat->formatter().stringForObjectValue(length), length);
    }
    setInitialLength(initial);
    // Both lengths start out equal, which canProcess() refuses for this method until one of them
    // is changed.
    m_resultLength->setDoubleValue(initial);

    const double tempo = workspace ? workspace->metadataValueForKey(QStringLiteral("tempo")).toDouble() : 0;
    {
        const QSignalBlocker blocker(m_initialTempo);
        if (tempo > 0)
            m_initialTempo->addItem(localizedC(tempo, 0));
        // Without a positive tempo in the metadata the field starts at 120. The result starts with
        // the same text, so the ratio is 1 at first.
        m_initialTempo->setEditText(localizedC(tempo > 0 ? tempo : 120, 0));
    }
    m_resultTempo->setText(m_initialTempo->currentText());

    // These come last because they show the values restored above. updateProcessor() then picks
    // the page and sets the check boxes for the restored method and processor.
    updateFactor();
    updateCents();
    updateProcessor();
}

// Goes through m_lengthFormat so that the change handler finds the seconds there when the format
// changes. The signal is blocked, so a caller that needs OK updated has to see to it.
void SpeedPitchActionViewController::setInitialLength(double seconds)
{
    m_lengthFormat->setDoubleValue(seconds);
    const QSignalBlocker blocker(m_initialLength);
    m_initialLength->setEditText(m_lengthFormat->text());
}

double SpeedPitchActionViewController::initialLength() const
{
    if (!m_initialLength)
        return 0;
    // Text equal to an item's gives the item's exact seconds instead of what the formatted text
    // would parse to. Other text goes through the formatter, and what it cannot read counts as 0,
    // which canProcess() refuses.
    const int index = m_initialLength->findText(m_initialLength->currentText());
    if (index >= 0 && m_initialLength->itemData(index).isValid())
        return m_initialLength->itemData(index).toDouble();
    QVariant value;
    if (!m_lengthFormat->formatter().getObjectValue(&value, m_initialLength->currentText()))
        return 0;
    return value.toDouble();
}

// Shows m_factor in both controls. The slider's signal is blocked because factorSliderChanged()
// would round the number to a slider step: 150 % is 0.585, shown at step 58, and reading that back
// would turn the text into 149.
void SpeedPitchActionViewController::updateFactor()
{
    if (m_factorSlider) {
        const QSignalBlocker blocker(m_factorSlider);
        // The clamp keeps the product within int before the conversion, and the slider then limits
        // it to its own range. A factor that is not finite puts the slider in the middle.
        m_factorSlider->setValue(std::isfinite(m_factor) ? int(std::lround(std::clamp(m_factor, -1e6f, 1e6f) * kFactorSteps)) : 0);
    }
    if (m_factorText)
        m_factorText->setText(QString::asprintf("%.0f", double(std::exp2(m_factor) * 100)));
    updateOKButton();
}

void SpeedPitchActionViewController::updateCents()
{
    if (m_centsSlider) {
        const QSignalBlocker blocker(m_centsSlider);
        m_centsSlider->setValue(std::isfinite(m_cents) ? int(std::lround(std::clamp(m_cents, -1e6f, 1e6f))) : 0);
    }
    // The sign is always written, so 50 cents read "+50".
    if (m_centsText)
        m_centsText->setText(QString::asprintf("%+.0f", double(m_cents)));
    updateOKButton();
}

void SpeedPitchActionViewController::factorSliderChanged()
{
    // Step 50 is 0.5, which updateFactor() shows as 141 %.
    m_factor = float(m_factorSlider->value()) / kFactorSteps;
    updateFactor();
}

void SpeedPitchActionViewController::factorTextChanged(bool reformat)
{
    // 200 gives 1 and 50 gives -1. Zero or unreadable text gives minus infinity and a negative
    // number NaN; with the factor method canProcess() refuses both.
    m_factor = std::log2(float(ActionSheets::parseNumber(m_factorText->text())) / 100);
    if (reformat) {
        updateFactor();
        return;
    }
    // While typing, only the slider follows and the text is left alone. An unusable number leaves
    // the slider at its last place. Its signal is blocked, since the handler would rewrite the
    // text under the cursor.
    if (std::isfinite(m_factor)) {
        const QSignalBlocker blocker(m_factorSlider);
        m_factorSlider->setValue(int(std::lround(std::clamp(m_factor, -1e6f, 1e6f) * kFactorSteps)));
    }
    updateOKButton();
}

void SpeedPitchActionViewController::centsSliderChanged()
{
    m_cents = float(m_centsSlider->value());
    updateCents();
}

void SpeedPitchActionViewController::centsTextChanged(bool reformat)
{
    // Unlike in the factor field, unreadable text is a usable value here: it counts as 0 cents, a
    // factor of 1.
    m_cents = float(ActionSheets::parseNumber(m_centsText->text()));
    if (reformat) {
        updateCents();
        return;
    }
    if (std::isfinite(m_cents)) {
        const QSignalBlocker blocker(m_centsSlider);
        m_centsSlider->setValue(int(std::lround(std::clamp(m_cents, -1e6f, 1e6f))));
    }
    updateOKButton();
}

// Returns speed first, then pitch. The first three methods give a speed, which the pitch follows
// unless it is preserved; the other two give a pitch, which the speed follows unless it is
// preserved.
std::pair<float, float> SpeedPitchActionViewController::factors() const
{
    const QString method = this->method();
    if (method == QLatin1String("length") || method == QLatin1String("factor") || method == QLatin1String("tempo")) {
        float r = 1;
        // From 10 s to 5 s is a speed of 2, giving {2, 1} with the pitch preserved and {2, 2}
        // without. A result of 0 divides to infinity or NaN, which canProcess() catches.
        if (method == QLatin1String("length"))
            r = float(initialLength() / (m_resultLength ? m_resultLength->doubleValue() : 0));
        else if (method == QLatin1String("factor"))
            r = std::exp2(m_factor);
        else
            r = float(ActionSheets::parseNumber(m_resultTempo->text()))
                / float(ActionSheets::parseNumber(m_initialTempo->currentText()));
        return isOn(m_preservePitch) ? std::pair{r, 1.0f} : std::pair{r, r};
    }
    if (method == QLatin1String("cents") || method == QLatin1String("interval")) {
        const float base = float(SemitoneRatio);
        float p = 1;
        if (method == QLatin1String("cents")) {
            // The exponent is in semitones: 50 cents are 0.5.
            p = std::pow(base, m_cents / 100);
        } else {
            const int direction = directionTag();
            // Interval 7 with one octave, downwards, is (7 + 12) * -1 = -19 semitones.
            const int n = (m_interval->currentIndex() + 12 * m_octaves->currentIndex()) * direction;
            p = std::pow(base, float(n));
        }
        return isOn(m_preserveSpeed) ? std::pair{1.0f, p} : std::pair{p, p};
    }
    return {1.0f, 1.0f};
}

QVariantMap SpeedPitchActionViewController::arguments() const
{
    const auto [speed, pitch] = factors();
    // Quality 3 is handed over as "0.750000"; without a popup the highest, 4, is assumed.
    const int quality = m_quality ? m_quality->currentData().toInt() : 4;
    return {{QStringLiteral("speedFactor"), ActionSheets::number(double(speed))},
            {QStringLiteral("pitchFactor"), ActionSheets::number(double(pitch))},
            {QStringLiteral("quality"), ActionSheets::number(double(float(quality) * 0.25f))},
            {QStringLiteral("processorName"), m_processor ? m_processor->currentData().toString() : QString()}};
}

// The test for the popup comes first, because the controls used below exist only once the view is
// loaded.
bool SpeedPitchActionViewController::canProcess() const
{
    if (m_master || !m_methodPopup)
        return false;
    if (method() == QLatin1String("length")) {
        const double initial = initialLength();
        const double result = m_resultLength->doubleValue();
        // Equal lengths are refused for this method only; a factor of exactly 1 from another
        // method passes if it lies within the limits.
        if (initial == 0 || result == 0 || initial == result)
            return false;
    }
    const auto [speed, pitch] = factors();
    const auto inRange = [](float f) { return std::isfinite(f) && f >= MinimumFactor && f <= MaximumFactor; };
    // The base class adds its own test that no argument is empty.
    return inRange(speed) && inRange(pitch) && SettingsActionViewController::canProcess();
}

void SpeedPitchActionViewController::updateProcessor()
{
    if (!m_methodPopup)
        return;
    const QString method = this->method();
    const bool speedOnly = m_processor->currentData().toString() == kSpeedOnly;
    {
        // Unchecking a box emits toggled, which is connected to this very method; the blockers
        // keep it from calling itself.
        const QSignalBlocker pitchBlocker(m_preservePitch);
        const QSignalBlocker speedBlocker(m_preserveSpeed);
        if (method == QLatin1String("length") || method == QLatin1String("factor") || method == QLatin1String("tempo")) {
            // A method that sets the speed cannot also preserve it, so that box is always off
            // here, and the other is available unless the processor is the speed-only one. The
            // pitch methods below are the mirror image.
            turnOff(m_preserveSpeed, true);
            turnOff(m_preservePitch, speedOnly);
        } else if (method == QLatin1String("cents") || method == QLatin1String("interval")) {
            turnOff(m_preservePitch, true);
            turnOff(m_preserveSpeed, speedOnly);
        }
    }
    // Without a current item the popup's index is -1; the first page is shown then.
    m_tabView->setCurrentIndex(std::max(0, m_methodPopup->currentIndex()));
    updateOKButton();
}

// The keys and forms must match what awakeFromNib() reads: the direction is stored as 1 or -1, not
// as the button's id. Lengths, tempos and the two check boxes are not stored. The popups are used
// without a test, so the view has to be loaded.
QVariantMap SpeedPitchActionViewController::storedSettings() const
{
    return {{QStringLiteral("method"), method()},
            {QStringLiteral("factor"), double(m_factor)},
            {QStringLiteral("cents"), double(m_cents)},
            {QStringLiteral("octaves"), m_octaves->currentIndex()},
            {QStringLiteral("interval"), m_interval->currentIndex()},
            {QStringLiteral("direction"), directionTag()},
            {QStringLiteral("processor"), m_processor->currentData().toString()},
            {QStringLiteral("quality"), m_quality->currentData().toInt()}};
}

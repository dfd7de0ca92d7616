/*
 * Lets the user choose the rate of the render and, when a layer has another rate, the converter
 * and its settings. loadView() builds two nested stacks, and the page showing in the outer one is
 * also the state that decides whether instructions() names a converter. Choosing a rate,
 * converter, quality or filter runs through itemChanged(), which brings dependent controls in
 * line, stores the converter settings in the user defaults and announces the change.
 * paneWillAppear() reads those settings back. The rate itself is not stored: it is proposed from
 * the layers, or held at 44100 for DDP.
 */
#include "project/render/RenderSampleRatePane.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/ScriptDictionary.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/DocumentScripting.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/render/RenderPanel.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

// The panel leaves out a pane whose class is not registered, so without this line the sheet would
// have no rate pane.
QBL_REGISTER_CLASS(RenderSampleRatePane, RenderPane);

namespace {

constexpr char RenderSampleRatePaneDefaultsKey[] = "RenderSampleRatePane_instructions";
// Keys of the stored settings. Those that instructions() also uses are looked up under the same
// text by the render script, so changing one orphans stored settings and drops its phrase from the
// script.
const QString Converter = QStringLiteral("converter");
const QString RenderSampleRatePaneQuality = QStringLiteral("srcQuality");
const QString FilterType = QStringLiteral("filterType");
const QString Steepness = QStringLiteral("filterSteepness");
const QString Cutoff = QStringLiteral("cutoffScaling");
const QString Preringing = QStringLiteral("preringing");
// Both the fallback converter and the exact text instructions() compares with. It has to equal a
// term of the dictionary's converter enumeration, or the popup lookup in paneWillAppear() finds
// nothing.
const QString TellvaneSRC = QStringLiteral("Tellvane SRC");

// paneWillAppear() asks for these values by the same name, so the two strings have to stay equal.
// They apply as a whole when no settings map is stored.
const RenderDefaults::Registration s_renderSampleRatePaneDefaults("RenderSampleRatePane", [] {
    return QVariantMap{{Converter, TellvaneSRC}, {RenderSampleRatePaneQuality, 1.0},   {FilterType, QStringLiteral("linear phase")},
                       {Steepness, 32.0},        {Cutoff, 1.0},     {Preringing, 1.0}};
});

QString rateText(double rate)
{
    // Twelve significant digits keep large rates out of exponent form: 1536000 stays "1536000",
    // where six digits would give "1.536e+06". sampleRate() parses with the same C locale, so the
    // text reads back whatever the user's locale is.
    return QLocale::c().toString(rate, 'g', 12);
}

QBLSlider* renderSampleRatePaneMakeSlider(QWidget* parent, double minimum, double maximum)
{
    auto* slider = new QBLSlider(Qt::Horizontal, parent);
    slider->setMinValue(minimum);
    slider->setMaxValue(maximum);
    slider->setMinimumWidth(180);
    return slider;
}

}  // namespace

const QList<double>& RenderSampleRatePane::rates()
{
    // Suggestions for the combo box, highest first. The field is editable, so other rates within
    // the limits are accepted too.
    static const QList<double> list = {192000, 176400, 96000, 88200, 48000, 44100, 32000, 24000, 22050, 11025, 8000};
    return list;
}

int RenderSampleRatePane::qualityIndex(double quality)
{
    // Converting infinity or NaN to int is undefined, so these are caught first and count as the
    // best step.
    if (!std::isfinite(quality))
        return 3;
    // Maps 0 to 1 onto the four popup steps: 1.0 gives 4 - 1 = 3, 0.5 gives 2 - 1 = 1, and 0 gives
    // -1, which is clamped to 0. It undoes the (index + 1) * 0.25 used for the way back.
    return std::clamp(int(std::round(4 * quality)) - 1, 0, 3);
}

QWidget* RenderSampleRatePane::loadView()
{
    auto* view = new QWidget;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    m_sampleRateText = new QComboBox(view);
    m_sampleRateText->setEditable(true);
    // A typed rate is used as it stands but does not become a new item of the list.
    m_sampleRateText->setInsertPolicy(QComboBox::NoInsert);
    for (double rate : rates())
        m_sampleRateText->addItem(rateText(rate), rate);
    form->addRow(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_sampleRate")), m_sampleRateText);

    // The page order is a contract: index 0 is the text saying no conversion is needed, index 1
    // the converter settings. updateConversionNeed() sets the index and instructions() reads it.
    m_convertableTabView = new QStackedWidget(view);
    m_noConversionText = new QLabel(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_noConversion")));
    m_noConversionText->setWordWrap(true);
    m_noConversionText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_convertableTabView->addWidget(m_noConversionText);
    auto* conversion = new QWidget;
    auto* conversionForm = new QFormLayout(conversion);
    conversionForm->setContentsMargins(0, 0, 0, 0);
    m_converterPopup = new QComboBox(conversion);
    // The items come from the scripting dictionary, so the term kept as item data is one the
    // render command knows. With no dictionary the popup stays empty.
    if (const auto dictionary = DocumentScripting::dictionary())
        if (const ScriptEnumerationDef* converters = dictionary->enumeration(QStringLiteral("using converter")))
            for (const auto& [term, code] : converters->enumerators)
                m_converterPopup->addItem(term, term);
    conversionForm->addRow(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_converter")), m_converterPopup);

    // Index 0 is the Apple page and index 1 the Tellvane page; selectManufacturerTab() relies on
    // this order.
    m_converterManufacturerTabView = new QStackedWidget(conversion);
    auto* applePage = new QWidget;
    auto* appleForm = new QFormLayout(applePage);
    appleForm->setContentsMargins(0, 0, 0, 0);
    m_appleQualitySlider = renderSampleRatePaneMakeSlider(applePage, 0, 1);
    appleForm->addRow(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_quality")), m_appleQualitySlider);
    m_converterManufacturerTabView->addWidget(applePage);
    auto* tellvanePage = new QWidget;
    auto* tellvaneForm = new QFormLayout(tellvanePage);
    tellvaneForm->setContentsMargins(0, 0, 0, 0);
    m_tellVaneQualityPopup = new QComboBox(tellvanePage);
    // These items carry no data: their position is the value. The order has to run from low to
    // best, since index 0 stands for 0.25 and index 3 for 1.0.
    for (const char* step : {"low", "medium", "high", "best"})
        m_tellVaneQualityPopup->addItem(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_quality_") + QLatin1String(step)));
    tellvaneForm->addRow(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_quality")), m_tellVaneQualityPopup);
    m_tellVaneFilterPopup = new QComboBox(tellvanePage);
    m_tellVaneFilterPopup->addItem(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_linearPhase")), QStringLiteral("linear phase"));
    m_tellVaneFilterPopup->addItem(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_minimumPhase")), QStringLiteral("minimumPhase"));
    tellvaneForm->addRow(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_filter")), m_tellVaneFilterPopup);
    m_presetsPopup = new QComboBox(tellvanePage);
    // The first item is a heading without data, which is how didSelectPreset() knows to do nothing
    // for it.
    m_presetsPopup->addItem(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_presets")));
    tellvaneForm->addRow(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_preset")), m_presetsPopup);
    m_filterSteepnessSlider = renderSampleRatePaneMakeSlider(tellvanePage, 4, 128);
    tellvaneForm->addRow(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_filterSteepness")), m_filterSteepnessSlider);
    m_cutoffScalingSlider = renderSampleRatePaneMakeSlider(tellvanePage, 0.5, 1.0);
    tellvaneForm->addRow(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_cutoffScaling")), m_cutoffScalingSlider);
    m_preringingSlider = renderSampleRatePaneMakeSlider(tellvanePage, 0, 1);
    tellvaneForm->addRow(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_preringing")), m_preringingSlider);
    m_converterManufacturerTabView->addWidget(tellvanePage);
    conversionForm->addRow(m_converterManufacturerTabView);
    m_convertableTabView->addWidget(conversion);
    outer->addWidget(m_convertableTabView, 1);

    // activated fires for the user's choice and not for setCurrentIndex(), so filling the controls
    // in paneWillAppear() does not write the settings back.
    connect(m_sampleRateText, &QComboBox::activated, this, [this] { itemChanged(m_sampleRateText); });
    connect(m_sampleRateText->lineEdit(), &QLineEdit::editingFinished, this, [this] { itemChanged(m_sampleRateText); });
    // Fires at each keystroke, so whether the rate is acceptable is announced while typing. The
    // conversion page waits until the edit is finished or an item is chosen.
    connect(m_sampleRateText, &QComboBox::currentTextChanged, this, &RenderPane::canContinueChanged);
    connect(m_converterPopup, &QComboBox::activated, this, [this] { itemChanged(m_converterPopup); });
    connect(m_tellVaneQualityPopup, &QComboBox::activated, this, [this] { itemChanged(m_tellVaneQualityPopup); });
    connect(m_tellVaneFilterPopup, &QComboBox::activated, this, [this] { itemChanged(m_tellVaneFilterPopup); });
    connect(m_presetsPopup, &QComboBox::activated, this, &RenderSampleRatePane::didSelectPreset);
    // Acts once when a drag ends, so the defaults are not written at each step of it. The sliders
    // are held by value in the lambda to tell itemChanged() which one moved.
    for (QBLSlider* slider : {m_appleQualitySlider.data(), m_filterSteepnessSlider.data(), m_cutoffScalingSlider.data(),
                              m_preringingSlider.data()})
        connect(slider, &QSlider::sliderReleased, this, [this, slider] { itemChanged(slider); });
    return view;
}

void RenderSampleRatePane::awakeFromNib()
{
    const QDir folder(QString::fromLatin1(PresetsFolder));
    // Presets are listed by file name. A file that cannot be opened or does not hold a dictionary
    // is passed over, so one bad preset does not cost the others.
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.plist")}, QDir::Files, QDir::Name)) {
        QFile in(file.filePath());
        if (!in.open(QIODevice::ReadOnly))
            continue;
        const QVariant preset = PropertyList::read(in.readAll());
        if (preset.typeId() == QMetaType::QVariantMap)
            m_presetsPopup->addItem(file.completeBaseName(), preset);
    }
    // These three show their value through tipTextForSlider(); the Apple quality slider is given
    // no tip.
    for (QBLSlider* slider : {m_filterSteepnessSlider.data(), m_cutoffScalingSlider.data(), m_preringingSlider.data()}) {
        slider->setDelegate(this);
        slider->setUsesTip(true);
    }
    // DDP fixes the rate, so the early return keeps the layers' rates from replacing 44100 below.
    if (isDDPFormatEnabled()) {
        m_sampleRateText->setCurrentText(rateText(44100));
        m_sampleRateText->setEnabled(false);
        return;
    }
    // Proposes the first layer rate that is not 0: layers at 0, 48000 and 96000 give 48000. With
    // none the field shows "0", which lies below MinimumRate, so reasonNotToContinue() asks for a
    // rate.
    double proposed = 0;
    if (panel() && panel()->workspace())
        for (const auto& layer : panel()->workspace()->layers())
            if (const double rate = layer->sampleRate(); rate != 0) {
                proposed = rate;
                break;
            }
    m_sampleRateText->setCurrentText(rateText(proposed));
    m_sampleRateText->setEnabled(true);
}

std::optional<double> RenderSampleRatePane::sampleRate() const
{
    bool ok = false;
    // Reads the text and not the item data, because a typed rate has no item. The widget is used
    // directly, so the view has to be loaded before this is called. "inf" and "nan" can parse as
    // numbers, hence the finite check.
    const double rate = QLocale::c().toDouble(m_sampleRateText->currentText().trimmed(), &ok);
    return ok && std::isfinite(rate) ? std::optional<double>(rate) : std::nullopt;
}

bool RenderSampleRatePane::isDDPFormatEnabled()
{
    if (!panel())
        return false;
    // Looks through the merged instructions of the panel, which take in this pane's own.
    // instructions() must therefore not call this method, or the two would call each other without
    // end.
    for (const QVariant& entry : panel()->instructions().value(QStringLiteral("formats")).toList())
        if (entry.toMap().value(QStringLiteral("format")).toString() == QLatin1String("DDP"))
            return true;
    return false;
}

void RenderSampleRatePane::updateConversionNeed()
{
    const auto rate = sampleRate();
    bool differs = false;
    if (panel() && panel()->workspace())
        for (const auto& layer : panel()->workspace()->layers())
            if (!rate || layer->sampleRate() != *rate)
                differs = true;
    m_convertableTabView->setCurrentIndex(differs ? 1 : 0);
}

void RenderSampleRatePane::selectManufacturerTab()
{
    // Goes by the start of the term, so several converters of one maker share a page. A term with
    // neither prefix leaves the page as it was.
    const QString title = m_converterPopup->currentData().toString();
    if (title.startsWith(QLatin1String("Apple")))
        m_converterManufacturerTabView->setCurrentIndex(0);
    else if (title.startsWith(QLatin1String("Tellvane")))
        m_converterManufacturerTabView->setCurrentIndex(1);
}

void RenderSampleRatePane::paneWillAppear()
{
    view();
    // Checked again at each appearance, because the format may have been changed on another pane
    // since. When DDP is off again the field is unlocked but keeps its text.
    if (isDDPFormatEnabled()) {
        m_sampleRateText->setCurrentText(rateText(44100));
        m_sampleRateText->setEnabled(false);
    } else {
        m_sampleRateText->setEnabled(true);
    }
    // Setting the text in code does not fire activated, so the page has to be brought up to date
    // here.
    updateConversionNeed();
    const QVariantMap factory = RenderDefaults::factory(QStringLiteral("RenderSampleRatePane"));
    const QVariant value = UserDefaults::standard().value(QString::fromLatin1(RenderSampleRatePaneDefaultsKey));
    // A stored map replaces the factory values entirely and is not merged with them; keys it lacks
    // are covered one by one below.
    const QVariantMap settings = value.typeId() == QMetaType::QVariantMap ? value.toMap() : factory;
    int converter = QBLExtension::indexOfItemWithData(*m_converterPopup, RenderValues::string(settings.value(Converter)));
    // A stored converter may be absent from the dictionary. Then Tellvane is tried, and after it
    // the first item.
    if (converter < 0)
        converter = QBLExtension::indexOfItemWithData(*m_converterPopup, TellvaneSRC);
    m_converterPopup->setCurrentIndex(std::max(converter, 0));
    selectManufacturerTab();
    // One stored number feeds both quality controls: 0.6 puts the slider at 0.6 and the popup at
    // round(2.4) - 1 = 1, medium. Without a number both go to the top.
    if (const auto quality = RenderValues::number(settings.value(RenderSampleRatePaneQuality))) {
        m_appleQualitySlider->setDoubleValue(*quality);
        m_tellVaneQualityPopup->setCurrentIndex(qualityIndex(*quality));
    } else {
        m_appleQualitySlider->setDoubleValue(1.0);
        m_tellVaneQualityPopup->setCurrentIndex(3);
    }
    // The three filter values stand or fall together: without a stored steepness, cutoff and
    // preringing are ignored as well and the sliders go to 32, 1 and 1.
    const auto steepness = RenderValues::number(settings.value(Steepness));
    m_filterSteepnessSlider->setDoubleValue(steepness.value_or(32));
    m_cutoffScalingSlider->setDoubleValue(steepness ? RenderValues::number(settings.value(Cutoff)).value_or(1) : 1);
    m_preringingSlider->setDoubleValue(steepness ? RenderValues::number(settings.value(Preringing)).value_or(1) : 1);
    const int filter = QBLExtension::indexOfItemWithData(*m_tellVaneFilterPopup, RenderValues::string(settings.value(FilterType)));
    m_tellVaneFilterPopup->setCurrentIndex(std::max(filter, 0));
    emit canContinueChanged();
}

QString RenderSampleRatePane::reasonNotToContinue()
{
    view();
    const auto rate = sampleRate();
    // An empty string means the pane can be left. Both limits are allowed values, so 8000 passes
    // and 7999 does not.
    if (rate && *rate >= MinimumRate && *rate <= MaximumRate)
        return {};
    return cocoaFormat(QBLLocalizedString(QStringLiteral("RenderSampleRatePane_reason_rate")), MinimumRate, MaximumRate);
}

void RenderSampleRatePane::itemChanged(QObject* sender)
{
    // Each quality control moves the other, without a loop because changes made in code do not
    // call back here. Medium, index 1, sets the slider to 0.5; a slider at 0.3 selects low and
    // itself stays at 0.3.
    if (sender == m_sampleRateText)
        updateConversionNeed();
    else if (sender == m_converterPopup)
        selectManufacturerTab();
    else if (sender == m_appleQualitySlider)
        m_tellVaneQualityPopup->setCurrentIndex(qualityIndex(m_appleQualitySlider->doubleValue()));
    else if (sender == m_tellVaneQualityPopup)
        m_appleQualitySlider->setDoubleValue((m_tellVaneQualityPopup->currentIndex() + 1) * 0.25);
    // Has to follow the syncing above: store() takes the quality from the slider, so a popup
    // choice must have reached it first.
    store();
    emit canContinueChanged();
}

void RenderSampleRatePane::store()
{
    // Writes the whole map at once, as paneWillAppear() expects it. The quality comes from the
    // slider because the popup can express just the four quarter steps.
    UserDefaults::standard().setValue(QString::fromLatin1(RenderSampleRatePaneDefaultsKey),
                                      QVariantMap{{Converter, m_converterPopup->currentData().toString()},
                                                  {RenderSampleRatePaneQuality, m_appleQualitySlider->doubleValue()},
                                                  {Steepness, double(m_filterSteepnessSlider->floatValue())},
                                                  {Cutoff, double(m_cutoffScalingSlider->floatValue())},
                                                  {Preringing, double(m_preringingSlider->floatValue())},
                                                  {FilterType, m_tellVaneFilterPopup->currentData().toString()}});
}

void RenderSampleRatePane::didSelectPreset()
{
    const QVariantMap preset = m_presetsPopup->currentData().toMap();
    if (preset.isEmpty())
        return;
    // A preset changes just the sliders for which it holds a usable number; the others keep their
    // position.
    if (const auto v = RenderValues::number(preset.value(Steepness)))
        m_filterSteepnessSlider->setDoubleValue(*v);
    if (const auto v = RenderValues::number(preset.value(Cutoff)))
        m_cutoffScalingSlider->setDoubleValue(*v);
    if (const auto v = RenderValues::number(preset.value(Preringing)))
        m_preringingSlider->setDoubleValue(*v);
}

std::optional<QString> RenderSampleRatePane::tipTextForSlider(QBLSlider* slider)
{
    // Cuts off the fraction, so 32.9 shows as "32"; the other two sliders get two decimals, as in
    // "0.50".
    if (slider == m_filterSteepnessSlider)
        return QString::number(qint64(slider->doubleValue()));
    if (slider == m_cutoffScalingSlider || slider == m_preringingSlider)
        return QString::asprintf("%.2f", slider->floatValue());
    return std::nullopt;
}

QVariantMap RenderSampleRatePane::instructions()
{
    view();
    // An unreadable rate is passed on as 0, so the map has this key in any case.
    QVariantMap share{{QStringLiteral("sampleRate"), sampleRate().value_or(0)}};
    // Without the converter keys the render command gets no converter phrases, which is what a
    // render with matching rates needs.
    if (m_convertableTabView->currentIndex() == 1) {
        const QString converter = m_converterPopup->currentData().toString();
        share.insert(Converter, converter);
        // Tellvane takes its quality from the popup, in steps of 0.25, while other converters get
        // the free slider value.
        if (converter == TellvaneSRC) {
            share.insert(RenderSampleRatePaneQuality, (m_tellVaneQualityPopup->currentIndex() + 1) * 0.25);
            share.insert(FilterType, m_tellVaneFilterPopup->currentData().toString());
        } else {
            share.insert(RenderSampleRatePaneQuality, double(m_appleQualitySlider->floatValue()));
        }
    }
    return share;
}

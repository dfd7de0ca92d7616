/*
 * Supplies the settings panes for rendering to M4A, FLAC, Ogg Vorbis and MP3. In each pane
 * loadView builds the controls, paneWillAppear fills them from the user defaults through a Filler,
 * and a user's change calls itemChanged, which stores the pane's complete set of values. A Filler
 * swaps a missing or unusable value for the factory one registered here and notes the repair, and
 * the corrected set is then written back once. For the render itself instructions() reads the same
 * controls but passes on only the entries that the chosen tab, encoding or method uses.
 */
#include "project/render/RenderCodedPanes.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

QBL_REGISTER_CLASS(RenderM4APane, RenderFormatDetailsPane);
QBL_REGISTER_CLASS(RenderFLACPane, RenderFormatDetailsPane);
QBL_REGISTER_CLASS(RenderVorbisPane, RenderFormatDetailsPane);
QBL_REGISTER_CLASS(RenderMP3Pane, RenderFormatDetailsPane);

namespace {

// The same keys serve the stored settings, the factory maps and, for the values passed on, the
// render instructions. A renamed key makes the value stored under the old name look missing, and
// the Filler puts the factory value in its place.
const QString Format = QStringLiteral("format");
const QString RenderCodedPanesEncoding = QStringLiteral("encoding");
const QString RenderCodedPanesBitDepth = QStringLiteral("bitDepth");
const QString RenderCodedPanesBitrate = QStringLiteral("bitrate");
const QString Tab = QStringLiteral("selectedTabIndex");
const QString Quality = QStringLiteral("quality");
const QString MidSide = QStringLiteral("midSideEncoding");
const QString QLP = QStringLiteral("qlpPrecision");
const QString OrderModels = QStringLiteral("orderModels");
const QString MaxOrder = QStringLiteral("maxOrder");
const QString Method = QStringLiteral("method");
const QString Target = QStringLiteral("targetBitRate");
const QString Lowpass = QStringLiteral("lowpassFilter");
const QString ImpulseBias = QStringLiteral("impulseBias");
const QString MinimumRate = QStringLiteral("minimumBitRate");
const QString MaximumRate = QStringLiteral("maximumBitRate");
const QString VBR = QStringLiteral("vbr");
const QString JointStereo = QStringLiteral("jointStereo");

// The registered name has to equal what className() returns for the pane, since filler() looks the
// factory map up by it. The value types count as well: a term pop-up takes only a string and a
// number pop-up refuses one. The key strings stand above these objects because statics in one
// source file are initialised in order of definition.
const RenderDefaults::Registration s_m4a("RenderM4APane", [] {
    return QVariantMap{{RenderCodedPanesEncoding, QStringLiteral("AAC")}, {RenderCodedPanesBitDepth, 16}, {RenderCodedPanesBitrate, 256}};
});
const RenderDefaults::Registration s_flac("RenderFLACPane", [] {
    return QVariantMap{{RenderCodedPanesBitDepth, 16},
                       {Tab, 0},
                       {Quality, 0.625},
                       {MidSide, QStringLiteral("enabled")},
                       {QLP, QStringLiteral("default")},
                       {OrderModels, QStringLiteral("estimate")},
                       {MaxOrder, 5}};
});
// The factory lowpass of 1.0 lies below the slider's range; it shows, and
// renders, at the top of the range (see RenderVorbisPane::paneWillAppear).
const RenderDefaults::Registration s_vorbis("RenderVorbisPane", [] {
    return QVariantMap{{Tab, 0},       {Quality, 0.4},    {Method, QStringLiteral("variable")},
                       {Target, 112},  {Lowpass, 1.0},    {ImpulseBias, 0.0},
                       {MinimumRate, 48}, {MaximumRate, 192}};
});
const RenderDefaults::Registration s_mp3("RenderMP3Pane", [] {
    return QVariantMap{{Quality, 0.8}, {RenderCodedPanesBitrate, 160}, {VBR, false}, {JointStereo, false}};
});

// The rates are both the titles and the item data. A factory rate has to be in its list, as 256 is
// for AAC, 112, 48 and 192 for Vorbis and 160 for MP3, or select would end on the first item.
const QList<int> AACBitrates = {64, 96, 128, 160, 192, 256, 320};
const QList<int> VorbisBitrates = {32, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 500};
const QList<int> MP3Bitrates = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

QString renderCodedPanesText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

QComboBox* ratePopup(QWidget* parent, const QList<int>& rates)
{
    auto* popup = new QComboBox(parent);
    // The localised title keeps a printf-style %ld, which is replaced as text; the number itself
    // goes in as item data, where tag() and select() find it.
    for (int rate : rates)
        popup->addItem(renderCodedPanesText("RenderPane_kbps").replace(QStringLiteral("%ld"), QString::number(rate)), rate);
    return popup;
}

QComboBox* depthPopup(QWidget* parent, const QList<int>& depths)
{
    auto* popup = new QComboBox(parent);
    for (int depth : depths)
        popup->addItem(renderCodedPanesText("RenderPane_bits").replace(QStringLiteral("%ld"), QString::number(depth)), depth);
    return popup;
}

// Items titled by "<prefix><term>" carrying the term.
QComboBox* termPopup(QWidget* parent, const char* prefix, std::initializer_list<const char*> terms)
{
    auto* popup = new QComboBox(parent);
    // The term is appended to the prefix to form the localisation key: "RenderFLACPane_midSide_"
    // and "enabled" look up RenderFLACPane_midSide_enabled. The data is the bare term, so settings
    // and instructions do not depend on the language.
    for (const char* term : terms)
        popup->addItem(QBLLocalizedString(QString::fromLatin1(prefix) + QLatin1String(term)), QString::fromLatin1(term));
    return popup;
}

QBLSlider* makeSlider(QWidget* parent, double minimum, double maximum)
{
    auto* slider = new QBLSlider(Qt::Horizontal, parent);
    slider->setMinValue(minimum);
    slider->setMaxValue(maximum);
    slider->setMinimumWidth(160);
    return slider;
}

// A slider between two end labels.
QWidget* labelled(QBLSlider* slider, const char* low, const char* high)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* lowLabel = new QLabel(renderCodedPanesText(low), box);
    auto* highLabel = new QLabel(renderCodedPanesText(high), box);
    for (QLabel* label : {lowLabel, highLabel}) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    row->addWidget(lowLabel);
    row->addWidget(slider, 1);
    row->addWidget(highLabel);
    return box;
}

QFormLayout* page(QWidget*& made)
{
    made = new QWidget;
    auto* form = new QFormLayout(made);
    form->setContentsMargins(0, 8, 0, 0);
    return form;
}

QVBoxLayout* outerLayout(QWidget* view)
{
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    return outer;
}

int tag(const QComboBox* popup)
{
    return popup->currentData().toInt();
}

QString term(const QComboBox* popup)
{
    return popup->currentData().toString();
}

}  // namespace

// The shared part.

void RenderCodedPane::Filler::select(QComboBox* popup, const QString& key)
{
    // The first item's data decides whether this pop-up holds strings or numbers, and a stored
    // value of the other kind is refused rather than converted, so a text "16" does not pass for a
    // bit depth of 16. The pop-up must have its items by now.
    const QVariant value = settings.value(key);
    int index = -1;
    if (popup->itemData(0).typeId() == QMetaType::QString) {
        if (value.typeId() == QMetaType::QString)
            index = QBLExtension::indexOfItemWithData(*popup, value.toString());
    } else if (const auto n = RenderValues::integer(value); n && value.typeId() != QMetaType::QString) {
        index = QBLExtension::indexOfItemWithData(*popup, int(*n));
    }
    // A stored AAC rate of 100 is not in the list, so the index becomes 5, the place of the
    // factory 256, and the repair is noted. If even the factory value is missing, -1 becomes 0,
    // the first item.
    if (index < 0) {
        repaired = true;
        index = std::max(QBLExtension::indexOfItemWithData(*popup, factory.value(key)), 0);
    }
    popup->setCurrentIndex(index);
}

// Both ends of the range are valid. A missing value, a string or a number beyond the ends is
// replaced by the factory number, or by the slider's minimum if there is none. For a FLAC
// compression of 1.5 in a range of 0 to 1 that gives 0.625.
void RenderCodedPane::Filler::slider(QBLSlider* slider, const QString& key)
{
    const QVariant value = settings.value(key);
    auto n = value.typeId() == QMetaType::QString ? std::nullopt : RenderValues::number(value);
    if (!n || *n < slider->minValue() || *n > slider->maxValue()) {
        repaired = true;
        n = RenderValues::number(factory.value(key));
    }
    slider->setDoubleValue(n.value_or(slider->minValue()));
}

// A flag counts as stored only if it reads as a number, which suits the 1 and 0 that the MP3 pane
// writes; a string or a missing value takes the factory setting.
bool RenderCodedPane::Filler::boolean(const QString& key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QString || !RenderValues::number(value)) {
        repaired = true;
        return RenderValues::boolean(factory.value(key));
    }
    return RenderValues::boolean(value);
}

// Valid are 0 to count - 1: with two tabs a stored 2 is replaced by the factory tab. The factory
// index is clamped too, so the result names an existing page as long as count is at least 1, which
// std::clamp needs for its bounds.
int RenderCodedPane::Filler::index(const QString& key, int count)
{
    const QVariant value = settings.value(key);
    const auto n = value.typeId() == QMetaType::QString ? std::nullopt : RenderValues::integer(value);
    if (!n || *n < 0 || *n >= count) {
        repaired = true;
        return std::clamp(int(RenderValues::integer(factory.value(key)).value_or(0)), 0, count - 1);
    }
    return int(*n);
}

// Tells three cases apart. A stored map is used as it is, with its entries checked one by one
// later. With nothing stored the factory map is used and not marked as repaired, so that alone
// writes nothing. A stored value that is no map is replaced by the factory map and marked, so that
// it gets overwritten.
RenderCodedPane::Filler RenderCodedPane::filler() const
{
    Filler f;
    f.factory = RenderDefaults::factory(className());
    const QVariant stored = UserDefaults::standard().value(defaultsKey());
    if (stored.typeId() == QMetaType::QVariantMap) {
        f.settings = stored.toMap();
    } else {
        f.settings = f.factory;
        f.repaired = stored.isValid();
    }
    return f;
}

// Runs a pane's fill function with m_filling set, so that slider changes made by it do not store a
// half-filled pane. The flag is cleared before a repair is written, when the controls hold the
// full set. The null sender matches no control, so itemChanged just stores.
void RenderCodedPane::fill(const std::function<void(Filler&)>& fill)
{
    view();
    Filler f = filler();
    m_filling = true;
    fill(f);
    m_filling = false;
    if (f.repaired)
        itemChanged(nullptr);
}

QWidget* RenderCodedPane::makeTabs(QWidget* parent, const QStringList& titles, const QList<QWidget*>& pages)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabBar = new QTabBar(box);
    m_tabBar->setDrawBase(true);
    m_tabBar->setExpanding(false);
    for (const QString& title : titles)
        m_tabBar->addTab(title);
    layout->addWidget(m_tabBar, 0, Qt::AlignHCenter);
    m_tabView = new QStackedWidget(box);
    for (QWidget* page : pages)
        m_tabView->addWidget(page);
    layout->addWidget(m_tabView);
    // The click signal is sent for the user's clicks but not for setCurrentIndex, so showTab can
    // move the bar during a fill without storing. A click beside the tabs gives -1.
    connect(m_tabBar, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0)
            selectTab(index);
    });
    return box;
}

// Display only; selectTab is the way that also stores. The M4A pane has pages but no tab bar,
// hence the check.
void RenderCodedPane::showTab(int index)
{
    m_tabView->setCurrentIndex(index);
    if (m_tabBar)
        m_tabBar->setCurrentIndex(index);
}

void RenderCodedPane::selectTab(int index)
{
    view();
    if (!m_tabView || index < 0 || index >= m_tabView->count())
        return;
    showTab(index);
    itemChanged(m_tabView);
}

// activated does not come from setCurrentIndex, just as clicked does not come from setChecked, so
// filling pop-ups and check boxes stores nothing and only the sliders have to look at m_filling.
void RenderCodedPane::connectPopup(QComboBox* popup)
{
    connect(popup, &QComboBox::activated, this, [this, popup] { itemChanged(popup); });
}

void RenderCodedPane::connectButton(QCheckBox* button)
{
    connect(button, &QCheckBox::clicked, this, [this, button] { itemChanged(button); });
}

// A drag is stored once, at its end: valueChanged is ignored while the knob is held down, and
// sliderReleased follows.
void RenderCodedPane::connectSlider(QBLSlider* slider)
{
    connect(slider, &QSlider::sliderReleased, this, [this, slider] { itemChanged(slider); });
    // Keys and wheel move it without a drag.
    connect(slider, &QSlider::valueChanged, this, [this, slider] {
        if (!m_filling && !slider->isSliderDown())
            itemChanged(slider);
    });
}

// M4A.

QWidget* RenderM4APane::loadView()
{
    auto* view = new QWidget;
    auto* outer = outerLayout(view);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    m_encodingPopup = new QComboBox(view);
    m_encodingPopup->addItem(renderCodedPanesText("RenderPane_encodingAAC"), QStringLiteral("AAC"));
    m_encodingPopup->addItem(renderCodedPanesText("RenderPane_encodingAppleLossless"), QStringLiteral("Apple Lossless"));
    form->addRow(renderCodedPanesText("RenderPane_encoding"), m_encodingPopup);
    QWidget* ratePage = nullptr;
    m_bitratePopup = ratePopup(view, AACBitrates);
    page(ratePage)->addRow(renderCodedPanesText("RenderPane_bitRate"), m_bitratePopup);
    QWidget* depthPage = nullptr;
    m_bitDepthPopup = depthPopup(view, {16, 24});
    page(depthPage)->addRow(renderCodedPanesText("RenderPane_bitDepth"), m_bitDepthPopup);
    m_tabView = new QStackedWidget(view);
    // The order of the pages is used as a number: showTab gets 0 for the rate page and 1 for the
    // depth page.
    m_tabView->addWidget(ratePage);
    m_tabView->addWidget(depthPage);
    form->addRow(m_tabView);
    outer->addStretch(1);
    for (QComboBox* popup : {m_encodingPopup.data(), m_bitratePopup.data(), m_bitDepthPopup.data()})
        connectPopup(popup);
    return view;
}

bool RenderM4APane::isAAC() const
{
    return term(m_encodingPopup) == QLatin1String("AAC");
}

void RenderM4APane::paneWillAppear()
{
    fill([this](Filler& f) {
        f.select(m_encodingPopup, RenderCodedPanesEncoding);
        f.select(m_bitratePopup, RenderCodedPanesBitrate);
        f.select(m_bitDepthPopup, RenderCodedPanesBitDepth);
        showTab(isAAC() ? 0 : 1);
    });
}

// Stores bit rate and bit depth together whichever page is in front, so the hidden choice is still
// there when the encoding is switched back.
void RenderM4APane::itemChanged(QObject* sender)
{
    view();
    if (sender == m_encodingPopup)
        showTab(isAAC() ? 0 : 1);
    storeInstructions({{RenderCodedPanesEncoding, term(m_encodingPopup)}, {RenderCodedPanesBitDepth, tag(m_bitDepthPopup)}, {RenderCodedPanesBitrate, tag(m_bitratePopup)}});
}

// Passes on one of the two numbers: AAC at 256 gives format, encoding and bitrate 256, the
// lossless encoding at 24 bits gives bitDepth 24 and no bitrate.
QVariantMap RenderM4APane::instructions()
{
    view();
    QVariantMap entry{{Format, QStringLiteral("M4A")}, {RenderCodedPanesEncoding, term(m_encodingPopup)}};
    if (isAAC())
        entry.insert(RenderCodedPanesBitrate, tag(m_bitratePopup));
    else
        entry.insert(RenderCodedPanesBitDepth, tag(m_bitDepthPopup));
    return entry;
}

// FLAC.

QWidget* RenderFLACPane::loadView()
{
    auto* view = new QWidget;
    auto* outer = outerLayout(view);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    m_bitDepthPopup = depthPopup(view, {8, 16, 24});
    form->addRow(renderCodedPanesText("RenderPane_bitDepth"), m_bitDepthPopup);

    QWidget* simple = nullptr;
    m_compressionSlider = makeSlider(view, 0, 1);
    page(simple)->addRow(renderCodedPanesText("RenderFLACPane_compression"),
                         labelled(m_compressionSlider, "RenderFLACPane_fastest", "RenderFLACPane_smallest"));
    QWidget* advanced = nullptr;
    QFormLayout* advancedForm = page(advanced);
    m_midSideEncodingPopup = termPopup(view, "RenderFLACPane_midSide_", {"none", "enabled", "adaptive"});
    advancedForm->addRow(renderCodedPanesText("RenderFLACPane_midSideEncoding"), m_midSideEncodingPopup);
    m_qlpPrecisionPopup = termPopup(view, "RenderFLACPane_qlp_", {"default", "evaluateNeighbors"});
    advancedForm->addRow(renderCodedPanesText("RenderFLACPane_qlpPrecision"), m_qlpPrecisionPopup);
    m_orderModelsPopup = termPopup(view, "RenderFLACPane_orderModels_", {"estimate", "evaluateAll"});
    advancedForm->addRow(renderCodedPanesText("RenderFLACPane_orderModels"), m_orderModelsPopup);
    m_maxOrderSlider = makeSlider(view, 0, 8);
    m_maxOrderSlider->setTickPosition(QSlider::TicksBelow);
    // Eight intervals over the slider's steps put a tick at each whole order from 0 to 8.
    m_maxOrderSlider->setTickInterval(QBLSlider::steps / 8);
    advancedForm->addRow(renderCodedPanesText("RenderFLACPane_maxOrder"), labelled(m_maxOrderSlider, "RenderFLACPane_maxOrderLow", "RenderFLACPane_maxOrderHigh"));
    outer->addWidget(makeTabs(view, {renderCodedPanesText("RenderPane_tabSimple"), renderCodedPanesText("RenderPane_tabAdvanced")}, {simple, advanced}));
    outer->addStretch(1);

    for (QComboBox* popup : {m_bitDepthPopup.data(), m_midSideEncodingPopup.data(), m_qlpPrecisionPopup.data(), m_orderModelsPopup.data()})
        connectPopup(popup);
    connectSlider(m_compressionSlider);
    connectSlider(m_maxOrderSlider);
    return view;
}

void RenderFLACPane::paneWillAppear()
{
    fill([this](Filler& f) {
        f.select(m_bitDepthPopup, RenderCodedPanesBitDepth);
        f.slider(m_compressionSlider, Quality);
        f.select(m_midSideEncodingPopup, MidSide);
        f.select(m_qlpPrecisionPopup, QLP);
        f.select(m_orderModelsPopup, OrderModels);
        f.slider(m_maxOrderSlider, MaxOrder);
        showTab(f.index(Tab, m_tabView->count()));
    });
}

// Setting the rounded value raises valueChanged, which calls this method again; the second pass
// rounds to the same number and the knob stays put, so it ends there. A drag to 4.6 snaps to 5 and
// stores 5. The values of both tabs are stored, so switching tabs loses neither.
void RenderFLACPane::itemChanged(QObject* sender)
{
    view();
    // The order is a whole number: the knob snaps to it.
    if (sender == m_maxOrderSlider && !isFilling())
        m_maxOrderSlider->setDoubleValue(std::round(m_maxOrderSlider->doubleValue()));
    storeInstructions({{RenderCodedPanesBitDepth, tag(m_bitDepthPopup)},
                       {Tab, m_tabView->currentIndex()},
                       {Quality, m_compressionSlider->doubleValue()},
                       {MidSide, term(m_midSideEncodingPopup)},
                       {QLP, term(m_qlpPrecisionPopup)},
                       {OrderModels, term(m_orderModelsPopup)},
                       {MaxOrder, int(std::lround(m_maxOrderSlider->doubleValue()))}});
}

// Tab 0 passes on the quality alone, the other tab its four explicit encoder settings and no
// quality; the two sets do not go out together.
QVariantMap RenderFLACPane::instructions()
{
    view();
    QVariantMap entry{{Format, QStringLiteral("FLAC")}, {RenderCodedPanesBitDepth, tag(m_bitDepthPopup)}};
    if (m_tabView->currentIndex() != 0) {
        entry.insert(MidSide, term(m_midSideEncodingPopup));
        entry.insert(QLP, term(m_qlpPrecisionPopup));
        entry.insert(OrderModels, term(m_orderModelsPopup));
        entry.insert(MaxOrder, int(std::lround(m_maxOrderSlider->doubleValue())));
    } else {
        entry.insert(Quality, m_compressionSlider->doubleValue());
    }
    return entry;
}

// Ogg Vorbis.

QWidget* RenderVorbisPane::loadView()
{
    auto* view = new QWidget;
    auto* outer = outerLayout(view);
    QWidget* simple = nullptr;
    m_qualitySlider = makeSlider(view, 0, 1);
    page(simple)->addRow(renderCodedPanesText("RenderVorbisPane_quality"), labelled(m_qualitySlider, "RenderPane_qualityLow", "RenderPane_qualityHigh"));
    QWidget* advanced = nullptr;
    QFormLayout* form = page(advanced);
    m_methodPopup = termPopup(view, "RenderVorbisPane_method_", {"variable", "average", "constant"});
    form->addRow(renderCodedPanesText("RenderVorbisPane_method"), m_methodPopup);
    m_targetBitRatePopup = ratePopup(view, VorbisBitrates);
    form->addRow(renderCodedPanesText("RenderVorbisPane_targetBitRate"), m_targetBitRatePopup);
    m_minimumBitRatePopup = ratePopup(view, VorbisBitrates);
    form->addRow(renderCodedPanesText("RenderVorbisPane_minimumBitRate"), m_minimumBitRatePopup);
    m_maximumBitRatePopup = ratePopup(view, VorbisBitrates);
    form->addRow(renderCodedPanesText("RenderVorbisPane_maximumBitRate"), m_maximumBitRatePopup);
    m_lowpassFilterSlider = makeSlider(view, MinimumLowpass, MaximumLowpass);
    form->addRow(renderCodedPanesText("RenderVorbisPane_lowpassFilter"), labelled(m_lowpassFilterSlider, "RenderVorbisPane_lowpassLow", "RenderVorbisPane_lowpassHigh"));
    m_impulseBiasSlider = makeSlider(view, -15, 0);
    form->addRow(renderCodedPanesText("RenderVorbisPane_impulseBias"), labelled(m_impulseBiasSlider, "RenderVorbisPane_impulseBiasLow", "RenderVorbisPane_impulseBiasHigh"));
    outer->addWidget(makeTabs(view, {renderCodedPanesText("RenderPane_tabSimple"), renderCodedPanesText("RenderPane_tabAdvanced")}, {simple, advanced}));
    outer->addStretch(1);

    for (QComboBox* popup : {m_methodPopup.data(), m_targetBitRatePopup.data(), m_minimumBitRatePopup.data(), m_maximumBitRatePopup.data()})
        connectPopup(popup);
    for (QBLSlider* slider : {m_qualitySlider.data(), m_lowpassFilterSlider.data(), m_impulseBiasSlider.data()})
        connectSlider(slider);
    return view;
}

void RenderVorbisPane::awakeFromNib()
{
    for (QBLSlider* slider : {m_lowpassFilterSlider.data(), m_impulseBiasSlider.data()}) {
        slider->setDelegate(this);
        slider->setUsesTip(true);
    }
}

std::optional<QString> RenderVorbisPane::tipTextForSlider(QBLSlider* slider)
{
    // The slider holds the decimal logarithm of the frequency in hertz. 3.5 gives 3.16 kHz and
    // reads 3.2 kHz, 4.2 gives 15.85 and reads 16 kHz: a decimal is shown only below 10.
    if (slider == m_lowpassFilterSlider) {
        const double kHz = std::pow(10.0, slider->doubleValue()) / 1000;
        return kHz < 10 ? QString::asprintf("%.1f kHz", kHz) : QString::asprintf("%.0f kHz", kHz);
    }
    if (slider == m_impulseBiasSlider)
        return QString::asprintf("%.1f", slider->doubleValue());
    return std::nullopt;
}

// The bounds count for the variable method alone, the one for which instructions() passes them on.
// A fill has to call this itself, because setting the pop-up from code does not reach itemChanged.
void RenderVorbisPane::enableBitRateBounds()
{
    const bool variable = term(m_methodPopup) == QLatin1String("variable");
    m_minimumBitRatePopup->setEnabled(variable);
    m_maximumBitRatePopup->setEnabled(variable);
}

void RenderVorbisPane::paneWillAppear()
{
    fill([this](Filler& f) {
        f.slider(m_qualitySlider, Quality);
        f.select(m_methodPopup, Method);
        f.select(m_targetBitRatePopup, Target);
        f.select(m_minimumBitRatePopup, MinimumRate);
        f.select(m_maximumBitRatePopup, MaximumRate);
        // A number outside the range (the factory 1.0 among them) stands at
        // the top: no lowpass, rather than the 2 kHz at the bottom.
        const QVariant lowpass = f.settings.value(Lowpass);
        const auto value = lowpass.typeId() == QMetaType::QString ? std::nullopt : RenderValues::number(lowpass);
        if (value && *value >= MinimumLowpass && *value <= MaximumLowpass) {
            m_lowpassFilterSlider->setDoubleValue(*value);
        } else {
            m_lowpassFilterSlider->setDoubleValue(MaximumLowpass);
            // A number outside the range is shown at the top but not counted as a repair, so a
            // stored 1.0 stays until something else is stored; a missing or non-numeric value is
            // written back. f.slider would treat both as repairs and ask for the factory 1.0,
            // below the range.
            f.repaired = f.repaired || !value;
        }
        f.slider(m_impulseBiasSlider, ImpulseBias);
        enableBitRateBounds();
        showTab(f.index(Tab, m_tabView->count()));
    });
}

void RenderVorbisPane::itemChanged(QObject* sender)
{
    view();
    if (sender == m_methodPopup)
        enableBitRateBounds();
    storeInstructions({{Tab, m_tabView->currentIndex()},
                       {Quality, m_qualitySlider->doubleValue()},
                       {Method, term(m_methodPopup)},
                       {Target, tag(m_targetBitRatePopup)},
                       {Lowpass, m_lowpassFilterSlider->doubleValue()},
                       {ImpulseBias, m_impulseBiasSlider->doubleValue()},
                       {MinimumRate, tag(m_minimumBitRatePopup)},
                       {MaximumRate, tag(m_maximumBitRatePopup)}});
}

// The simple tab gives the quality alone. The advanced tab leaves the quality out and adds the
// rate bounds only for the variable method.
QVariantMap RenderVorbisPane::instructions()
{
    view();
    QVariantMap entry{{Format, QStringLiteral("Ogg Vorbis")}};
    if (m_tabView->currentIndex() == 0) {
        entry.insert(Quality, m_qualitySlider->doubleValue());
        return entry;
    }
    const QString method = term(m_methodPopup);
    entry.insert(Method, method);
    entry.insert(Target, tag(m_targetBitRatePopup));
    // Converted for the render: a slider value of 4 goes out as 10, in kHz, while the settings
    // keep the 4.
    entry.insert(Lowpass, std::pow(10.0, m_lowpassFilterSlider->doubleValue()) / 1000);
    entry.insert(ImpulseBias, m_impulseBiasSlider->doubleValue());
    if (method == QLatin1String("variable")) {
        entry.insert(MinimumRate, tag(m_minimumBitRatePopup));
        entry.insert(MaximumRate, tag(m_maximumBitRatePopup));
    }
    return entry;
}

// MP3.

QWidget* RenderMP3Pane::loadView()
{
    auto* view = new QWidget;
    auto* outer = outerLayout(view);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    m_bitRatePopup = ratePopup(view, MP3Bitrates);
    form->addRow(renderCodedPanesText("RenderPane_bitRate"), m_bitRatePopup);
    m_qualitySlider = makeSlider(view, 0, 1);
    form->addRow(renderCodedPanesText("RenderMP3Pane_quality"), labelled(m_qualitySlider, "RenderPane_qualityLow", "RenderPane_qualityHigh"));
    m_vbrButton = new QCheckBox(renderCodedPanesText("RenderMP3Pane_vbr"), view);
    form->addRow(QString(), m_vbrButton);
    m_jointStereoButton = new QCheckBox(renderCodedPanesText("RenderMP3Pane_jointStereo"), view);
    form->addRow(QString(), m_jointStereoButton);
    outer->addStretch(1);
    connectPopup(m_bitRatePopup);
    connectSlider(m_qualitySlider);
    connectButton(m_vbrButton);
    connectButton(m_jointStereoButton);
    return view;
}

void RenderMP3Pane::paneWillAppear()
{
    fill([this](Filler& f) {
        f.slider(m_qualitySlider, Quality);
        f.select(m_bitRatePopup, RenderCodedPanesBitrate);
        m_vbrButton->setChecked(f.boolean(VBR));
        m_jointStereoButton->setChecked(f.boolean(JointStereo));
    });
}

// The sender is ignored because no control here changes another one's state. The flags are written
// as 1 and 0, numbers that Filler::boolean accepts.
void RenderMP3Pane::itemChanged(QObject*)
{
    view();
    storeInstructions({{Quality, m_qualitySlider->doubleValue()},
                       {RenderCodedPanesBitrate, tag(m_bitRatePopup)},
                       {VBR, m_vbrButton->isChecked() ? 1 : 0},
                       {JointStereo, m_jointStereoButton->isChecked() ? 1 : 0}});
}

// Bit rate and quality both go out whether or not VBR is ticked.
QVariantMap RenderMP3Pane::instructions()
{
    view();
    return {{Format, QStringLiteral("MP3")},
            {RenderCodedPanesBitrate, tag(m_bitRatePopup)},
            {Quality, m_qualitySlider->doubleValue()},
            {VBR, m_vbrButton->isChecked() ? 1 : 0},
            {JointStereo, m_jointStereoButton->isChecked() ? 1 : 0}};
}

/*
 * Gives six uncompressed or container formats one shared options pane. Each subclass only
 * describes itself through traits(), from which loadView() builds the controls that apply; a
 * control left out stays null, and the other methods test for that. paneWillAppear() fills the
 * controls from the stored options with the factory ones as fallback, itemChanged() applies the
 * rules between controls and stores them, and instructions() makes the render's entry from what
 * the controls show. The mono format adds its own test of the channel count.
 */
#include "project/render/RenderLinearPCMPanes.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/files/QBLAudioFilenameSchemes.h"
#include "project/render/RenderPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

// The second argument has to be RenderFormatDetailsPane: the format list keeps only rows whose
// class is registered below it, and makes the panes by class name.
QBL_REGISTER_CLASS(RenderAIFFPane, RenderFormatDetailsPane);
QBL_REGISTER_CLASS(RenderWAVEPane, RenderFormatDetailsPane);
QBL_REGISTER_CLASS(RenderSFILPane, RenderFormatDetailsPane);
QBL_REGISTER_CLASS(RenderCAFPane, RenderFormatDetailsPane);
QBL_REGISTER_CLASS(RenderAUPane, RenderFormatDetailsPane);
QBL_REGISTER_CLASS(RenderWAV64Pane, RenderFormatDetailsPane);

namespace {

// These keys serve both the stored options and the render's entry, so renaming one changes both
// and loses what users have stored under the old name.
const QString BitDepth = QStringLiteral("bitDepth");
const QString FloatingPoint = QStringLiteral("isFloatingPoint");
const QString CueSheet = QStringLiteral("includeCueSheet");
const QString Scheme = QStringLiteral("schemeExpression");
const QString Encoding = QStringLiteral("encoding");
const QString Bitrate = QStringLiteral("bitrate");

QVariantMap depthAndFloat()
{
    return {{BitDepth, 16}, {FloatingPoint, false}};
}

// The name given must be the pane's class name, because paneWillAppear() asks for the factory
// values by className(). No scheme is registered: its absence means one interleaved file.
const RenderDefaults::Registration s_aiff("RenderAIFFPane", [] {
    return QVariantMap{{BitDepth, 16}, {FloatingPoint, false}, {CueSheet, false}};
});
const RenderDefaults::Registration s_wave("RenderWAVEPane", [] {
    return QVariantMap{{BitDepth, 16}, {Encoding, QStringLiteral("PCM")}, {FloatingPoint, false}, {CueSheet, false}};
});
const RenderDefaults::Registration s_sfil("RenderSFILPane", [] { return QVariantMap{{BitDepth, 16}}; });
const RenderDefaults::Registration s_caf("RenderCAFPane", [] {
    return QVariantMap{{Encoding, QStringLiteral("PCM")}, {BitDepth, 16}, {FloatingPoint, false}, {Bitrate, 256}};
});
const RenderDefaults::Registration s_au("RenderAUPane", depthAndFloat);
const RenderDefaults::Registration s_w64("RenderWAV64Pane", depthAndFloat);

// The factory bit rate of 256 has to stay in this list, since select() falls back to it.
const QList<int> CAFBitrates = {64, 96, 128, 160, 192, 256, 320};

// The stored value of `key`, else the factory one.
QVariant stored(const QVariantMap& settings, const QVariantMap& factory, const QString& key)
{
    return settings.contains(key) ? settings.value(key) : factory.value(key);
}

}  // namespace

QWidget* RenderLinearPCMPane::loadView()
{
    const Traits t = traits();
    auto* view = new QWidget;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    outer->addStretch(1);

    // The depth controls get a page of their own because they either stand directly in the form or
    // become one of two pages switched by the encoding.
    auto* depthPage = new QWidget;
    auto* depthForm = new QFormLayout(depthPage);
    depthForm->setContentsMargins(0, 0, 0, 0);
    m_bitDepthPopup = new QComboBox(depthPage);
    // The number replaces "%ld" in the localized text; the item's data is the int that is stored
    // and compared.
    for (int depth : t.depths)
        m_bitDepthPopup->addItem(QBLLocalizedString(QStringLiteral("RenderPane_bits")).replace(QStringLiteral("%ld"), QString::number(depth)), depth);
    depthForm->addRow(QBLLocalizedString(QStringLiteral("RenderPane_bitDepth")), m_bitDepthPopup);
    // activated and clicked are not sent by setCurrentIndex() or setChecked(), so filling the pane
    // does not store anything.
    connect(m_bitDepthPopup, &QComboBox::activated, this, [this] { itemChanged(m_bitDepthPopup); });
    if (t.floatingPoint) {
        m_floatingPointButton = new QCheckBox(QBLLocalizedString(QStringLiteral("RenderPane_floatingPoint")), depthPage);
        depthForm->addRow(QString(), m_floatingPointButton);
        connect(m_floatingPointButton, &QCheckBox::clicked, this, [this] { itemChanged(m_floatingPointButton); });
    }

    if (t.encoding) {
        m_encodingPopup = new QComboBox(view);
        m_encodingPopup->addItem(QBLLocalizedString(QStringLiteral("RenderPane_encodingPCM")), QStringLiteral("PCM"));
        m_encodingPopup->addItem(QBLLocalizedString(QStringLiteral("RenderPane_encodingAAC")), QStringLiteral("AAC"));
        m_encodingPopup->addItem(QBLLocalizedString(QStringLiteral("RenderPane_encodingAppleLossless")), QStringLiteral("Apple Lossless"));
        form->addRow(QBLLocalizedString(QStringLiteral("RenderPane_encoding")), m_encodingPopup);
        connect(m_encodingPopup, &QComboBox::activated, this, [this] { itemChanged(m_encodingPopup); });
        m_tabView = new QStackedWidget(view);
        // The order of the pages counts: 0 is depth, 1 is bit rate. paneWillAppear() and
        // itemChanged() select them by these numbers.
        m_tabView->addWidget(depthPage);
        auto* ratePage = new QWidget;
        auto* rateForm = new QFormLayout(ratePage);
        rateForm->setContentsMargins(0, 0, 0, 0);
        m_bitratePopup = new QComboBox(ratePage);
        for (int rate : CAFBitrates)
            m_bitratePopup->addItem(QBLLocalizedString(QStringLiteral("RenderPane_kbps")).replace(QStringLiteral("%ld"), QString::number(rate)), rate);
        rateForm->addRow(QBLLocalizedString(QStringLiteral("RenderPane_bitRate")), m_bitratePopup);
        connect(m_bitratePopup, &QComboBox::activated, this, [this] { itemChanged(m_bitratePopup); });
        m_tabView->addWidget(ratePage);
        form->addRow(m_tabView);
    } else {
        form->addRow(depthPage);
    }

    if (!t.schemeExtension.isEmpty()) {
        m_schemePopup = new QComboBox(view);
        // The menu is made once per sheet: schemes switched on later show in the next one.
        m_schemePopup->addItem(QStringLiteral("%1: <%2.%3>")
                                   .arg(QBLLocalizedString(QStringLiteral("RenderPane_interleaved")),
                                        QBLLocalizedString(QStringLiteral("QBLAudioFilenameScheme_descriptionFilename")),
                                        t.schemeExtension));
        // Null and disabled schemes are left out of the menu. The expression is what gets stored,
        // so a scheme is recognized by it and not by its title.
        for (const auto& scheme : QBLAudioFilenameSchemes::sharedInstance().schemes())
            if (scheme && scheme->enabled())
                m_schemePopup->addItem(QStringLiteral("%1: <%2>").arg(QBLLocalizedString(QStringLiteral("RenderPane_split")),
                                                                   scheme->descriptionWithExtension(t.schemeExtension)),
                                       scheme->expression());
        form->addRow(QBLLocalizedString(QStringLiteral("RenderPane_channels")), m_schemePopup);
        connect(m_schemePopup, &QComboBox::activated, this, [this] { itemChanged(m_schemePopup); });
        m_includeCueSheetButton = new QCheckBox(QBLLocalizedString(QStringLiteral("RenderPane_includeCueSheet")), view);
        form->addRow(QString(), m_includeCueSheetButton);
        connect(m_includeCueSheetButton, &QCheckBox::clicked, this, [this] { itemChanged(m_includeCueSheetButton); });
    }
    return view;
}

// False as well for a format without a choice of encoding.
bool RenderLinearPCMPane::isAAC() const
{
    return m_encodingPopup && m_encodingPopup->currentData().toString() == QLatin1String("AAC");
}

// Empty stands for one interleaved file, and also for a format that has no scheme menu.
QString RenderLinearPCMPane::selectedScheme() const
{
    return m_schemePopup ? RenderValues::string(m_schemePopup->currentData()) : QString();
}

// Floating point exists only at 32 bits. Going from 32 to 24 unticks and disables the box; going
// back to 32 enables it but does not restore the tick.
void RenderLinearPCMPane::applyDepthRule()
{
    if (!m_floatingPointButton)
        return;
    const bool at32 = m_bitDepthPopup->currentData().toInt() == 32;
    if (!at32)
        m_floatingPointButton->setChecked(false);
    m_floatingPointButton->setEnabled(at32);
}

void RenderLinearPCMPane::paneWillAppear()
{
    view();
    const QVariantMap factory = RenderDefaults::factory(className());
    const QVariantMap settings = storedInstructions();
    // Tries the stored number, then the factory one, then the first item. A stored bit rate of 200
    // is not in the list, so 256 is selected.
    auto select = [&](QComboBox* popup, const QString& key) {
        if (!popup)
            return;
        const auto value = RenderValues::integer(stored(settings, factory, key));
        int index = value ? QBLExtension::indexOfItemWithData(*popup, int(*value)) : -1;
        if (index < 0)
            index = QBLExtension::indexOfItemWithData(*popup, factory.value(key));
        popup->setCurrentIndex(std::max(index, 0));
    };
    // Depth comes first, then the rule, then the floating point box, which is enabled only if the
    // depth allows it. Stored as 32 and 1 the box ends up ticked; stored as 24 and 1 it stays
    // unticked and disabled.
    select(m_bitDepthPopup, BitDepth);
    applyDepthRule();
    if (m_floatingPointButton && m_floatingPointButton->isEnabled())
        m_floatingPointButton->setChecked(RenderValues::boolean(stored(settings, factory, FloatingPoint)));
    if (m_encodingPopup) {
        int index = QBLExtension::indexOfItemWithData(*m_encodingPopup, RenderValues::string(stored(settings, factory, Encoding)));
        // An unknown encoding ends at item 0, PCM, and the page is chosen after the popup is set
        // because isAAC() reads the popup.
        m_encodingPopup->setCurrentIndex(std::max(index, 0));
        m_tabView->setCurrentIndex(isAAC() ? 1 : 0);
        select(m_bitratePopup, Bitrate);
    }
    if (m_schemePopup) {
        // Read straight from the settings, as there is no factory scheme to fall back to.
        const QString expression = RenderValues::string(settings.value(Scheme));
        const int index = expression.isEmpty() ? 0 : QBLExtension::indexOfItemWithData(*m_schemePopup, expression);
        // A scheme no longer enabled: one interleaved file.
        m_schemePopup->setCurrentIndex(std::max(index, 0));
        RenderPanel* sheet = panel();
        // A cue sheet needs track labels and the whole workspace as content. Both can change while
        // another pane is open, so they are tested at each appearance; without a sheet the box is
        // disabled.
        const bool hasTrack = sheet && workspaceHasLabelOfType(sheet->workspace().get(), QStringLiteral("track"));
        const bool workspaceContent =
            sheet && RenderValues::string(sheet->instructions().value(QStringLiteral("content"))) == QLatin1String("workspace");
        const bool enabled = hasTrack && workspaceContent;
        m_includeCueSheetButton->setEnabled(enabled);
        m_includeCueSheetButton->setChecked(enabled && RenderValues::boolean(stored(settings, factory, CueSheet)));
    }
}

void RenderLinearPCMPane::itemChanged(QObject* sender)
{
    view();
    // Page and depth rule are brought up to date before the controls are read below, so what is
    // stored already follows the rules. Leaving 32 bits thus stores floating point as 0.
    if (sender == m_encodingPopup)
        m_tabView->setCurrentIndex(isAAC() ? 1 : 0);
    if (sender == m_bitDepthPopup)
        applyDepthRule();
    QVariantMap settings{{BitDepth, m_bitDepthPopup->currentData().toInt()}};
    if (m_floatingPointButton)
        settings.insert(FloatingPoint, m_floatingPointButton->isChecked() ? 1 : 0);
    if (m_encodingPopup) {
        // The bit rate is stored whatever the encoding, and so is the depth, so switching
        // encodings back and forth loses neither.
        settings.insert(Encoding, m_encodingPopup->currentData().toString());
        settings.insert(Bitrate, m_bitratePopup->currentData().toInt());
    }
    if (m_schemePopup) {
        settings.insert(CueSheet, m_includeCueSheetButton->isChecked() ? 1 : 0);
        // The key is added only for a split scheme; paneWillAppear() takes a missing expression
        // for the interleaved item.
        if (const QString scheme = selectedScheme(); !scheme.isEmpty())
            settings.insert(Scheme, scheme);
    }
    storeInstructions(settings);
}

QVariantMap RenderLinearPCMPane::instructions()
{
    view();
    const Traits t = traits();
    QVariantMap entry{{QStringLiteral("format"), t.format}};
    // A format with a popup names the chosen encoding, one marked alwaysPCM names "PCM" without
    // offering a choice, and the others carry no encoding key.
    if (m_encodingPopup)
        entry.insert(Encoding, m_encodingPopup->currentData().toString());
    else if (t.alwaysPCM)
        entry.insert(Encoding, QStringLiteral("PCM"));
    // AAC is described by its bit rate alone, so the entry ends here: {format: CAF, encoding: AAC,
    // bitrate: 256}. Depth and floating point, though still set in the hidden page, must not get
    // in.
    if (isAAC()) {
        entry.insert(Bitrate, m_bitratePopup->currentData().toInt());
        return entry;
    }
    const int depth = m_bitDepthPopup->currentData().toInt();
    entry.insert(BitDepth, depth);
    // The key is present only where there is a choice. WAV at 32 bits with the box ticked gives
    // bitDepth 32 and isFloatingPoint 1; at 24 bits only bitDepth 24.
    if (depth == 32 && m_floatingPointButton)
        entry.insert(FloatingPoint, m_floatingPointButton->isChecked() ? 1 : 0);
    // The enabled state counts too, so a box that does not apply to the present content adds
    // nothing.
    if (m_includeCueSheetButton && m_includeCueSheetButton->isEnabled() && m_includeCueSheetButton->isChecked())
        entry.insert(CueSheet, true);
    if (const QString scheme = selectedScheme(); !scheme.isEmpty())
        entry.insert(Scheme, scheme);
    return entry;
}

// What a format does not set here keeps the default of Traits. An extension brings in both the
// scheme menu and the cue sheet box, so those two options come together.
RenderLinearPCMPane::Traits RenderAIFFPane::traits() const
{
    Traits t;
    t.format = QStringLiteral("AIFF");
    t.schemeExtension = QStringLiteral("aif");
    return t;
}

RenderLinearPCMPane::Traits RenderWAVEPane::traits() const
{
    Traits t;
    t.format = QStringLiteral("WAV");
    t.schemeExtension = QStringLiteral("wav");
    t.alwaysPCM = true;
    return t;
}

RenderLinearPCMPane::Traits RenderSFILPane::traits() const
{
    Traits t;
    t.format = QStringLiteral("SDI");
    t.floatingPoint = false;
    // The factory depth of 16 has to be among these. A stored depth outside them, such as 24, is
    // shown as 16.
    t.depths = {8, 16};
    return t;
}

RenderLinearPCMPane::Traits RenderCAFPane::traits() const
{
    Traits t;
    t.format = QStringLiteral("CAF");
    // This switch alone brings in the encoding popup, the second page and the bit rates.
    t.encoding = true;
    return t;
}

RenderLinearPCMPane::Traits RenderAUPane::traits() const
{
    Traits t;
    t.format = QStringLiteral("AU");
    return t;
}

RenderLinearPCMPane::Traits RenderWAV64Pane::traits() const
{
    Traits t;
    t.format = QStringLiteral("W64");
    return t;
}

// Only a workspace that renders to exactly one channel may go on. For a stereo one the text is
// given 1, the count allowed, and 2, the count found, in that order.
QString RenderSFILPane::reasonNotToContinue()
{
    const RenderPanel* sheet = panel();
    const auto workspace = sheet ? sheet->workspace() : nullptr;
    if (!workspace)
        return QBLLocalizedString(QStringLiteral("RenderFormatDetailsPane_reason_noWorkspace"));
    const quint64 channels = workspaceRenderChannels(*workspace);
    if (channels == 1)
        return {};
    return cocoaFormat(QBLLocalizedString(QStringLiteral("RenderFormatDetailsPane_reason_channels")), 1, channels);
}

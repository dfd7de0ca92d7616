/*
 * Lets the user switch dither on and set it up, and adds the matching "dither..." keys to the
 * render's instructions. One dictionary in the user defaults holds the settings: stored() reads
 * and repairs it, paneWillAppear() puts it into the controls, and store() rebuilds it from the
 * controls. The on/off box is the exception, since only awakeFromNib() reads it from the
 * dictionary. Because store() writes what the controls show, they must be filled before it runs.
 */
#include "project/render/RenderDitherPane.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(RenderDitherPane, RenderPane);

namespace {

// The keys stand above the registration below because objects in one file are initialized from top
// to bottom, so the strings exist even if factorySettings() is called at once.
const QString Enabled = QStringLiteral("enabled");
const QString Manufacturer = QStringLiteral("manufacturer");
const QString Depth = QStringLiteral("tellvaneDepth");
const QString ShapeKey = QStringLiteral("tellvaneShape");
const QString Amount = QStringLiteral("tellvaneAmount");
const QString AutoBlanking = QStringLiteral("tellvaneAutoBlanking");
const QString Tellvane = QStringLiteral("tellvane");

const RenderDefaults::Registration s_renderDitherPaneDefaults("RenderDitherPane", &RenderDitherPane::factorySettings,
                                              RenderDitherPane::DefaultsKey);

QString renderDitherPaneText(const QString& key)
{
    return QBLLocalizedString(key);
}

}  // namespace

// These values are both the registered defaults and what stored() falls back to, so each must be
// an item of its popup. A factory value missing from its popup would fail the check and be
// replaced by itself, marking the settings as repaired each time.
QVariantMap RenderDitherPane::factorySettings()
{
    return {{Enabled, 0},
            {Manufacturer, Tellvane},
            {Depth, 16},
            {ShapeKey, QStringLiteral("optimal")},
            {Amount, QStringLiteral("optimal")},
            {AutoBlanking, 0}};
}

RenderDitherPane::RenderDitherPane() = default;

QWidget* RenderDitherPane::loadView()
{
    auto* view = new QWidget;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    m_enabledButton = new QCheckBox(renderDitherPaneText(QStringLiteral("RenderDitherPane_enabled")), view);
    form->addRow(m_enabledButton);
    m_manufacturerPopup = new QComboBox(view);
    m_manufacturerPopup->addItem(renderDitherPaneText(QStringLiteral("RenderDitherPane_manufacturer_tellvane")), Tellvane);
    form->addRow(renderDitherPaneText(QStringLiteral("RenderDitherPane_manufacturer")), m_manufacturerPopup);

    m_manufacturerTabView = new QStackedWidget(view);
    auto* tellvane = new QWidget;
    // selectManufacturerTab() finds the page by this name, so it has to equal the data of the
    // maker's item in the popup.
    tellvane->setObjectName(Tellvane);
    auto* tellvaneForm = new QFormLayout(tellvane);
    tellvaneForm->setContentsMargins(0, 0, 0, 0);
    m_tellvaneDepthPopup = new QComboBox(tellvane);
    // The number replaces the "%ld" of the localized text, while the item's data stays an int.
    // stored() looks at the type of the first item's data to decide how to compare.
    for (int depth : {8, 12, 16, 20, 24, 32})
        m_tellvaneDepthPopup->addItem(renderDitherPaneText(QStringLiteral("RenderPane_bits")).replace(QStringLiteral("%ld"), QString::number(depth)), depth);
    tellvaneForm->addRow(renderDitherPaneText(QStringLiteral("RenderDitherPane_depth")), m_tellvaneDepthPopup);
    m_tellvaneShapePopup = new QComboBox(tellvane);
    for (const char* shape : {"optimal", "none", "low", "medium", "high"})
        m_tellvaneShapePopup->addItem(renderDitherPaneText(QStringLiteral("RenderDitherPane_shape_") + QLatin1String(shape)), QString::fromLatin1(shape));
    tellvaneForm->addRow(renderDitherPaneText(QStringLiteral("RenderDitherPane_shape")), m_tellvaneShapePopup);
    m_tellvaneAmountPopup = new QComboBox(tellvane);
    for (const char* amount : {"none", "low", "optimal", "high"})
        m_tellvaneAmountPopup->addItem(renderDitherPaneText(QStringLiteral("RenderDitherPane_amount_") + QLatin1String(amount)), QString::fromLatin1(amount));
    tellvaneForm->addRow(renderDitherPaneText(QStringLiteral("RenderDitherPane_amount")), m_tellvaneAmountPopup);
    m_tellvaneAutoBlankingButton = new QCheckBox(renderDitherPaneText(QStringLiteral("RenderDitherPane_autoBlanking")), tellvane);
    tellvaneForm->addRow(QString(), m_tellvaneAutoBlankingButton);
    m_manufacturerTabView->addWidget(tellvane);
    // Shown for a maker without settings of its own.
    m_manufacturerTabView->addWidget(new QWidget);
    form->addRow(m_manufacturerTabView);
    outer->addStretch(1);

    // The control is handed on so that itemChanged() can tell a change of maker from the rest.
    // These signals are not sent by setChecked() or setCurrentIndex(), so filling the controls
    // stores nothing by itself.
    for (QCheckBox* box : {m_enabledButton.data(), m_tellvaneAutoBlankingButton.data()})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    for (QComboBox* popup : {m_manufacturerPopup.data(), m_tellvaneDepthPopup.data(), m_tellvaneShapePopup.data(),
                             m_tellvaneAmountPopup.data()})
        connect(popup, &QComboBox::activated, this, [this, popup] { itemChanged(popup); });
    return view;
}

// The stored dictionary with every value checked against the controls'
// items: what does not fit (or is missing) is the factory value.
QVariantMap RenderDitherPane::stored(bool* repaired) const
{
    // `repaired` becomes true when a value had to be replaced, or when something other than a
    // dictionary was stored. No stored value at all gives the factory settings and does not count
    // as a repair by itself.
    const QVariantMap factory = factorySettings();
    const QVariant value = UserDefaults::standard().value(QString::fromLatin1(DefaultsKey));
    *repaired = value.isValid() && value.typeId() != QMetaType::QVariantMap;
    QVariantMap settings = value.typeId() == QMetaType::QVariantMap ? value.toMap() : factory;
    // Replaces just the one bad value, so the other settings survive. A stored depth of 18, which
    // the popup lacks, becomes 16 while the stored shape and amount stay.
    auto check = [&](const QString& key, bool fits) {
        if (!fits) {
            settings.insert(key, factory.value(key));
            *repaired = true;
        }
    };
    // A flag has to be numeric. Text is refused outright, even if it could be read as a number.
    auto isFlag = [&](const QString& key) {
        const QVariant v = settings.value(key);
        return v.typeId() != QMetaType::QString && RenderValues::number(v).has_value();
    };
    // The value must have the type of the popup's data as well as match an item: text for maker,
    // shape and amount, an integer for depth. A depth stored as the text "16" is therefore refused
    // and replaced by the number.
    auto carried = [&](const QComboBox* popup, const QString& key) {
        const QVariant v = settings.value(key);
        if (popup->itemData(0).typeId() == QMetaType::QString)
            return v.typeId() == QMetaType::QString && QBLExtension::indexOfItemWithData(*popup, v.toString()) >= 0;
        const auto n = v.typeId() == QMetaType::QString ? std::nullopt : RenderValues::integer(v);
        return n && QBLExtension::indexOfItemWithData(*popup, int(*n)) >= 0;
    };
    check(Enabled, isFlag(Enabled));
    check(Manufacturer, carried(m_manufacturerPopup, Manufacturer));
    check(Depth, carried(m_tellvaneDepthPopup, Depth));
    check(ShapeKey, carried(m_tellvaneShapePopup, ShapeKey));
    check(Amount, carried(m_tellvaneAmountPopup, Amount));
    check(AutoBlanking, isFlag(AutoBlanking));
    return settings;
}

void RenderDitherPane::awakeFromNib()
{
    bool repaired = false;
    // This has to come before paneWillAppear(). If that call finds something to repair it runs
    // store(), which writes the box's state, and a box not yet set would overwrite the stored one.
    m_enabledButton->setChecked(RenderValues::boolean(stored(&repaired).value(Enabled)));
    // The rest too, so the sheet's instructions and a change of the box
    // before the pane is shown carry the stored settings.
    paneWillAppear();
}

void RenderDitherPane::selectManufacturerTab()
{
    // Looks for the page named after the chosen maker. If there is none, the last page is shown,
    // so the blank page must stay the last one added.
    const QString code = m_manufacturerPopup->currentData().toString();
    for (int i = 0; i < m_manufacturerTabView->count(); ++i)
        if (m_manufacturerTabView->widget(i)->objectName() == code) {
            m_manufacturerTabView->setCurrentIndex(i);
            return;
        }
    m_manufacturerTabView->setCurrentIndex(m_manufacturerTabView->count() - 1);
}

void RenderDitherPane::paneWillAppear()
{
    view();
    bool repaired = false;
    // The on/off box is left as it is: it holds the user's choice since the sheet was loaded.
    const QVariantMap settings = stored(&repaired);
    QBLExtension::selectItemWithData(*m_manufacturerPopup, settings.value(Manufacturer).toString());
    selectManufacturerTab();
    QBLExtension::selectItemWithData(*m_tellvaneDepthPopup, int(RenderValues::integer(settings.value(Depth)).value_or(16)));
    QBLExtension::selectItemWithData(*m_tellvaneShapePopup, settings.value(ShapeKey).toString());
    QBLExtension::selectItemWithData(*m_tellvaneAmountPopup, settings.value(Amount).toString());
    m_tellvaneAutoBlankingButton->setChecked(RenderValues::boolean(settings.value(AutoBlanking)));
    // Written back only after the controls have taken the checked values, because store() reads
    // them from there. The next reading then finds nothing left to repair.
    if (repaired)
        store();
}

void RenderDitherPane::itemChanged(QObject* sender)
{
    view();
    // The page follows the maker first; the whole dictionary is then stored, whichever control was
    // changed.
    if (sender == m_manufacturerPopup)
        selectManufacturerTab();
    store();
}

// Writes the full dictionary from the controls, never a single key. The flags go in as 1 or 0,
// which the numeric test in stored() accepts.
void RenderDitherPane::store()
{
    UserDefaults::standard().setValue(QString::fromLatin1(DefaultsKey),
                                      QVariantMap{{Enabled, m_enabledButton->isChecked() ? 1 : 0},
                                                  {Manufacturer, m_manufacturerPopup->currentData()},
                                                  {Depth, m_tellvaneDepthPopup->currentData()},
                                                  {ShapeKey, m_tellvaneShapePopup->currentData()},
                                                  {Amount, m_tellvaneAmountPopup->currentData()},
                                                  {AutoBlanking, m_tellvaneAutoBlankingButton->isChecked() ? 1 : 0}});
}

QVariantMap RenderDitherPane::instructions()
{
    view();
    // An empty map means no dither key at all, either because the box is off or because the maker
    // is not the one handled here.
    if (!m_enabledButton->isChecked() || m_manufacturerPopup->currentData().toString() != Tellvane)
        return {};
    // These keys differ from the stored ones, and auto blanking is a bool here but a number in the
    // store.
    return {{QStringLiteral("ditherType"), Tellvane},
            {QStringLiteral("ditherBitDepth"), m_tellvaneDepthPopup->currentData().toInt()},
            {QStringLiteral("ditherShape"), m_tellvaneShapePopup->currentData().toString()},
            {QStringLiteral("ditherAmount"), m_tellvaneAmountPopup->currentData().toString()},
            {QStringLiteral("ditherAutoBlanking"), m_tellvaneAutoBlankingButton->isChecked()}};
}

/*
 * Lets the user choose what a render covers and whether a tail is kept, and turns that choice into
 * render instructions. Appearing fills the controls from the user defaults, or from the registered
 * factory values when no dictionary is stored. Committing a change in a control writes the whole
 * dictionary back, while instructions() reads the controls and not the store. The two tail limits
 * live as text in their fields and are parsed whenever needed, so the check, the store and the
 * instructions see the same typed value.
 */
#include "project/render/RenderContentPane.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Workspace.h"
#include "project/render/RenderPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QLocale>
#include <QStandardItemModel>

#include <cmath>

QBL_REGISTER_CLASS(RenderContentPane, RenderPane);

namespace {

constexpr char DefaultsKey[] = "RenderContentPane_instructions";
const QString Content = QStringLiteral("content");
const QString RetainTail = QStringLiteral("retainTail");
const QString TailLength = QStringLiteral("maximumTailLength");
const QString TailLevel = QStringLiteral("minimumTailLevel");

// The name given here is the key that paneWillAppear() and itemChanged() look the factory values
// up by, so the three must match.
const RenderDefaults::Registration s_defaults("RenderContentPane", [] {
    return QVariantMap{{Content, QStringLiteral("workspace")}, {RetainTail, 0}, {TailLength, 10.0}, {TailLevel, -80.0}};
});

// Empty or unreadable text gives no value. Text such as "inf" or "nan" does parse, which is why
// callers also test for a finite number.
std::optional<double> parsed(const QLineEdit* field)
{
    if (!field)
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(field->text().trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Uses the same C locale as parsed(), so text written here reads back whatever the user's locale.
// Twelve significant digits without trailing zeros show 10.0 as "10".
QString shown(double value)
{
    return QLocale::c().toString(value, 'g', 12);
}

}  // namespace

bool RenderContentPane::hasSelection() const
{
    const auto workspace = panel() ? panel()->workspace() : nullptr;
    // An empty range, such as a bare cursor position, does not count as a selection.
    return workspace && workspace->selectionRange().length > 0;
}

bool RenderContentPane::hasRegions() const
{
    return panel() && workspaceHasLabelOfType(panel()->workspace().get(), QStringLiteral("region"));
}

bool RenderContentPane::hasTracks() const
{
    return panel() && workspaceHasLabelOfType(panel()->workspace().get(), QStringLiteral("track"));
}

QWidget* RenderContentPane::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    m_contentPopup = new QComboBox(view);
    // The code is the item's data, which is stored and compared; only the title is localized.
    // updateItemFlags() goes by position, so this order must match its array.
    for (const char* code : {"workspace", "selection", "regions", "tracks"})
        m_contentPopup->addItem(QBLLocalizedString(QStringLiteral("RenderContentPane_") + QLatin1String(code)),
                                QString::fromLatin1(code));
    form->addRow(QBLLocalizedString(QStringLiteral("RenderContentPane_render")), m_contentPopup);
    m_retainTailButton = new QCheckBox(QBLLocalizedString(QStringLiteral("RenderContentPane_retainTail")), view);
    form->addRow(QString(), m_retainTailButton);
    m_maximumTailLengthText = new QLineEdit(view);
    m_maximumTailLengthText->setMaximumWidth(100);
    form->addRow(QBLLocalizedString(QStringLiteral("RenderContentPane_maximumTailLength")), m_maximumTailLengthText);
    m_minimumTailLevelText = new QLineEdit(view);
    m_minimumTailLevelText->setMaximumWidth(100);
    form->addRow(QBLLocalizedString(QStringLiteral("RenderContentPane_minimumTailLevel")), m_minimumTailLevelText);
    // activated and clicked come from the user alone, so filling the controls in paneWillAppear()
    // stores nothing.
    connect(m_contentPopup, &QComboBox::activated, this, &RenderContentPane::itemChanged);
    connect(m_retainTailButton, &QCheckBox::clicked, this, &RenderContentPane::itemChanged);
    for (QLineEdit* field : {m_maximumTailLengthText.data(), m_minimumTailLevelText.data()}) {
        connect(field, &QLineEdit::editingFinished, this, &RenderContentPane::itemChanged);
        // Typing only refreshes whether the render may continue; the value is stored once editing
        // finishes.
        connect(field, &QLineEdit::textChanged, this, &RenderPane::canContinueChanged);
    }
    connect(m_retainTailButton, &QCheckBox::toggled, this, &RenderPane::canContinueChanged);
    return view;
}

void RenderContentPane::updateItemFlags()
{
    auto* model = qobject_cast<QStandardItemModel*>(m_contentPopup->model());
    const bool enabled[] = {true, hasSelection(), hasRegions(), hasTracks()};
    for (int i = 0; i < m_contentPopup->count() && i < 4; ++i)
        if (QStandardItem* item = model ? model->item(i) : nullptr)
            item->setEnabled(enabled[i]);
}

void RenderContentPane::paneWillAppear()
{
    // Builds the controls if they do not exist yet; everything below dereferences them.
    view();
    updateItemFlags();
    const QVariantMap factory = RenderDefaults::factory(QStringLiteral("RenderContentPane"));
    const QVariant value = UserDefaults::standard().value(QString::fromLatin1(DefaultsKey));
    const QVariantMap settings = value.typeId() == QMetaType::QVariantMap ? value.toMap() : factory;
    QString content = RenderValues::string(settings.value(Content));
    // A stored "regions" in a workspace without region labels shows as "workspace", as does a code
    // no item carries.
    if ((content == QLatin1String("selection") && !hasSelection()) || (content == QLatin1String("regions") && !hasRegions())
        || (content == QLatin1String("tracks") && !hasTracks()) || QBLExtension::indexOfItemWithData(*m_contentPopup, content) < 0)
        content = QStringLiteral("workspace");  // shown, not stored
    QBLExtension::selectItemWithData(*m_contentPopup, content);
    m_retainTailButton->setChecked(RenderValues::boolean(settings.value(RetainTail)));
    // Each limit falls back by itself, so one unusable number does not discard the other settings.
    m_maximumTailLengthText->setText(
        shown(RenderValues::number(settings.value(TailLength)).value_or(factory.value(TailLength).toDouble())));
    m_minimumTailLevelText->setText(
        shown(RenderValues::number(settings.value(TailLevel)).value_or(factory.value(TailLevel).toDouble())));
    emit canContinueChanged();
}

std::optional<double> RenderContentPane::tailLength() const
{
    return parsed(m_maximumTailLengthText);
}

std::optional<double> RenderContentPane::tailLevel() const
{
    return parsed(m_minimumTailLevelText);
}

QString RenderContentPane::reasonNotToContinue()
{
    view();
    // With the tail off its limits are not used, so bad text in them does not block the render.
    if (!m_retainTailButton->isChecked())
        return {};
    const auto length = tailLength();
    const auto level = tailLevel();
    // Both ends are allowed: 0 and 3600 pass, 3601 does not.
    if (!length || !std::isfinite(*length) || *length < 0 || *length > MaximumTailLength)
        return cocoaFormat(QBLLocalizedString(QStringLiteral("RenderContentPane_reason_tailLength")), MaximumTailLength);
    // The level has no lower bound: -80 and 0 pass, 3 is refused.
    if (!level || !std::isfinite(*level) || *level > 0)
        return QBLLocalizedString(QStringLiteral("RenderContentPane_reason_tailLevel"));
    return {};
}

void RenderContentPane::itemChanged()
{
    const QVariantMap factory = RenderDefaults::factory(QStringLiteral("RenderContentPane"));
    QVariantMap settings{{Content, m_contentPopup->currentData().toString()},
                         {RetainTail, m_retainTailButton->isChecked() ? 1 : 0}};
    // Stored as typed when it reads as a number; the last usable value else.
    const QVariantMap old = UserDefaults::standard().dictionaryForKey(QString::fromLatin1(DefaultsKey));
    const auto length = tailLength();
    const auto level = tailLevel();
    // Only finiteness is tested, not the range: 5000 is stored although reasonNotToContinue()
    // refuses it, while "abc" keeps the number stored before, or the factory one.
    settings.insert(TailLength, length && std::isfinite(*length) ? QVariant(*length) : old.value(TailLength, factory.value(TailLength)));
    settings.insert(TailLevel, level && std::isfinite(*level) ? QVariant(*level) : old.value(TailLevel, factory.value(TailLevel)));
    UserDefaults::standard().setValue(QString::fromLatin1(DefaultsKey), settings);
    emit canContinueChanged();
}

QVariantMap RenderContentPane::instructions()
{
    view();
    QVariantMap share{{Content, m_contentPopup->currentData().toString()}};
    // Without a tail its three keys are left out altogether.
    if (m_retainTailButton->isChecked()) {
        share.insert(RetainTail, true);
        // An unreadable field becomes NaN instead of a plausible default; reasonNotToContinue()
        // reports that same field as a reason to stop.
        share.insert(TailLength, tailLength().value_or(qQNaN()));
        share.insert(TailLevel, tailLevel().value_or(qQNaN()));
    }
    return share;
}

/*
 * Copies the values of one automation between the model and a form of controls. setAutomation()
 * observes the model, whose change signals run update(), which refills the controls. A user's
 * change goes the other way, from a control's signal through itemChanged() or parameterChanged()
 * to a setter of the automation. The controls are made in loadView() and connected in
 * awakeFromNib(), so loadView() has to run first, and update() does nothing until the view is
 * loaded. Layer, workspace and processor are reached through effect(), and code that needs them
 * does without when it is null.
 */
#include "project/popovers/AutomationPopoverContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/arrangement/QBLValueMap.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/PopoverFields.h"
#include "project/popovers/PopoverTitleView.h"
#include "project/window/ClockControl.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(AutomationPopoverContent, ViewController);

namespace {

QString automationText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

}  // namespace

AutomationPopoverContent::AutomationPopoverContent() = default;

AutomationPopoverContent::~AutomationPopoverContent() = default;

// Null without an automation, without an owner, or when the owner is not an Effect, so a caller
// that tests the result need not test m_automation as well.
std::shared_ptr<Effect> AutomationPopoverContent::effect() const
{
    return m_automation ? std::dynamic_pointer_cast<Effect>(m_automation->effect()) : nullptr;
}

// Observations are filed under the automation's address, so the old ones are removed before
// m_automation is replaced; otherwise the old automation would go on refreshing this form. Null
// also unbinds the time fields and leaves the controls with their last contents.
void AutomationPopoverContent::setAutomation(const std::shared_ptr<Automation>& automation)
{
    if (m_automation)
        m_observations.removeAll(m_automation.get());
    m_automation = automation;
    if (!automation) {
        m_timeFields.setDocument(nullptr);
        m_timeFields.setWorkspace(nullptr);
        return;
    }
    ObservationScope& scope = m_observations.scope(automation.get());
    const auto refresh = [this] { update(); };
    scope.connect(automation.get(), &Automation::enabledChanged, refresh);
    scope.connect(automation.get(), &Automation::nameChanged, refresh);
    scope.connect(automation.get(), &Automation::parameterKeyChanged, refresh);
    scope.connect(automation.get(), &Automation::minimumChanged, refresh);
    scope.connect(automation.get(), &Automation::maximumChanged, refresh);
    scope.connect(automation.get(), &Automation::locationChanged, refresh);
    scope.connect(automation.get(), &Automation::lengthChanged, refresh);
    scope.connect(automation.get(), &Automation::shapeChanged, refresh);
    // update() reads the curve type from the value map, an object with a signal of its own. The
    // connection sits in the automation's scope, so removeAll() for the automation ends it too.
    if (const auto map = automation->valueMap())
        scope.connect(map.get(), &QBLValueMap::typeChanged, refresh);
    bindTimeFields();
    update();
}

void AutomationPopoverContent::bindTimeFields()
{
    const auto effect = this->effect();
    const auto layer = effect ? effect->layer() : nullptr;
    const auto workspace = layer ? layer->workspace() : nullptr;
    // An automation that left its owners keeps the settings it was shown with.
    if (!workspace)
        return;
    m_timeFields.setDocument(std::dynamic_pointer_cast<Document>(workspace->document()));
    m_timeFields.setWorkspace(workspace);
    m_timeFields.setSampleRate(layer->sampleRate());
}

QWidget* AutomationPopoverContent::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 10);
    column->setSpacing(8);

    auto* title = new PopoverTitleView(view);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(12, 6, 12, 8);
    m_enabledButton = new QCheckBox(title);
    m_nameText = new QLineEdit(title);
    m_nameText->setMinimumWidth(180);
    titleRow->addWidget(m_enabledButton);
    titleRow->addWidget(m_nameText, 1);
    column->addWidget(title);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 0, 12, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    // Rows are counted by hand: the last addWidget() of a row takes row++, so the label before it
    // must use plain row. A control without units spans columns 1 and 2.
    int row = 0;
    m_parameterPopup = new QComboBox(view);
    grid->addWidget(new QLabel(automationText("AutomationPopover_parameterLabel"), view), row, 0, Qt::AlignRight);
    grid->addWidget(m_parameterPopup, row++, 1, 1, 2);
    m_parameterRangeText = new QLabel(view);
    // Some ranges run to the largest float: the text is cut, the popover keeps its width.
    m_parameterRangeText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(m_parameterRangeText, row++, 1, 1, 2);

    m_minimumText = new QLineEdit(view);
    m_maximumText = new QLineEdit(view);
    m_minimumUnitsText = new QLabel(view);
    m_maximumUnitsText = new QLabel(view);
    const std::tuple<const char*, QLineEdit*, QLabel*> bounds[] = {
        {"AutomationPopover_minimumLabel", m_minimumText, m_minimumUnitsText},
        {"AutomationPopover_maximumLabel", m_maximumText, m_maximumUnitsText}};
    for (const auto& [label, field, units] : bounds) {
        field->setAlignment(Qt::AlignRight);
        field->setFixedWidth(80);
        grid->addWidget(new QLabel(automationText(label), view), row, 0, Qt::AlignRight);
        grid->addWidget(field, row, 1);
        grid->addWidget(units, row++, 2);
    }

    m_locationText = new TimeField(view);
    m_lengthText = new TimeField(view);
    m_endTimeText = new TimeField(view);
    const std::pair<const char*, TimeField*> times[] = {{"AutomationPopover_locationLabel", m_locationText},
                                                        {"AutomationPopover_lengthLabel", m_lengthText},
                                                        {"AutomationPopover_endLabel", m_endTimeText}};
    for (const auto& [label, field] : times) {
        field->setAlignment(Qt::AlignRight);
        grid->addWidget(new QLabel(automationText(label), view), row, 0, Qt::AlignRight);
        grid->addWidget(field, row++, 1, 1, 2);
    }
    // The entries follow the order of QBLValueMap::types() and carry no data, so a position in
    // this menu is an index into that list. update() and itemChanged() both rely on this; sorting
    // the entries or putting one in front would choose the wrong shape.
    m_curveTypePopup = new QComboBox(view);
    for (const QString& type : QBLValueMap::types())
        m_curveTypePopup->addItem(QBLLocalizedString(QStringLiteral("FadePopover_shape_") + type));
    grid->addWidget(new QLabel(automationText("AutomationPopover_curveLabel"), view), row, 0, Qt::AlignRight);
    grid->addWidget(m_curveTypePopup, row++, 1, 1, 2);
    column->addLayout(grid);

    auto* commands = new QHBoxLayout;
    commands->setContentsMargins(12, 4, 12, 0);
    auto* deleteButton = new QPushButton(automationText("AutomationPopover_delete"), view);
    auto* closeButton = new QPushButton(automationText("AutomationPopover_close"), view);
    for (QPushButton* button : {deleteButton, closeButton})
        button->setAutoDefault(false);
    connect(deleteButton, &QPushButton::clicked, this, &AutomationPopoverContent::deleteAutomation);
    connect(closeButton, &QPushButton::clicked, this, &AutomationPopoverContent::close);
    commands->addWidget(deleteButton);
    commands->addStretch();
    commands->addWidget(closeButton);
    column->addLayout(commands);
    view->adjustSize();
    return view;
}

// clicked and activated are sent for user actions and not for setChecked() or setCurrentIndex(),
// so update() can refill these controls without writing back into the automation. The parameter
// menu has its own handler because one choice there changes several values.
void AutomationPopoverContent::awakeFromNib()
{
    connect(m_enabledButton, &QCheckBox::clicked, this, [this] { itemChanged(m_enabledButton); });
    connect(m_curveTypePopup, &QComboBox::activated, this, [this] { itemChanged(m_curveTypePopup); });
    connect(m_parameterPopup, &QComboBox::activated, this, &AutomationPopoverContent::parameterChanged);
    for (QLineEdit* field : {m_nameText.data(), m_minimumText.data(), m_maximumText.data()})
        PopoverFields::onEdited(field, this, [this, field] { itemChanged(field); });
    for (TimeField* field : {m_locationText.data(), m_lengthText.data(), m_endTimeText.data()}) {
        m_timeFields.addField(field);
        connect(field, &TimeField::valueCommitted, this, [this, field] { itemChanged(field); });
    }
}

// Setters called in itemChanged() and parameterChanged() can run this through their signals before
// those methods have finished, so it reads the automation and sets none of its values.
void AutomationPopoverContent::update()
{
    if (!m_automation || !isViewLoaded())
        return;
    m_enabledButton->setChecked(m_automation->isEnabled());
    m_nameText->setText(m_automation->name());

    const auto effect = this->effect();
    const auto processor = effect ? effect->processor() : nullptr;
    // Filled once: the processor's settable parameters in its key order.
    if (processor && m_parameterPopup->count() == 0) {
        for (const QString& key : processor->parameterKeys()) {
            const QVariantMap description = processor->descriptionOfParameterWithKey(key);
            if (description.value(QStringLiteral("isSettable")).toBool())
                m_parameterPopup->addItem(description.value(QStringLiteral("name")).toString(), key);
        }
    }
    // A key of an older form shows the parameter it plays.
    const QString saved = m_automation->parameterKey();
    // An empty result means the processor offers no key for the saved one, which is then looked up
    // as it is. Showing the automation does not rewrite its saved key.
    const QString reached = processor ? processor->parameterKeyFor(saved) : QString();
    const QString key = reached.isEmpty() ? saved : reached;
    // findData() gives -1 for a key that is not in the menu, such as that of a parameter that is
    // not settable, and the menu then shows no choice.
    m_parameterPopup->setCurrentIndex(m_parameterPopup->findData(key));
    if (processor) {
        const QVariantMap description = processor->descriptionOfParameterWithKey(key);
        const QString units = description.value(QStringLiteral("units")).toString();
        m_minimumUnitsText->setText(units);
        m_maximumUnitsText->setText(units);
        m_parameterRangeText->setText(cocoaFormat(automationText("AutomationPopover_range"),
                                                  description.value(QStringLiteral("minimum")).toFloat(),
                                                  description.value(QStringLiteral("maximum")).toFloat(), units));
    }
    m_minimumText->setText(PopoverFields::floatText(m_automation->minimum()));
    m_maximumText->setText(PopoverFields::floatText(m_automation->maximum()));
    m_locationText->setDoubleValue(m_automation->location());
    m_lengthText->setDoubleValue(m_automation->length());
    // The end is worked out and not stored: a location of 2.5 and a length of 1.5 show 4.
    m_endTimeText->setDoubleValue(m_automation->location() + m_automation->length());
    m_curveTypePopup->setCurrentIndex(int(QBLValueMap::types().indexOf(m_automation->valueMap()->type())));
}

void AutomationPopoverContent::itemChanged(QObject* sender)
{
    if (!m_automation)
        return;
    Automation& a = *m_automation;
    if (sender == m_enabledButton) {
        a.setEnabled(m_enabledButton->isChecked());
    } else if (sender == m_nameText) {
        a.setName(m_nameText->text());
    } else if (sender == m_minimumText) {
        if (const auto value = PopoverFields::floatFromText(m_minimumText->text()))
            a.setMinimum(*value);
        // What the automation stored: clamped to the parameter, or unchanged.
        m_minimumText->setText(PopoverFields::floatText(a.minimum()));
    } else if (sender == m_maximumText) {
        if (const auto value = PopoverFields::floatFromText(m_maximumText->text()))
            a.setMaximum(*value);
        m_maximumText->setText(PopoverFields::floatText(a.maximum()));
    } else if (sender == m_locationText) {
        a.setLocation(m_locationText->doubleValue());
    } else if (sender == m_lengthText) {
        a.setLength(m_lengthText->doubleValue());
    } else if (sender == m_endTimeText) {
        // An end typed here is not stored; update() puts location plus length back in its place.
        update();
    } else if (sender == m_curveTypePopup) {
        const QStringList types = QBLValueMap::types();
        const int index = m_curveTypePopup->currentIndex();
        if (index >= 0 && index < types.size())
            a.setShape(types[index]);
    }
}

// Key, descriptions and old name are all read before the first setter. setParameterKey() replaces
// the saved key, from which the old parameter's name could then no longer be found.
void AutomationPopoverContent::parameterChanged()
{
    const auto effect = this->effect();
    const auto processor = effect ? effect->processor() : nullptr;
    if (!m_automation || !processor)
        return;
    const QString key = m_parameterPopup->currentData().toString();
    if (key.isEmpty())
        return;
    const QVariantMap chosen = processor->descriptionOfParameterWithKey(key);
    const QVariantMap old = processor->descriptionOfParameterWithKey(processor->parameterKeyFor(m_automation->parameterKey()));
    const QString oldName = old.value(QStringLiteral("name")).toString();
    // The key goes first because the bounds are clamped to the automation's parameter. When the
    // range changes from 0 to 1 into -60 to 12, bounds set under the old key would be cut to 0 and
    // 1.
    m_automation->setParameterKey(key);
    m_automation->setMinimum(chosen.value(QStringLiteral("minimum")).toFloat());
    m_automation->setMaximum(chosen.value(QStringLiteral("maximum")).toFloat());
    // A name equal to the old parameter's is taken as not chosen by the user. When Gain gives way
    // to Pan, an automation called Gain becomes Pan, while one called Intro keeps its name.
    if (m_automation->name() == oldName)
        m_automation->setName(chosen.value(QStringLiteral("name")).toString());
}

void AutomationPopoverContent::deleteAutomation()
{
    const auto effect = this->effect();
    if (!effect)
        return;
    // Looked up at the moment of deletion, since the place may have changed while the form was
    // open. A negative index means the effect does not hold the automation, and nothing is
    // removed.
    const qsizetype index = effect->indexOfObjectInAutomations(m_automation.get());
    if (index >= 0)
        effect->removeAutomationsAtIndexes(IndexSet(IndexSet::Index(index)));
}

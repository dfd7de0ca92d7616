/*
 * Shows one fade and its curve as a form and writes each edit straight to the model. Signals of
 * the fade and of its first automation call update(), which copies the model into the controls; a
 * user's edit goes the other way through itemChanged() or tapChanged(). setFade() swaps the
 * observations, and observeAutomation() moves them when another curve takes index 0. loadView()
 * builds the controls, and awakeFromNib() then connects them. The command buttons look up the
 * fade's layer, and where needed its curve or the workspace, at the moment of the click.
 */
#include "project/popovers/FadePopoverContent.h"

#include "project/arrangement/QBLValueMap.h"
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
#include <QLabel>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(FadePopoverContent, ViewController);

namespace {

QString fadeText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

}  // namespace

FadePopoverContent::FadePopoverContent() = default;

FadePopoverContent::~FadePopoverContent() = default;

std::shared_ptr<Automation> FadePopoverContent::automation() const
{
    // Looked up afresh on each call, so the result follows changes to the fade's list. It is null
    // without a fade, with an empty list, or when the first entry is not an Automation.
    if (!m_fade || m_fade->countOfAutomations() == 0)
        return nullptr;
    return std::dynamic_pointer_cast<Automation>(m_fade->objectInAutomationsAtIndex(0));
}

void FadePopoverContent::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    m_workspace = workspace;
    // A null workspace passes null on to both setters, as does a document of another type to the
    // first.
    m_timeFields.setDocument(workspace ? std::dynamic_pointer_cast<Document>(workspace->document()) : nullptr);
    m_timeFields.setWorkspace(workspace);
}

void FadePopoverContent::setFade(const std::shared_ptr<Effect>& fade)
{
    // The old fade and curve are the keys for removing their observations, so this comes before
    // m_fade is replaced. The curve is held weakly and may be gone already.
    if (m_fade)
        m_observations.removeAll(m_fade.get());
    if (const auto old = m_automation.lock())
        m_observations.removeAll(old.get());
    // Without this reset, setting the same fade again would leave its curve unobserved:
    // observeAutomation() would find old and current equal and return, although the observations
    // were just removed.
    m_automation.reset();
    m_fade = fade;
    if (!fade)
        return;
    const auto refresh = [this] { update(); };
    m_observations.connect(fade.get(), &Effect::enabledChanged, refresh);
    m_observations.connect(fade.get(), &Effect::nameChanged, refresh);
    m_observations.connect(fade.get(), &Effect::tapChanged, refresh);
    // Another curve at index 0 is observed in place of the old one.
    m_observations.connect(fade.get(), &Effect::automationsChanged, [this] {
        observeAutomation();
        update();
    });
    observeAutomation();
    modelChanged();
}

void FadePopoverContent::observeAutomation()
{
    const auto current = automation();
    const auto old = m_automation.lock();
    // The list can change without touching index 0. Returning here then keeps the curve's signals
    // from being connected a second time.
    if (old == current)
        return;
    if (old)
        m_observations.removeAll(old.get());
    m_automation = current;
    if (!current)
        return;
    // The value map's signal goes into the curve's scope too, because this class calls removeAll()
    // with the fade or the curve and not with the map.
    ObservationScope& scope = m_observations.scope(current.get());
    const auto refresh = [this] { update(); };
    scope.connect(current.get(), &Automation::minimumChanged, refresh);
    scope.connect(current.get(), &Automation::maximumChanged, refresh);
    scope.connect(current.get(), &Automation::locationChanged, refresh);
    scope.connect(current.get(), &Automation::lengthChanged, refresh);
    scope.connect(current.get(), &Automation::shapeChanged, refresh);
    if (const auto map = current->valueMap())
        scope.connect(map.get(), &QBLValueMap::typeChanged, refresh);
}

QWidget* FadePopoverContent::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    // No side margins here, so the title view spans the full width; the grid and the buttons bring
    // their own 12.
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
    // The last item placed in each line advances the row, so whatever precedes it shares the
    // number: shape is row 0, maximum 1, minimum 2, the three times 3 to 5 and the tap 6.
    int row = 0;
    m_typePopup = new QComboBox(view);
    // The items carry no data. Their position alone ties them to a type, so update() and
    // itemChanged() depend on this same order of types().
    for (const QString& type : QBLValueMap::types())
        m_typePopup->addItem(QBLLocalizedString(QStringLiteral("FadePopover_shape_") + type));
    grid->addWidget(new QLabel(fadeText("FadePopover_shapeLabel"), view), row, 0, Qt::AlignRight);
    grid->addWidget(m_typePopup, row++, 1, 1, 2);

    m_maximumText = new QLineEdit(view);
    m_minimumText = new QLineEdit(view);
    m_negativeInfinityButton = new QCheckBox(QStringLiteral("-∞"), view);
    for (QLineEdit* field : {m_maximumText.data(), m_minimumText.data()}) {
        field->setAlignment(Qt::AlignRight);
        field->setFixedWidth(60);
    }
    grid->addWidget(new QLabel(fadeText("FadePopover_maximumLabel"), view), row, 0, Qt::AlignRight);
    grid->addWidget(m_maximumText, row, 1);
    grid->addWidget(new QLabel(fadeText("FadePopover_decibels"), view), row++, 2);
    grid->addWidget(new QLabel(fadeText("FadePopover_minimumLabel"), view), row, 0, Qt::AlignRight);
    grid->addWidget(m_minimumText, row, 1);
    auto* minimumRow = new QHBoxLayout;
    minimumRow->setSpacing(12);
    minimumRow->addWidget(new QLabel(fadeText("FadePopover_decibels"), view));
    minimumRow->addWidget(m_negativeInfinityButton);
    minimumRow->addStretch();
    grid->addLayout(minimumRow, row++, 2);

    m_locationText = new TimeField(view);
    m_lengthText = new TimeField(view);
    m_endTimeText = new TimeField(view);
    const std::pair<const char*, TimeField*> times[] = {{"FadePopover_locationLabel", m_locationText},
                                                        {"FadePopover_lengthLabel", m_lengthText},
                                                        {"FadePopover_endLabel", m_endTimeText}};
    for (const auto& [label, field] : times) {
        field->setAlignment(Qt::AlignRight);
        grid->addWidget(new QLabel(fadeText(label), view), row, 0, Qt::AlignRight);
        grid->addWidget(field, row++, 1, 1, 2);
    }
    m_tapButton = new QCheckBox(fadeText("FadePopover_tap"), view);
    grid->addWidget(m_tapButton, row++, 1, 1, 2);
    column->addLayout(grid);

    auto* commands = new QGridLayout;
    commands->setContentsMargins(12, 4, 12, 0);
    const std::pair<const char*, void (FadePopoverContent::*)()> buttons[] = {
        {"FadePopover_delete", &FadePopoverContent::deleteFade},
        {"FadePopover_flatten", &FadePopoverContent::flatten},
        {"FadePopover_analyzeLayer", &FadePopoverContent::analyzeLayer},
        {"FadePopover_analyzeFade", &FadePopoverContent::analyzeFade},
        {"FadePopover_analyzeSelection", &FadePopoverContent::analyzeSelection},
        {"FadePopover_close", &FadePopoverContent::close}};
    int index = 0;
    for (const auto& [label, action] : buttons) {
        auto* button = new QPushButton(fadeText(label), view);
        // The untranslated key names the button, so it can be found whatever language its label is
        // in.
        button->setObjectName(QString::fromLatin1(label));
        // In a dialog, Return typed in a field can press an auto-default button, and the first one
        // here deletes the fade.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, action);
        // Fills two columns row by row: index 3, the analysis of the fade, lands in row 1, column
        // 1.
        commands->addWidget(button, index / 2, index % 2);
        ++index;
    }
    column->addLayout(commands);
    view->adjustSize();
    return view;
}

void FadePopoverContent::awakeFromNib()
{
    // Qt sends clicked, and activated for the popup below, on user action but not on setChecked()
    // or setCurrentIndex(). With toggled or currentIndexChanged, update() would write the values
    // it shows back to the model.
    for (QCheckBox* box : {m_enabledButton.data(), m_negativeInfinityButton.data()})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    connect(m_tapButton, &QCheckBox::clicked, this, &FadePopoverContent::tapChanged);
    connect(m_typePopup, &QComboBox::activated, this, [this] { itemChanged(m_typePopup); });
    for (QLineEdit* field : {m_nameText.data(), m_maximumText.data(), m_minimumText.data()})
        PopoverFields::onEdited(field, this, [this, field] { itemChanged(field); });
    for (TimeField* field : {m_locationText.data(), m_lengthText.data(), m_endTimeText.data()}) {
        m_timeFields.addField(field);
        connect(field, &TimeField::valueCommitted, this, [this, field] { itemChanged(field); });
    }
}

void FadePopoverContent::update()
{
    // Model signals may arrive before the view exists, when the control pointers used below are
    // still null.
    if (!m_fade || !isViewLoaded())
        return;
    m_enabledButton->setChecked(m_fade->isEnabled());
    m_nameText->setText(m_fade->name());
    m_tapButton->setChecked(m_fade->tap());
    // A fade without a layer leaves the time fields at the sample rate they had.
    if (const auto layer = m_fade->layer())
        m_timeFields.setSampleRate(layer->sampleRate());
    const auto a = automation();
    if (!a)
        return;
    // A type missing from the list gives -1, which leaves the popup with no selection.
    m_typePopup->setCurrentIndex(int(QBLValueMap::types().indexOf(a->valueMap()->type())));
    m_maximumText->setText(PopoverFields::signedDecibelText(a->maximum()));
    const float minimum = a->minimum();
    // Gains are linear factors, so exactly 0 is -∞ in decibels. The field is then disabled, and
    // unticking the box is the way back to a typed value.
    const bool negativeInfinity = minimum == 0;
    m_minimumText->setText(PopoverFields::signedDecibelText(minimum));
    m_minimumText->setEnabled(!negativeInfinity);
    m_negativeInfinityButton->setChecked(negativeInfinity);
    m_locationText->setDoubleValue(a->location());
    m_lengthText->setDoubleValue(a->length());
    // The end is not stored but derived: location 2.5 and length 1.5 show 4.
    m_endTimeText->setDoubleValue(a->location() + a->length());
}

void FadePopoverContent::itemChanged(QObject* sender)
{
    if (!m_fade)
        return;
    // May be null. The enabled and name branches do without the curve; the test for null after
    // them protects all later branches, so code that uses the curve belongs below it.
    const auto a = automation();
    if (sender == m_enabledButton) {
        m_fade->setEnabled(m_enabledButton->isChecked());
    } else if (sender == m_nameText) {
        m_fade->setName(m_nameText->text());
    } else if (!a) {
        return;
    } else if (sender == m_typePopup) {
        // The index is -1 while nothing is selected, hence the check of both ends of the range.
        const QStringList types = QBLValueMap::types();
        const int index = m_typePopup->currentIndex();
        if (index >= 0 && index < types.size())
            a->setShape(types[index]);
    } else if (sender == m_maximumText || sender == m_minimumText) {
        const bool maximum = sender == m_maximumText;
        const auto gain = PopoverFields::gainFromDecibelText(maximum ? m_maximumText->text() : m_minimumText->text());
        if (!gain) {
            update();  // the stored value again, in place of what did not read
            return;
        }
        if (maximum)
            a->setMaximum(*gain);
        else
            a->setMinimum(*gain);
        // The automation may clamp: show what it stored, also when nothing changed.
        update();
    } else if (sender == m_negativeInfinityButton) {
        // Unticking has to store something other than 0, since update() reads 0 as ticked. The
        // minimumChanged observation then refreshes the field and enables it.
        a->setMinimum(m_negativeInfinityButton->isChecked() ? 0.0f : NegativeInfinityOffMinimum);
    } else if (sender == m_locationText) {
        a->setLocation(m_locationText->doubleValue());
    } else if (sender == m_lengthText) {
        a->setLength(m_lengthText->doubleValue());
    } else if (sender == m_endTimeText) {
        // Shown only: what was typed gives way to the curve's end.
        update();
    }
}

void FadePopoverContent::tapChanged()
{
    if (m_fade)
        m_fade->setTap(m_tapButton->isChecked());
}

void FadePopoverContent::deleteFade()
{
    const auto layer = m_fade ? m_fade->layer() : nullptr;
    if (!layer)
        return;
    // The layer removes by index, so the position is looked up now. A negative one means the layer
    // does not list the fade, and nothing is removed.
    const qsizetype index = layer->indexOfObjectInEffects(m_fade.get());
    if (index >= 0)
        layer->removeEffectsAtIndexes(IndexSet(IndexSet::Index(index)));
}

void FadePopoverContent::flatten()
{
    if (m_fade && m_fade->layer())
        m_fade->flatten();
}

void FadePopoverContent::analyzeLayer()
{
    // Passes no start or end, unlike the two analyses below.
    if (m_fade && m_fade->layer())
        m_fade->analyzeWithInstructions({});
}

void FadePopoverContent::analyzeFade()
{
    const auto a = automation();
    // A curve implies a fade, because automation() returns null without one, so m_fade needs no
    // check of its own.
    if (!a || !m_fade->layer())
        return;
    m_fade->analyzeWithInstructions({{QStringLiteral("start"), a->start()}, {QStringLiteral("end"), a->end()}});
}

void FadePopoverContent::analyzeSelection()
{
    const auto workspace = m_workspace.lock();
    if (!workspace || !m_fade || !m_fade->layer())
        return;
    // The selection is a location and a length, while the instructions take both ends: location 3
    // and length 2 become start 3 and end 5.
    const _NSDoubleRange range = workspace->selectionRange();
    m_fade->analyzeWithInstructions(
        {{QStringLiteral("start"), range.location}, {QStringLiteral("end"), range.location + range.length}});
}

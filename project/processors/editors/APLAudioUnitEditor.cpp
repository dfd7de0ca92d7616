/*
 * Shows an audio unit's parameters as a scrolling form of check boxes, menus and sliders, with an
 * enable switch and a presets menu in a bar above. An edit goes through setParameter() to the
 * processor, and refreshSliders() then reads the values back; changes made elsewhere arrive
 * through the parameter listener and end in the same refresh. m_rows ties controls to parameters,
 * and m_updatingSliders keeps a refresh from being taken for an edit. When the processor reports a
 * change of availability, unitDidChange() rebuilds listener, rows and menu. The preset dialogs
 * work through APLAudioUnitPresets.
 */
#include "project/processors/editors/APLAudioUnitEditor.h"

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Sheets.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "project/processors/APLAudioUnitUserPresetGroup.h"
#include "project/processors/EditedEffect.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

QBL_REGISTER_CLASS(APLAudioUnitEditor, QBLAudioProcessorEditor);

namespace {

// The height of the bar. layoutView() also uses it as the popover's margin above and below and,
// doubled, as the height it keeps free on the screen.
constexpr int kBarHeight = 40;

QString text(const char* key)
{
    return QBLLocalizedString(QStringLiteral("APLAudioUnitEditor_presets_") + QLatin1String(key));
}

// A menu of a preset folder: files by name without extension, subfolders as
// submenus; "None" when there is nothing.
void fillMenu(QMenu* menu, const APLAudioUnitUserPresetGroup& group, APLAudioUnitEditor* editor)
{
    // Each subfolder recurses into its own submenu, so an empty one gets its own "None" entry.
    // completeBaseName() cuts at the last dot only: "Warm.v2.aupreset" is listed as "Warm.v2".
    for (const auto& item : group.contents()) {
        if (item.group) {
            fillMenu(menu->addMenu(item.group->name()), *item.group, editor);
        } else {
            const QUrl url = item.preset;
            QAction* action = menu->addAction(QFileInfo(url.toLocalFile()).completeBaseName());
            action->setData(url);
            // The editor is the connection's context, so the handler goes with it. The URL is
            // copied into the handler, which needs neither the group nor its item later.
            QObject::connect(action, &QAction::triggered, editor, [editor, url] { editor->loadPresetFromURL(url); });
        }
    }
    if (menu->isEmpty())
        menu->addAction(text("none"))->setEnabled(false);
}

}  // namespace

APLAudioUnitEditor::APLAudioUnitEditor() = default;
APLAudioUnitEditor::~APLAudioUnitEditor()
{
    // The view (and its sliders) outlives this part of the editor.
    for (const ParameterRow& row : m_rows)
        if (row.slider)
            row.slider->setDelegate(nullptr);
}

// Null without a processor and for a processor of another class, so the result has to be tested
// before use.
APLAudioUnitAudioProcessor* APLAudioUnitEditor::host() const
{
    return dynamic_cast<APLAudioUnitAudioProcessor*>(processor().get());
}

bool APLAudioUnitEditor::initForProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    // One without a unit says why.
    auto* unitHost = dynamic_cast<APLAudioUnitAudioProcessor*>(processor.get());
    // Takes a processor that has its unit, or one that can explain its absence, since
    // buildContent() shows that reason in place of the controls. The base class is asked last, so
    // a refused processor does not reach it.
    return unitHost && (unitHost->audioUnit() || !unitHost->unavailableReason().isEmpty())
           && QBLAudioProcessorEditor::initForProcessor(processor);
}

void APLAudioUnitEditor::setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (processor == this->processor())
        return;
    // The old processor's observer goes first, so that its notices cannot reach the editor half
    // way through the change. The new observer is made after followUnit() has prepared the
    // listener and the presets.
    m_availabilityObserver.reset();
    QBLAudioProcessorEditor::setProcessor(processor);
    followUnit();
    if (APLAudioUnitAudioProcessor* unitHost = host()) {
        // Weak, because the change may be queued for the main thread and run when the editor is
        // already gone; it then does nothing.
        const QPointer<APLAudioUnitEditor> self(this);
        m_availabilityObserver = ScopedObserver(
            APLAudioUnitAudioProcessor::availabilityDidChangeNotification, unitHost, [self](const Notification&) {
                const auto changed = [self] {
                    if (self)
                        self->unitDidChange();
                };
                // Widgets belong to the main thread. A notice posted there is handled at once, one
                // from another thread is passed on.
                if (isMainThread())
                    changed();
                else
                    dispatchToMainThread(changed);
            });
    }
}

void APLAudioUnitEditor::unitDidChange()
{
    // The listener and the preset groups are renewed even before a view is loaded; the rest needs
    // the page that loadView() makes.
    followUnit();
    QWidget* page = m_scrollArea ? m_scrollArea->widget() : nullptr;
    auto* column = page ? qobject_cast<QVBoxLayout*>(page->layout()) : nullptr;
    if (!column || !m_contentView)
        return;
    // The sliders are about to be deleted and must not ask this editor for tips on the way.
    for (const ParameterRow& row : m_rows)
        if (row.slider)
            row.slider->setDelegate(nullptr);
    // The place is taken before the deletion, which removes the content from the layout. With bar,
    // content and stretch at 0, 1 and 2, the stretch moves to 1, and inserting at 1 puts the new
    // content between the two again.
    const int at = column->indexOf(m_contentView);
    // The controls go before buildContent() clears m_rows, because their handlers hold indexes
    // into it.
    delete m_contentView;
    buildContent();
    column->insertWidget(at, m_contentView);
    updateEnabled();
    updatePresetsMenu();
    layoutView();
    if (!popover() && panel() && host())
        panel()->setTitle(host()->name());
}

void APLAudioUnitEditor::followUnit()
{
    // The old listener goes before anything else, so that it cannot report on a unit the editor no
    // longer follows, even when there is no processor to follow next.
    m_listener.reset();
    APLAudioUnitAudioProcessor* unitHost = host();
    if (!unitHost)
        return;
    m_systemPresets.reset();
    const QList<QUrl> system = APLAudioUnitPresets::systemFolders(unitHost->manufacturer(), unitHost->name());
    m_systemPresets = APLAudioUnitUserPresetGroup::groupWithBaseURL(system.isEmpty() ? QUrl() : system.front());
    m_systemPresets->setName(text("systemPresets"));
    m_userPresets =
        APLAudioUnitUserPresetGroup::groupWithBaseURL(APLAudioUnitPresets::userFolder(unitHost->manufacturer(),
                                                                                      unitHost->name()));
    m_userPresets->setName(text("userPresets"));
    // A change of one parameter refreshes all rows, so the handler ignores the unit and ID it is
    // given. It holds the editor as a bare pointer, so the listener must not outlive the editor.
    m_listener = std::make_unique<AudioUnitParameterListener>(
        [this](AudioUnitInstance*, AudioUnitParameterID) { refreshSliders(); });
    // Polling depends on having a container, so an editor without one does not poll.
    // containerDidChange() applies the same rule after a move.
    m_listener->setPolling(hasContainer());
    for (const QString& key : unitHost->parameterKeys())
        m_listener->addParameter(unitHost->audioUnit(),
                                 unitHost->descriptionOfParameterWithKey(key).value("parameterID").toUInt());
}

void APLAudioUnitEditor::containerWillChange()
{
    // Polling rests while the editor moves from one container to another; containerDidChange()
    // decides whether it starts again.
    if (m_listener)
        m_listener->setPolling(false);
}

void APLAudioUnitEditor::containerDidChange()
{
    // The layout depends on whether the container is a popover, so it has to be worked out again
    // after each change.
    layoutView();
    if (m_listener)
        m_listener->setPolling(hasContainer());
}

QWidget* APLAudioUnitEditor::loadView()
{
    // The bar and the parameters scroll together inside the view, so a
    // window of any size (maximised on a small screen at a large scale, or
    // made small by the user) cuts none of them.
    auto* view = new QWidget;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(view);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // The page follows the size of the viewport, so rows widen with the window; scroll bars appear
    // only where the page cannot shrink further.
    m_scrollArea->setWidgetResizable(true);
    outer->addWidget(m_scrollArea);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_barView = new QWidget(page);
    m_barView->setFixedHeight(kBarHeight);
    auto* bar = new QHBoxLayout(m_barView);
    bar->setContentsMargins(8, 4, 8, 4);
    m_enabledButton = new QCheckBox(QBLLocalizedString(QStringLiteral("APLAudioUnitEditor_enabled")), m_barView);
    // Connected to clicked, not toggled: updateEnabled() calls setChecked(), which would otherwise
    // come back here as if the user had switched.
    connect(m_enabledButton, &QCheckBox::clicked, this, [this] { toggleEnabled(); });
    // A push button with a menu leaves room for its arrow beside the text.
    m_presetsPopup = new QPushButton(text("presets"), m_barView);
    m_presetsMenu = new QMenu(m_presetsPopup);
    m_presetsPopup->setMenu(m_presetsMenu);
    bar->addWidget(m_enabledButton);
    bar->addStretch();
    bar->addWidget(m_presetsPopup);

    // Has to run after the presets button is made, because it enables or disables it, and before
    // the column is filled, because it creates m_contentView.
    buildContent();
    column->addWidget(m_barView);
    column->addWidget(m_contentView);
    // Takes the spare height, so that the bar and the rows stay at the top of a tall window.
    column->addStretch();
    m_scrollArea->setWidget(page);
    updateEnabled();
    updatePresetsMenu();
    layoutView();
    if (!popover() && panel() && host())
        panel()->setTitle(host()->name());
    return view;
}

void APLAudioUnitEditor::layoutView()
{
    // The view is the scroll area's parent and the page its widget, as loadView() put them
    // together. Before that there is nothing to lay out, and calls from containerDidChange() end
    // here.
    QWidget* view = m_scrollArea ? m_scrollArea->parentWidget() : nullptr;
    QWidget* page = m_scrollArea ? m_scrollArea->widget() : nullptr;
    if (!view || !page || !m_contentView)
        return;
    // Never narrower than the bar, whose buttons would be cut.
    m_barView->setMinimumWidth(m_barView->sizeHint().width());
    if (popover()) {
        // A popover has no room for the bar: 40 points above and below.
        m_barView->hide();
        // The margins are set and the bar hidden before the size hint is read, so both count in
        // it: content 300 high gives a view 380 high, fixed at that size.
        page->layout()->setContentsMargins(0, kBarHeight, 0, kBarHeight);
        view->setFixedSize(page->sizeHint());
    } else {
        m_barView->show();
        page->layout()->setContentsMargins(0, 0, 0, 0);
        // Lifts the fixed size an earlier popover may have left. setFixedSize() sets minimum and
        // maximum alike, and a window could not resize the view while they stand.
        view->setMinimumSize(0, 0);
        view->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // Parameters taller than the screen scroll: room for the scroll bar
        // beside them, so that it does not push the widest row out.
        QSize size = page->sizeHint();
        const QScreen* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
        // On a screen with 900 available, content taller than 820 gets the extra width. The height
        // itself is left as it is here.
        if (screen && size.height() > screen->availableGeometry().height() - 2 * kBarHeight)
            size.rwidth() += m_scrollArea->verticalScrollBar()->sizeHint().width();
        view->resize(size);
    }
}

namespace {

bool isLogarithmic(const AudioUnitParameterInfo& info)
{
    // A logarithm needs a positive lower end: with the flag set, 20 to 20000 is logarithmic, while
    // 0 to 20000 stays linear. An empty or reversed range is linear too.
    return (info.flags & kAudioUnitParameterFlag_DisplayLogarithmic) && info.minValue > 0
           && info.maxValue > info.minValue;
}

bool isInteger(const AudioUnitParameterInfo& info)
{
    // Indexed parameters count as whole numbers even when the unit does not set the integer flag.
    return (info.flags & kAudioUnitParameterFlag_IsInteger) || info.unit == kAudioUnitParameterUnit_Indexed;
}

// Enough decimals for the range's magnitude: 1 for thousands, 5 for
// hundredths.
int decimalsFor(const AudioUnitParameterInfo& info)
{
    if (isInteger(info))
        return 0;
    // The larger end of the range decides, whatever its sign. The 1e-6 keeps log10 away from zero
    // when both ends are 0.
    const double magnitude = std::max({std::abs(double(info.minValue)), std::abs(double(info.maxValue)), 1e-6});
    // For 20000 the logarithm 4.3 floors to 4, and 3 - 4 = -1 is held to 1. A magnitude of 1 gives
    // 3, and 0.05 gives 3 + 2 = 5.
    return std::clamp(3 - int(std::floor(std::log10(magnitude))), 1, 5);
}

QString valueText(const AudioUnitParameterInfo& info, double value)
{
    const QString units = APLAudioUnitAudioProcessor::unitsText(info.unit);
    // The decimals come from the range, not the value, so the text keeps its precision while a
    // slider moves: in a range up to 20000, 440 reads "440.0".
    const QString number = QString::number(value, 'f', decimalsFor(info));
    return units.isEmpty() ? number : number + QLatin1Char(' ') + units;
}

}  // namespace

void APLAudioUnitEditor::buildContent()
{
    // Made without a parent; the caller puts it into the page's column, which adopts it. Rows and
    // label are reset with it, as they point into the content it replaces.
    m_contentView = new QWidget;
    auto* form = new QFormLayout(m_contentView);
    m_rows.clear();
    m_unavailableLabel = nullptr;
    APLAudioUnitAudioProcessor* unitHost = host();
    AudioUnitInstance* unit = unitHost ? unitHost->audioUnit() : nullptr;
    if (m_presetsPopup)
        m_presetsPopup->setEnabled(unit != nullptr);
    // Without a unit m_rows stays empty, so refreshes and lookups by parameter find nothing. The
    // reason, where there is one, is the only row of the form.
    if (!unit) {
        if (unitHost && !unitHost->unavailableReason().isEmpty()) {
            m_unavailableLabel = new QLabel(cocoaFormat(QBLLocalizedString(QStringLiteral("APLAudioUnitEditor_unavailable")),
                                                        unitHost->name(), unitHost->unavailableReason()),
                                            m_contentView);
            m_unavailableLabel->setTextFormat(Qt::PlainText);
            m_unavailableLabel->setWordWrap(true);
            m_unavailableLabel->setMinimumWidth(240);
            m_unavailableLabel->setEnabled(false);
            form->setContentsMargins(12, 12, 12, 12);
            form->addRow(m_unavailableLabel);
        }
        return;
    }
    // The unit's own order, as its parameter list gives it.
    uint32_t size = 0;
    // The list is read in two calls: the first gives its size in bytes, the second fills it. 12
    // bytes make room for three IDs of 4 bytes; an empty list skips the second call.
    if (unit->getPropertyInfo(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr) != noErr)
        return;
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    if (!ids.empty()
        && unit->getProperty(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size) != noErr)
        return;
    // The second call leaves in size the bytes it wrote. If they are fewer than announced, the
    // unfilled IDs at the end are cut off.
    ids.resize(size / sizeof(AudioUnitParameterID));
    m_rows.reserve(ids.size());
    for (const AudioUnitParameterID id : ids) {
        ParameterRow row;
        row.id = id;
        uint32_t infoSize = sizeof row.info;
        // A parameter whose description cannot be read gets no row, and the others are still
        // shown.
        if (unit->getProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &row.info, &infoSize)
            != noErr)
            continue;
        // Named values become a menu, labels only a text beside the slider. The names are tried
        // first, and labels are not read when their flag is set. If reading fails the list is
        // emptied, and the parameter falls back to a plain slider.
        if (row.info.flags & kAudioUnitParameterFlag_ValuesHaveStrings) {
            uint32_t namesSize = sizeof row.names;
            if (unit->getProperty(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id, &row.names,
                                  &namesSize)
                != noErr)
                row.names.clear();
        } else if (row.info.flags & kAudioUnitParameterFlag_ValuesHaveLabels) {
            uint32_t labelsSize = sizeof row.labels;
            if (unit->getProperty(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id, &row.labels,
                                  &labelsSize)
                != noErr)
                row.labels.clear();
        }
        const bool settable = row.info.flags & kAudioUnitParameterFlag_IsWritable;
        // The plain name is a fixed array that may be full to its last byte with no terminator, so
        // the length is bounded by the array's size.
        const QString name = (row.info.flags & kAudioUnitParameterFlag_HasCFNameString)
                                 ? row.info.cfNameString
                                 : QString::fromUtf8(row.info.name, qsizetype(strnlen(row.info.name, sizeof row.info.name)));
        // The row is copied into m_rows first and the widgets are then stored in that copy, since
        // the handlers and refreshSliders() read m_rows. The handlers keep an index and look the
        // row up when they run.
        m_rows.push_back(row);
        ParameterRow& made = m_rows.back();
        const size_t index = m_rows.size() - 1;
        QWidget* control = nullptr;
        // The Boolean unit is tested before the names, so an on/off parameter gets a check box
        // even when its values have names.
        if (row.info.unit == kAudioUnitParameterUnit_Boolean) {
            made.check = new QCheckBox(m_contentView);
            connect(made.check, &QCheckBox::toggled, this, [this, index](bool on) {
                // On and off stand for the two ends of the range, whatever they are. setChecked()
                // in refreshSliders() also emits toggled, which the flag filters out.
                if (!m_updatingSliders)
                    setParameter(m_rows[index], on ? m_rows[index].info.maxValue : m_rows[index].info.minValue);
            });
            control = made.check;
        } else if (!row.names.isEmpty()) {
            made.choice = new QComboBox(m_contentView);
            for (const AudioUnitParameterNamedValue& named : row.names)
                made.choice->addItem(named.name);
            // Connected after the menu is filled: adding the first item changes the current index,
            // and that would be taken for a choice. The index is also -1 when nothing is chosen,
            // hence the lower bound.
            connect(made.choice, &QComboBox::currentIndexChanged, this, [this, index](int at) {
                if (!m_updatingSliders && at >= 0 && at < m_rows[index].names.size())
                    setParameter(m_rows[index], m_rows[index].names[at].value);
            });
            control = made.choice;
        } else {
            auto* box = new QWidget(m_contentView);
            auto* line = new QHBoxLayout(box);
            line->setContentsMargins(0, 0, 0, 0);
            made.slider = new QBLSlider(Qt::Horizontal, box);
            made.slider->setMinimumWidth(240);
            // A logarithmic slider runs over the logarithms of the range. For 20 to 20000 that is
            // about 3.00 to 9.90, and the middle, 6.45, stands for about 632 and not for 10010.
            const bool logarithmic = isLogarithmic(row.info);
            made.slider->setMinValue(logarithmic ? std::log(double(row.info.minValue)) : row.info.minValue);
            made.slider->setMaxValue(logarithmic ? std::log(double(row.info.maxValue)) : row.info.maxValue);
            made.slider->setDelegate(this);
            made.slider->setUsesTip(true);
            connect(made.slider, &QSlider::valueChanged, this, [this, index] {
                const ParameterRow& r = m_rows[index];
                if (m_updatingSliders)
                    return;
                const double position = r.slider->doubleValue();
                // Turns the position back into a value, the reverse of the std::log in
                // refreshSliders(). Both must use the same isLogarithmic() test as the slider's
                // ends above.
                setParameter(r, isLogarithmic(r.info) ? std::exp(position) : position);
            });
            made.field = new QDoubleSpinBox(box);
            // The decimals come before the range, because the box rounds the range to the decimals
            // it has: an upper end of 0.0125 would become 0.01 at the default of two.
            made.field->setDecimals(decimalsFor(row.info));
            made.field->setRange(row.info.minValue, row.info.maxValue);
            const QString units = APLAudioUnitAudioProcessor::unitsText(row.info.unit);
            if (!units.isEmpty())
                made.field->setSuffix(QLatin1Char(' ') + units);
            made.field->setButtonSymbols(QAbstractSpinBox::NoButtons);
            made.field->setKeyboardTracking(false);  // set on Return or on leaving the field
            made.field->setAlignment(Qt::AlignRight);
            made.field->setMinimumWidth(96);
            connect(made.field, &QDoubleSpinBox::valueChanged, this, [this, index](double value) {
                if (!m_updatingSliders)
                    setParameter(m_rows[index], value);
            });
            line->addWidget(made.slider, 1);
            line->addWidget(made.field);
            if (!row.labels.isEmpty()) {
                made.label = new QLabel(box);
                line->addWidget(made.label);
            }
            made.field->setEnabled(settable);
            control = box;
        }
        control->setEnabled(settable);
        form->addRow(name, control);
    }
    // The controls get their first values from the unit only now, with the updating flag set, so
    // that filling them writes nothing back.
    refreshSliders();
}

void APLAudioUnitEditor::setParameter(const ParameterRow& row, double value)
{
    APLAudioUnitAudioProcessor* unitHost = host();
    if (!unitHost)
        return;
    // Rounded before it is held to the range, so the result stays inside even when the ends are
    // not whole: with a minimum of 0.4, a value of 0.4 rounds to 0 and is sent as 0.4.
    if (isInteger(row.info))
        value = std::round(value);
    unitHost->setValue(float(std::clamp(value, double(row.info.minValue), double(row.info.maxValue))), row.id, 0, 0);
    // The control shows the value the unit took (held to its range, whole).
    refreshSliders();
}

void APLAudioUnitEditor::refreshSliders()
{
    APLAudioUnitAudioProcessor* unitHost = host();
    // Setting a control below emits its change signal, and a listener may call in again meanwhile.
    // The flag stops both a nested refresh and a write back to the unit.
    if (!unitHost || m_updatingSliders)
        return;
    m_updatingSliders = true;
    for (const ParameterRow& row : m_rows) {
        const double value = unitHost->valueForParameter(row.id, 0, 0);
        if (row.check) {
            // The middle of the range divides off from on: for 0 to 1, a value of 0.5 is off and
            // 0.6 is on.
            row.check->setChecked(value > (double(row.info.minValue) + row.info.maxValue) / 2);
        } else if (row.choice) {
            // Picks the name whose value lies closest, as the unit's value need not match one
            // exactly: among 0, 1 and 2, a value of 1.2 chooses 1. On a tie the earlier name
            // stays.
            int nearest = 0;
            for (int i = 1; i < row.names.size(); ++i)
                if (std::abs(row.names[i].value - value) < std::abs(row.names[nearest].value - value))
                    nearest = i;
            row.choice->setCurrentIndex(nearest);
        } else if (row.slider) {
            // A slider held by the mouse is left alone, or the value read back would pull it from
            // under the pointer; its field still follows. The 1e-30 keeps the logarithm finite
            // should the unit report zero or less.
            if (!row.slider->isSliderDown())
                row.slider->setDoubleValue(isLogarithmic(row.info) ? std::log(std::max(value, 1e-30)) : value);
            row.field->setValue(value);
            if (row.label) {
                QString text;
                // Only an exact match shows a label; between labelled values the text is empty.
                for (const AudioUnitParameterNamedValue& named : row.labels)
                    if (double(named.value) == value)
                        text = named.name;
                row.label->setText(text);
            }
        }
    }
    m_updatingSliders = false;
    // The tips are moved after all the values are set and the flag is cleared, and only for
    // sliders that show one at the moment.
    for (const ParameterRow& row : m_rows)
        if (row.slider && row.slider->tipWindow())
            row.slider->updateTipPosition();
}

const APLAudioUnitEditor::ParameterRow* APLAudioUnitEditor::rowOfSlider(const QBLSlider* slider) const
{
    for (const ParameterRow& row : m_rows)
        if (row.slider == slider)
            return &row;
    return nullptr;
}

std::optional<QString> APLAudioUnitEditor::tipTextForSlider(QBLSlider* slider)
{
    // No text for a slider that is not in m_rows, or when the processor is gone.
    const ParameterRow* row = rowOfSlider(slider);
    if (!row || !host())
        return std::nullopt;
    // Reads the unit's value, not the slider's position, so a logarithmic slider shows the real
    // value and a whole-number parameter the rounded one.
    return valueText(row->info, host()->valueForParameter(row->id, 0, 0));
}

QWidget* APLAudioUnitEditor::controlForParameter(AudioUnitParameterID id) const
{
    // For a parameter with a slider this gives the slider itself, not the box around slider and
    // field. Null means the parameter has no row.
    for (const ParameterRow& row : m_rows) {
        if (row.id != id)
            continue;
        if (row.check)
            return row.check;
        if (row.choice)
            return row.choice;
        return row.slider;
    }
    return nullptr;
}

QBLSlider* APLAudioUnitEditor::sliderForParameter(AudioUnitParameterID id) const
{
    // Null for a parameter without a row, and also for one shown as a check box or a menu.
    for (const ParameterRow& row : m_rows)
        if (row.id == id)
            return row.slider;
    return nullptr;
}

QLabel* APLAudioUnitEditor::valueLabelForParameter(AudioUnitParameterID id) const
{
    // Null unless the parameter is shown with a slider and its value labels could be read.
    for (const ParameterRow& row : m_rows)
        if (row.id == id)
            return row.label;
    return nullptr;
}

QDoubleSpinBox* APLAudioUnitEditor::fieldForParameter(AudioUnitParameterID id) const
{
    // The number field exists only beside a slider, so check boxes and menus give null.
    for (const ParameterRow& row : m_rows)
        if (row.id == id)
            return row.field;
    return nullptr;
}

QList<AudioUnitParameterID> APLAudioUnitEditor::shownParameters() const
{
    // The IDs come in the unit's order, without the parameters buildContent() had to skip, and the
    // list is empty while there is no unit.
    QList<AudioUnitParameterID> ids;
    for (const ParameterRow& row : m_rows)
        ids << row.id;
    return ids;
}

void APLAudioUnitEditor::setEffect(const std::shared_ptr<EditedEffect>& effect)
{
    if (effect == this->effect())
        return;
    // The old observation ends before the effect changes, so the former effect can no longer move
    // the switch. The call at the end shows the new effect's state without waiting for its first
    // change.
    m_enabledObservation.reset();
    QBLAudioProcessorEditor::setEffect(effect);
    // The token goes with the next effect or the editor.
    if (effect)
        m_enabledObservation = effect->observeEffectEnabled([this] { updateEnabled(); });
    updateEnabled();
}

void APLAudioUnitEditor::updateEnabled()
{
    if (!m_enabledButton)
        return;
    const std::shared_ptr<EditedEffect> effect = this->effect();
    // The effect's state counts before the processor's own. An effect may have none to give, and
    // the processor's isEnabled() is then shown, as it is without an effect.
    const std::optional<bool> switched = effect ? effect->effectEnabled() : std::nullopt;
    if (switched)
        m_enabledButton->setChecked(*switched);
    else if (host())
        m_enabledButton->setChecked(host()->isEnabled());
}

void APLAudioUnitEditor::toggleEnabled()
{
    // Through the effect where there is one: it records the undo and tells
    // whoever shows the switch.
    const std::shared_ptr<EditedEffect> effect = this->effect();
    // The new state is the opposite of the stored one, not of the check box, which the click has
    // already turned. updateEnabled() then sets the box to what was really taken.
    if (const std::optional<bool> switched = effect ? effect->effectEnabled() : std::nullopt)
        effect->setEffectEnabled(!*switched);
    else if (APLAudioUnitAudioProcessor* unitHost = host())
        unitHost->setEnabled(!unitHost->isEnabled());
    updateEnabled();
}

void APLAudioUnitEditor::updatePresetsMenu()
{
    if (!m_presetsMenu)
        return;
    // Built afresh each time, so saved, renamed and deleted presets show up; the code that changes
    // them calls this afterwards.
    m_presetsMenu->clear();
    m_presetsMenu->addSection(text("presets"));
    connect(m_presetsMenu->addAction(text("load")), &QAction::triggered, this, [this] { loadPreset(); });
    connect(m_presetsMenu->addAction(text("save")), &QAction::triggered, this, [this] { savePreset(); });
    connect(m_presetsMenu->addAction(text("manage")), &QAction::triggered, this, [this] { manageUserPresets(); });
    m_presetsMenu->addSeparator();

    QMenu* factory = m_presetsMenu->addMenu(text("factory"));
    APLAudioUnitAudioProcessor* unitHost = host();
    if (unitHost && unitHost->audioUnit()) {
        // If the unit cannot give its factory presets, the submenu stays empty and gets the "None"
        // entry below.
        AUPresetList presets;
        uint32_t size = sizeof presets;
        if (unitHost->audioUnit()->getProperty(kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0,
                                               &presets, &size)
            == noErr) {
            for (const AUPreset& preset : presets) {
                QAction* action = factory->addAction(preset.presetName);
                const int number = preset.presetNumber;
                const QString name = preset.presetName;
                // Number and name are copied, because the list of presets ends with this block.
                // The processor is looked up when the entry is chosen, since it may have been
                // replaced by then.
                connect(action, &QAction::triggered, this, [this, number, name] {
                    if (APLAudioUnitAudioProcessor* h = host())
                        APLAudioUnitPresets::loadFactoryPreset(*h, number, name);
                    refreshSliders();
                });
            }
        }
    }
    if (factory->isEmpty())
        factory->addAction(text("none"))->setEnabled(false);
    for (const auto& [group, key] : {std::pair{m_systemPresets, "system"}, std::pair{m_userPresets, "user"}}) {
        QMenu* sub = m_presetsMenu->addMenu(text(key));
        if (group) {
            // The group is refreshed before it is listed, so the entries follow the folder as it
            // is now.
            group->refresh();
            fillMenu(sub, *group, this);
        } else {
            sub->addAction(text("none"))->setEnabled(false);
        }
    }
}

bool APLAudioUnitEditor::loadPresetFromURL(const QUrl& url)
{
    APLAudioUnitAudioProcessor* unitHost = host();
    if (!unitHost)
        return false;
    // A failed load tells the user and returns false, with the controls left as they are. After a
    // success they are refreshed at once, without waiting for the listener.
    if (!APLAudioUnitPresets::loadPreset(*unitHost, url)) {
        Alert alert;
        alert.messageText = text("loadingErrorTitle");
        alert.informativeText = text("loadingErrorMessage");
        AlertPresenter::shared().present(alert, view() ? view()->window() : nullptr, [](int) {});
        return false;
    }
    refreshSliders();
    return true;
}

void APLAudioUnitEditor::updateParameters()
{
    // Announces that any parameter may have changed, without naming a sender, so that listeners on
    // this unit read their values again.
    if (APLAudioUnitAudioProcessor* unitHost = host())
        AUParameterListenerNotify(nullptr, unitHost->audioUnit(), kAUParameterListener_AnyParameter);
}

QWidget* APLAudioUnitEditor::sheetWindow() const
{
    // Null in a popover or without a container; showPanel() then falls back to a modal form.
    return panel() ? panel()->window() : nullptr;
}

// A sheet on the editor's panel; from a popover (or with no container) an
// application-modal form, which leaves the popover open beneath it.
void APLAudioUnitEditor::showPanel(QDialog* dialog, std::function<void(int)> completion)
{
    if (QWidget* window = sheetWindow())
        beginSheet(window, dialog, std::move(completion));
    else
        beginModalForm(dialog, std::move(completion));
}

void APLAudioUnitEditor::presentError(const QBLErrorRef& error, QWidget* over)
{
    Alert alert;
    alert.style = Alert::Style::Critical;
    alert.messageText = error ? error->localizedDescription() : QString();
    alert.informativeText = error ? error->localizedFailureReason() : QString();
    // The message appears over the given dialog, or over the editor's panel when there is none.
    // Without an error object the texts are empty.
    AlertPresenter::shared().present(alert, over ? over : sheetWindow(), [](int) {});
}

void APLAudioUnitEditor::loadPreset()
{
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Open;
    request.allowedFileTypes = {QStringLiteral("aupreset")};
    // The file panel may answer after the editor is gone, so the handler holds it weakly and
    // ignores a late answer, as it does a cancelled one.
    QPointer<APLAudioUnitEditor> guard(this);
    FilePanel::shared().run(request, sheetWindow(), [guard](int response, const QList<QUrl>& urls) {
        if (guard && response == NSModalResponseOK && !urls.isEmpty())
            guard->loadPresetFromURL(urls.front());
    });
}

void APLAudioUnitEditor::savePreset()
{
    APLAudioUnitAudioProcessor* unitHost = host();
    if (!unitHost || !unitHost->audioUnit())
        return;
    // The dialog is made on first use and taken up again while it exists; it deletes itself when
    // closed. The handlers give tag 1 for saving and 0 for cancelling.
    if (!m_savePresetPanel) {
        auto* dialog = new QDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The menu's text serves as the title without its ellipsis, the character U+2026.
        dialog->setWindowTitle(text("save").remove(QChar(0x2026)));
        auto* layout = new QVBoxLayout(dialog);
        auto* form = new QFormLayout;
        m_savePresetText = new QLineEdit(dialog);
        m_savePresetText->setMinimumWidth(240);
        form->addRow(text("nameLabel"), m_savePresetText);
        layout->addLayout(form);
        auto* buttons = new QDialogButtonBox(dialog);
        QPushButton* save = buttons->addButton(text("saveButton"), QDialogButtonBox::AcceptRole);
        QPushButton* cancel = buttons->addButton(text("cancelButton"), QDialogButtonBox::RejectRole);
        save->setDefault(true);
        connect(save, &QPushButton::clicked, this, [this] { closeSavePresetPanel(1); });
        connect(cancel, &QPushButton::clicked, this, [this] { closeSavePresetPanel(0); });
        layout->addWidget(buttons);
        m_savePresetPanel = dialog;
    }
    AUPreset present;
    uint32_t size = sizeof present;
    // Suggests the name of the unit's present preset. If the unit cannot tell, the field keeps its
    // text; either way it is selected, so typing replaces it.
    if (unitHost->audioUnit()->getProperty(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &present,
                                           &size)
        == noErr)
        m_savePresetText->setText(present.presetName);
    m_savePresetText->selectAll();
    showPanel(m_savePresetPanel, {});
}

void APLAudioUnitEditor::closeSavePresetPanel(int tag)
{
    if (!m_savePresetPanel)
        return;
    APLAudioUnitAudioProcessor* unitHost = host();
    // Cancelling closes the dialog with its tag, and so does saving when there is no processor
    // left to save from.
    if (tag != 1 || !unitHost) {
        endSheet(m_savePresetPanel, tag);
        return;
    }
    const QString name = m_savePresetText->text();
    const QUrl folder = m_userPresets ? m_userPresets->url() : QUrl();
    QPointer<APLAudioUnitEditor> guard(this);
    // Saving replaces nothing until asked; a failure keeps the panel open.
    auto save = [guard, name, folder](bool replace) {
        if (!guard || !guard->host())
            return;
        QBLErrorRef error;
        const auto result = APLAudioUnitPresets::savePreset(*guard->host(), folder, name, replace, &error);
        if (result == APLAudioUnitPresets::SaveResult::Failed) {
            guard->presentError(error, guard->m_savePresetPanel);
            return;
        }
        if (result == APLAudioUnitPresets::SaveResult::Exists) {
            Alert alert;
            alert.messageText =
                cocoaFormat(text("replaceAlert_title"), QBLExtension::safeComponent(name));
            alert.informativeText = text("replaceAlert_message");
            // The order matters: the answer is compared with the first button, which has to be the
            // one that replaces.
            alert.buttons = {text("replaceAlert_replace"), text("replaceAlert_cancel")};
            AlertPresenter::shared().present(alert, guard->m_savePresetPanel,
                                             [guard, name, folder](int choice) {
                                                 if (!guard || choice != NSAlertFirstButtonReturn)
                                                     return;
                                                 QBLErrorRef error;
                                                 if (APLAudioUnitPresets::savePreset(*guard->host(), folder, name,
                                                                                     true, &error)
                                                     != APLAudioUnitPresets::SaveResult::Saved) {
                                                     guard->presentError(error, guard->m_savePresetPanel);
                                                     return;
                                                 }
                                                 guard->updatePresetsMenu();
                                                 endSheet(guard->m_savePresetPanel, 1);
                                             });
            return;
        }
        // Reached only when the preset was saved: the menu is rebuilt to list it, and the dialog
        // closes.
        guard->updatePresetsMenu();
        endSheet(guard->m_savePresetPanel, 1);
    };
    save(false);
}

void APLAudioUnitEditor::manageUserPresets()
{
    if (!m_managePanel) {
        auto* dialog = new QDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(text("manage").remove(QChar(0x2026)));
        auto* layout = new QVBoxLayout(dialog);
        m_manageTable = new QTableWidget(0, 1, dialog);
        m_manageTable->horizontalHeader()->hide();
        m_manageTable->verticalHeader()->hide();
        m_manageTable->horizontalHeader()->setStretchLastSection(true);
        m_manageTable->setSelectionMode(QAbstractItemView::SingleSelection);
        m_manageTable->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_manageTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        m_manageTable->setMinimumSize(260, 200);
        // Brings the table's key presses to eventFilter(), which deletes the selected preset on
        // Delete or Backspace.
        m_manageTable->installEventFilter(this);
        // Filling the table also emits itemChanged, so reloadManageTable() sets the flag, and only
        // a name typed by the user leads to a rename.
        connect(m_manageTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
            if (!m_reloadingTable)
                renameManagedPreset(item->row());
        });
        layout->addWidget(m_manageTable);
        auto* buttons = new QDialogButtonBox(dialog);
        m_removeButton = buttons->addButton(text("removeButton"), QDialogButtonBox::ActionRole);
        m_removeButton->setEnabled(false);
        connect(m_removeButton, &QPushButton::clicked, this, [this] { deleteSelectedPreset(); });
        // Remove is available only while a row is selected. Clearing the selection on a reload
        // disables it again.
        connect(m_manageTable, &QTableWidget::itemSelectionChanged, this, [this] {
            if (m_removeButton && m_manageTable)
                m_removeButton->setEnabled(!m_manageTable->selectedItems().isEmpty());
        });
        QPushButton* close = buttons->addButton(text("closeButton"), QDialogButtonBox::AcceptRole);
        connect(close, &QPushButton::clicked, this, [this] { closeManagePanel(0); });
        layout->addWidget(buttons);
        m_managePanel = dialog;
    }
    // Runs on each opening, also for a dialog that already exists, so the list is read again from
    // the folder.
    reloadManageTable();
    showPanel(m_managePanel, {});
}

void APLAudioUnitEditor::closeManagePanel(int tag)
{
    endSheet(m_managePanel, tag);
}

void APLAudioUnitEditor::reloadManageTable()
{
    // The list and the table go together: row n of the table is entry n here, and renaming and
    // deleting find their file by that number. Subfolders are left out of both.
    m_managedPresets.clear();
    if (m_userPresets) {
        m_userPresets->refresh();
        // The folder's own presets: subfolders are listed in the menu only.
        for (const auto& item : m_userPresets->contents()) {
            if (!item.group)
                m_managedPresets << item.preset;
        }
    }
    if (!m_manageTable)
        return;
    // Set until all rows are in, because setItem() emits itemChanged and each name would otherwise
    // be taken for a rename.
    m_reloadingTable = true;
    m_manageTable->clearSelection();
    m_manageTable->setRowCount(int(m_managedPresets.size()));
    for (int row = 0; row < int(m_managedPresets.size()); ++row)
        m_manageTable->setItem(row, 0,
                               new QTableWidgetItem(QFileInfo(m_managedPresets[row].toLocalFile()).completeBaseName()));
    m_reloadingTable = false;
}

void APLAudioUnitEditor::renameManagedPreset(int row)
{
    if (row < 0 || row >= int(m_managedPresets.size()) || !m_manageTable)
        return;
    const QUrl file = m_managedPresets[row];
    const QString newName = m_manageTable->item(row, 0)->text();
    // An edit that leaves the name as it was touches no file. The comparison uses the same base
    // name the table shows, so the extension plays no part.
    if (newName == QFileInfo(file.toLocalFile()).completeBaseName())
        return;
    QBLErrorRef error;
    // One component in the same folder: a typed "../x" cannot leave it.
    if (!APLAudioUnitPresets::renamePreset(file, newName, &error))
        presentError(error, m_managePanel);
    // Runs after a failure too: the reload puts the old name back in place of the one that was
    // refused.
    updatePresetsMenu();
    reloadManageTable();
}

void APLAudioUnitEditor::deleteSelectedPreset()
{
    if (!m_manageTable)
        return;
    const int row = m_manageTable->currentRow();
    // The current row can remain after the selection is cleared, so both are tested; otherwise a
    // key press could delete a preset that is not highlighted.
    if (row < 0 || row >= int(m_managedPresets.size()) || m_manageTable->selectedItems().isEmpty())
        return;
    QBLErrorRef error;
    if (!APLAudioUnitPresets::deletePreset(m_managedPresets[row], &error))
        presentError(error, m_managePanel);
    // Both lists are read again whether or not the deletion succeeded, so they show what the
    // folder holds.
    updatePresetsMenu();
    reloadManageTable();
}

bool APLAudioUnitEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Only Delete and Backspace delete (a name being edited has the keys to
    // itself: its field, not the table, has the focus).
    // The type first: the table also sends events while it is destroyed,
    // when it is no longer a QTableWidget to compare with.
    if (event->type() == QEvent::KeyPress && watched == m_manageTable) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            deleteSelectedPreset();
            // The key is used up here even when nothing was selected, and the table does not see
            // it. Other keys and events go on to the base class.
            return true;
        }
    }
    return QBLAudioProcessorEditor::eventFilter(watched, event);
}

/*
 * Runs the form for one edit, whose changes can be written to several edits at once. The controls
 * show m_edit, while itemChanged() writes through forEachActionEdit() to the edits in
 * m_actionEdits, except for the asset, which is set on m_edit alone. Signals of m_edit and changed
 * colour titles lead back to update(), which refills the controls and, through fillAssetPopup(),
 * the menu of sample files. loadView() has to make the controls before awakeFromNib() connects
 * them, and update() does nothing without an edit and a loaded view.
 */
#include "project/popovers/EditPopoverContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementFadeTables.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/PopoverFields.h"
#include "project/popovers/PopoverTitleView.h"
#include "project/window/ClockControl.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(EditPopoverContent, ViewController);

namespace {

QString editText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// An entry's text is translated and its data is the plain type name. update() selects by the data
// and itemChanged() stores it, so neither depends on the language or on the order of names().
QComboBox* fadeTypePopup(QWidget* parent)
{
    auto* popup = new QComboBox(parent);
    for (const QString& type : QBLAudioArrangementFadeTables::names())
        popup->addItem(QBLLocalizedString(QStringLiteral("EditPopover_fade_") + type), type);
    return popup;
}

}  // namespace

EditPopoverContent::EditPopoverContent() = default;

EditPopoverContent::~EditPopoverContent() = default;

// The time fields take document and workspace from here, but their sample rate from the edit's
// layer in update(). Null clears both of the former.
void EditPopoverContent::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    m_workspace = workspace;
    m_timeFields.setDocument(workspace ? std::dynamic_pointer_cast<Document>(workspace->document()) : nullptr);
    m_timeFields.setWorkspace(workspace);
}

// The old edit's observations are filed under its address, so they are removed before m_edit is
// replaced; otherwise the old edit would go on refreshing the form. With null the controls keep
// their last contents, apart from the asset menu, which is emptied.
void EditPopoverContent::setEdit(const std::shared_ptr<Edit>& edit)
{
    if (m_edit)
        m_observations.removeAll(m_edit.get());
    // The menu is another edit's (a content shown again); its own fills it.
    if (edit != m_edit && m_assetPopup)
        m_assetPopup->clear();
    m_edit = edit;
    if (!edit)
        return;
    ObservationScope& scope = m_observations.scope(edit.get());
    const auto refresh = [this] { update(); };
    for (auto signal : {&Edit::assetKeyChanged, &Edit::locationChanged, &Edit::lengthChanged, &Edit::assetStartChanged,
                        &Edit::startFadeTypeChanged, &Edit::endFadeTypeChanged, &Edit::startFadeLengthChanged,
                        &Edit::endFadeLengthChanged, &Edit::enabledChanged, &Edit::gainChanged,
                        &Edit::phaseInvertedChanged, &Edit::reversedChanged})
        scope.connect(edit.get(), signal, refresh);
    scope.connect(edit.get(), &Edit::nameChanged, refresh);
    scope.connect(edit.get(), &Edit::lockedChanged, refresh);
    scope.connect(edit.get(), &Edit::colorIndexChanged, refresh);
    // Colours renamed in the preferences; observed only while an edit is shown.
    scope.observeDefault(QStringLiteral("colorTitles"), refresh);
    modelChanged();
}

QWidget* EditPopoverContent::loadView()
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
    m_lockedButton = new QCheckBox(editText("EditPopover_locked"), title);
    titleRow->addWidget(m_enabledButton);
    titleRow->addWidget(m_nameText, 1);
    titleRow->addWidget(m_lockedButton);
    column->addWidget(title);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 0, 12, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int row = 0;
    // Adds one labelled row and steps row. A control alone spans columns 1 and 2; with an extra
    // widget it keeps to column 1 and the extra takes column 2. Rows added without this helper
    // must step row themselves.
    const auto addRow = [&](const char* label, QWidget* control, QWidget* extra = nullptr) {
        grid->addWidget(new QLabel(editText(label), view), row, 0, Qt::AlignRight);
        grid->addWidget(control, row, 1, 1, extra ? 1 : 2);
        if (extra)
            grid->addWidget(extra, row, 2);
        ++row;
    };
    m_colorPopup = new QComboBox(view);
    addRow("EditPopover_colorLabel", m_colorPopup);
    m_gainText = new QLineEdit(view);
    m_gainText->setAlignment(Qt::AlignRight);
    addRow("EditPopover_gainLabel", m_gainText, new QLabel(editText("EditPopover_decibels"), view));
    m_phaseInvertedButton = new QCheckBox(editText("EditPopover_phaseInverted"), view);
    m_reversedButton = new QCheckBox(editText("EditPopover_reversed"), view);
    grid->addWidget(m_phaseInvertedButton, row++, 1, 1, 2);
    grid->addWidget(m_reversedButton, row++, 1, 1, 2);
    m_assetPopup = new QComboBox(view);
    m_assetPopup->setMinimumWidth(180);
    addRow("EditPopover_assetLabel", m_assetPopup);
    m_assetStartText = new TimeField(view);
    m_locationText = new TimeField(view);
    m_lengthText = new TimeField(view);
    m_endTimeText = new TimeField(view);
    addRow("EditPopover_assetStartLabel", m_assetStartText);
    addRow("EditPopover_locationLabel", m_locationText);
    addRow("EditPopover_lengthLabel", m_lengthText);
    addRow("EditPopover_endLabel", m_endTimeText);
    m_startFadeTypePopup = fadeTypePopup(view);
    m_startFadeLengthText = new TimeField(view);
    m_endFadeTypePopup = fadeTypePopup(view);
    m_endFadeLengthText = new TimeField(view);
    addRow("EditPopover_startFadeLabel", m_startFadeTypePopup, m_startFadeLengthText);
    addRow("EditPopover_endFadeLabel", m_endFadeTypePopup, m_endFadeLengthText);
    for (TimeField* field : {m_assetStartText.data(), m_locationText.data(), m_lengthText.data(), m_endTimeText.data(),
                             m_startFadeLengthText.data(), m_endFadeLengthText.data()})
        field->setAlignment(Qt::AlignRight);
    column->addLayout(grid);

    auto* commands = new QHBoxLayout;
    commands->setContentsMargins(12, 4, 12, 0);
    auto* closeButton = new QPushButton(editText("EditPopover_close"), view);
    closeButton->setAutoDefault(false);
    connect(closeButton, &QPushButton::clicked, this, &EditPopoverContent::close);
    commands->addStretch();
    commands->addWidget(closeButton);
    column->addLayout(commands);
    view->adjustSize();
    return view;
}

// clicked and activated come from the user and not from setChecked() or setCurrentIndex(), so
// update() can refill the boxes and menus without writing to the edits.
void EditPopoverContent::awakeFromNib()
{
    for (QCheckBox* box : {m_enabledButton.data(), m_lockedButton.data(), m_phaseInvertedButton.data(),
                           m_reversedButton.data()})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    for (QComboBox* popup : {m_colorPopup.data(), m_assetPopup.data(), m_startFadeTypePopup.data(),
                             m_endFadeTypePopup.data()})
        connect(popup, &QComboBox::activated, this, [this, popup] { itemChanged(popup); });
    for (QLineEdit* field : {m_nameText.data(), m_gainText.data()})
        PopoverFields::onEdited(field, this, [this, field] { itemChanged(field); });
    // The order of the formatters: location, length, end, asset start, fades.
    for (TimeField* field : {m_locationText.data(), m_lengthText.data(), m_endTimeText.data(), m_assetStartText.data(),
                             m_startFadeLengthText.data(), m_endFadeLengthText.data()}) {
        m_timeFields.addField(field);
        connect(field, &TimeField::valueCommitted, this, [this, field] { itemChanged(field); });
    }
}

void EditPopoverContent::update()
{
    if (!m_edit || !isViewLoaded())
        return;
    const Edit& e = *m_edit;
    // The rate is set before the time values below, so that the fields show them at the rate of
    // the layer the edit is in now. An edit without a channel or layer keeps the rate last set.
    if (const auto channel = e.documentChannel())
        if (const auto layer = channel->layer())
            m_timeFields.setSampleRate(layer->sampleRate());
    m_enabledButton->setChecked(e.isEnabled());
    m_lockedButton->setChecked(e.isLocked());
    m_nameText->setText(e.name());
    PopoverFields::fillColorPopup(*m_colorPopup, e.colorIndex());
    m_gainText->setText(PopoverFields::decibelText(e.gain()));
    m_phaseInvertedButton->setChecked(e.isPhaseInverted());
    m_reversedButton->setChecked(e.isReversed());
    fillAssetPopup();
    m_assetStartText->setDoubleValue(e.assetStart());
    m_locationText->setDoubleValue(e.location());
    m_lengthText->setDoubleValue(e.length());
    m_endTimeText->setDoubleValue(e.end());
    m_startFadeTypePopup->setCurrentIndex(m_startFadeTypePopup->findData(e.startFadeType()));
    m_startFadeLengthText->setDoubleValue(e.startFadeLength());
    m_endFadeTypePopup->setCurrentIndex(m_endFadeTypePopup->findData(e.endFadeType()));
    m_endFadeLengthText->setDoubleValue(e.endFadeLength());
}

// Lists the sample files the edit could play, one entry per asset channel, with that channel's
// asset key as data. Assets are offered when their sample rate equals that of the edit's present
// file: for a file at 48000, an asset at 44100 is left out.
void EditPopoverContent::fillAssetPopup()
{
    // Each step may be missing. The document is reached through channel, so channel needs no test
    // of its own once document is known. setEdit() empties the menu for a different edit, so a
    // menu kept here is not another edit's.
    const auto channel = m_edit->documentChannel();
    const auto layer = channel ? channel->layer() : nullptr;
    const auto workspace = layer ? layer->workspace() : nullptr;
    const auto document = workspace ? std::dynamic_pointer_cast<Document>(workspace->document()) : nullptr;
    // An edit that left its layer keeps the menu it had.
    if (!document)
        return;
    const auto controller = channel->assetController();
    const auto file = controller ? controller->assetForKey(m_edit->assetKey()) : nullptr;
    // Without a controller or a file the rate is 0, and the test below then drops each asset that
    // has a rate.
    const double rate = file ? file->sampleRate() : 0;
    QList<std::pair<QString, QString>> items;
    for (const std::shared_ptr<Asset>& asset : document->assets()) {
        const qsizetype channels = asset->countOfChannels();
        if (channels == 0 || asset->sampleRate() != rate)
            continue;
        for (qsizetype i = 0; i < channels; ++i) {
            const auto assetChannel = asset->objectInChannelsAtIndex(i);
            // A channel without edits names no sample file.
            if (!assetChannel || assetChannel->countOfEdits() == 0)
                continue;
            // The channel's first edit stands for the channel: its asset key is the one offered.
            const QString key = assetChannel->objectInEditsAtIndex(0)->assetKey();
            const QString abbreviation = assetChannel->abbreviation();
            // Channels of one asset need telling apart: Take with channels L and R gives Take (L)
            // and Take (R), while a one-channel asset, or a channel without an abbreviation, is
            // listed as Take.
            const QString title = channels > 1 && !abbreviation.isEmpty()
                                      ? cocoaFormat(QStringLiteral("%@ (%@)"), asset->name(), abbreviation)
                                      : asset->name();
            items.append({title, key});
        }
    }
    // The same menu is kept: a rebuild on every refresh costs more than the refresh.
    bool same = items.size() == m_assetPopup->count();
    // Title and key are both compared, so a renamed asset rebuilds the menu too. The loop stops at
    // the first difference and does not run when the counts differ.
    for (int i = 0; same && i < items.size(); ++i)
        same = m_assetPopup->itemText(i) == items[i].first && m_assetPopup->itemData(i).toString() == items[i].second;
    if (!same) {
        m_assetPopup->clear();
        for (const auto& [title, key] : items)
            m_assetPopup->addItem(title, key);
    }
    // Done for a kept menu as well, since the edit's key may have changed, and after a rebuild
    // because clear() drops the choice. A key that is not listed gives -1 and shows no choice.
    m_assetPopup->setCurrentIndex(m_assetPopup->findData(m_edit->assetKey()));
}

// write is called while m_actionEdits is being walked, so neither it nor an observer of the edit's
// signals may change that list. Null entries are skipped.
template <class F>
void EditPopoverContent::forEachActionEdit(F&& write)
{
    for (const std::shared_ptr<Edit>& edit : m_actionEdits)
        if (edit)
            write(*edit);
}

// Control values are copied before the loop starts: a setter on m_edit can signal and run
// update(), which rewrites the control while other edits still wait for the value. A sender that
// is none of the controls changes nothing.
void EditPopoverContent::itemChanged(QObject* sender)
{
    if (!m_edit)
        return;
    if (sender == m_enabledButton) {
        const bool on = m_enabledButton->isChecked();
        forEachActionEdit([on](Edit& e) { e.setEnabled(on); });
    } else if (sender == m_lockedButton) {
        const bool on = m_lockedButton->isChecked();
        forEachActionEdit([on](Edit& e) { e.setLocked(on); });
    } else if (sender == m_nameText) {
        const QString name = m_nameText->text();
        forEachActionEdit([&name](Edit& e) { e.setName(name); });
    } else if (sender == m_colorPopup) {
        // The position in the menu is stored as the colour index; -1 means that no entry is chosen
        // and is not written.
        const int index = m_colorPopup->currentIndex();
        if (index >= 0)
            forEachActionEdit([index](Edit& e) { e.setColorIndex(index); });
    } else if (sender == m_gainText) {
        // Text that cannot be read gives no value and so no change signal; update() is therefore
        // called directly below, and the stored gain replaces the text.
        const auto gain = PopoverFields::gainFromDecibelText(m_gainText->text());
        if (gain)
            forEachActionEdit([gain](Edit& e) { e.setGain(*gain); });
        // The stored gain, also in place of text that did not read.
        update();
    } else if (sender == m_phaseInvertedButton) {
        const bool on = m_phaseInvertedButton->isChecked();
        forEachActionEdit([on](Edit& e) { e.setPhaseInverted(on); });
    } else if (sender == m_reversedButton) {
        const bool on = m_reversedButton->isChecked();
        forEachActionEdit([on](Edit& e) { e.setReversed(on); });
    } else if (sender == m_assetPopup) {
        // Each channel plays its own file: only the shown edit changes it.
        if (m_assetPopup->currentIndex() >= 0)
            m_edit->setAssetKey(m_assetPopup->currentData().toString());
    } else if (sender == m_assetStartText) {
        const double v = m_assetStartText->doubleValue();
        forEachActionEdit([v](Edit& e) { e.setAssetStart(v); });
    } else if (sender == m_locationText) {
        // Times are written as absolute values, not as offsets: 10 entered for action edits at 2
        // and 5 calls setLocation(10) on both.
        const double v = m_locationText->doubleValue();
        forEachActionEdit([v](Edit& e) { e.setLocation(v); });
    } else if (sender == m_lengthText) {
        const double v = m_lengthText->doubleValue();
        forEachActionEdit([v](Edit& e) { e.setLength(v); });
    } else if (sender == m_endTimeText) {
        // No end is stored from here; update() puts the edit's own end() back in place of the
        // typed value.
        update();
    } else if (sender == m_startFadeTypePopup) {
        const QString type = m_startFadeTypePopup->currentData().toString();
        forEachActionEdit([&type](Edit& e) { e.setStartFadeType(type); });
    } else if (sender == m_startFadeLengthText) {
        const double v = m_startFadeLengthText->doubleValue();
        forEachActionEdit([v](Edit& e) { e.setStartFadeLength(v); });
    } else if (sender == m_endFadeTypePopup) {
        const QString type = m_endFadeTypePopup->currentData().toString();
        forEachActionEdit([&type](Edit& e) { e.setEndFadeType(type); });
    } else if (sender == m_endFadeLengthText) {
        const double v = m_endFadeLengthText->doubleValue();
        forEachActionEdit([v](Edit& e) { e.setEndFadeLength(v); });
    }
}

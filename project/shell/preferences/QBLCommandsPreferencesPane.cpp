/*
 * Shows the keyboard commands in a searchable outline, edits a shortcut in a sheet, and saves,
 * loads, imports, exports and resets whole sets of shortcuts. A double click opens the shortcut
 * sheet; the application's key capture feeds it through sendEvent(), which fills a pending code
 * and modifiers that reach the command when OK closes the sheet. Presets are property lists in the
 * support folder's "Commands" folder, and loading one replaces the live file before the
 * application reads it again. Changes to commands end in updateContents(), which rebuilds the
 * outline. Sheets and alerts answer later, so their callbacks hold the pane through a QPointer.
 */
#include "project/shell/preferences/QBLCommandsPreferencesPane.h"

#include "platform/foundation/PropertyList.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Sheets.h"
#include "project/core/QBLLocalizedString.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/preferences/PreferencesControls.h"
#include "project/shell/preferences/QBLCommandsOutlineModel.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

// Registered under the name that PreferencesWindowController::paneClasses() lists; a class that is
// not registered gets no toolbar item.
QBL_REGISTER_CLASS(QBLCommandsPreferencesPane, ViewController);

namespace {

QString text(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

QBLApplication& application()
{
    // The application object must exist before a pane is made: the pointer is not checked.
    return *QBLApplication::instance();
}

bool isModifierKey(int key)
{
    // sendEvent() drops these keys. A key that gets past this test and has no code clears the
    // pending shortcut, so a modifier pressed on the way to a combination must stop here.
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

void collectExpanded(const QTreeView& view, const QBLCommandsOutlineModel& model, const QModelIndex& parent, QSet<const QObject*>& into)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        // Goes down into open groups only. A sub-group that is open inside a closed group is not
        // noted and comes back closed.
        if (model.hasChildren(index) && view.isExpanded(index)) {
            into.insert(model.itemForIndex(index));
            collectExpanded(view, model, index, into);
        }
    }
}

}  // namespace

QBLCommandsPreferencesPane::QBLCommandsPreferencesPane()
{
    // Any change of a group's items rebuilds the outline.
    for (const auto& group : application().commandHierarchy().commandGroups())
        m_groupConnections.append(connect(group.get(), &QBLCommandGroup::itemsChanged, this, [this] {
            if (m_model)
                updateContents();
        }));
}

QBLCommandsPreferencesPane::~QBLCommandsPreferencesPane()
{
    // Cut first: the model's destructor can set predicates on these same groups, and no signal
    // from them should reach a pane that is half gone.
    for (const auto& connection : m_groupConnections)
        disconnect(connection);
    // The capture is this pane's own only while its shortcut sheet is open.
    if (setCommandPanel)
        application().setWindowKeyCapture({});
    // The sheets are children of the window, not of the pane's view, so they would otherwise stay
    // behind. Deleting null does nothing.
    delete setCommandPanel.data();
    delete savePresetPanel.data();
}

QWidget* QBLCommandsPreferencesPane::loadView()
{
    QWidget* view = PreferencesControls::paneView(QStringLiteral("Preferences_commands"));
    auto* column = new QVBoxLayout(view);
    auto* top = new QHBoxLayout;
    presetsPopup = new QPushButton(text("QBLCommandsPreferencesPane_presets"), view);
    m_presetsMenu = new QMenu(presetsPopup);
    presetsPopup->setMenu(m_presetsMenu);
    searchText = new QLineEdit(view);
    searchText->setPlaceholderText(text("QBLCommandsPreferencesPane_search"));
    searchText->setClearButtonEnabled(true);
    searchText->setMinimumWidth(200);
    top->addWidget(presetsPopup);
    top->addStretch();
    top->addWidget(searchText);
    column->addLayout(top);

    table = new QTreeView(view);
    // Owned by the table, so it goes with the view.
    m_model = new QBLCommandsOutlineModel(application().commandHierarchy(), table);
    table->setModel(m_model);
    table->setUniformRowHeights(true);
    // A double click is kept for the shortcut sheet, so it neither edits nor expands. The check
    // boxes still work, as they need no editor.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setExpandsOnDoubleClick(false);
    table->header()->setStretchLastSection(false);
    table->header()->setSectionResizeMode(QBLCommandsOutlineModel::DescriptionColumn, QHeaderView::Stretch);
    table->header()->setSectionResizeMode(QBLCommandsOutlineModel::EnabledColumn, QHeaderView::ResizeToContents);
    table->header()->setSectionResizeMode(QBLCommandsOutlineModel::ShortcutColumn, QHeaderView::Fixed);
    // Room for the longer shortcut texts ("Ctrl+Alt+Shift+PgDown").
    table->header()->resizeSection(QBLCommandsOutlineModel::ShortcutColumn,
                                   std::max(110, table->fontMetrics().horizontalAdvance(QStringLiteral("Ctrl+Alt+Shift+PgDown")) + 16));
    table->setMinimumSize(560, 360);
    column->addWidget(table, 1);

    // A rebuilt outline keeps the groups that were open.
    auto expanded = std::make_shared<QSet<const QObject*>>();
    // Runs inside beginResetModel(), when the model can still answer for the old outline.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this, expanded] {
        expanded->clear();
        collectExpanded(*table, *m_model, {}, *expanded);
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this, expanded] {
        for (const QObject* item : std::as_const(*expanded))
            table->expand(m_model->indexForItem(item));
    });
    connect(table, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) { openSetCommandPanel(index); });
    connect(searchText, &QLineEdit::textChanged, this, [this] { searchChanged(); });

    // The first fill: the model is empty until a search text, even an empty one, is set.
    updateContents();
    updatePresetsMenu();
    return view;
}

void QBLCommandsPreferencesPane::updateContents()
{
    // Sets the search again even when it is unchanged, which makes this the general refresh after
    // a change to the commands.
    m_model->setSearchText(searchText->text());
}

void QBLCommandsPreferencesPane::searchChanged()
{
    updateContents();
    // Comes after the rebuild and overrides the open groups it restored: a search opens all groups
    // so that the hits show, and clearing it closes them.
    if (searchText->text().isEmpty())
        table->collapseAll();
    else
        table->expandAll();
}

// ---- the shortcut sheet

void QBLCommandsPreferencesPane::openSetCommandPanel(const QModelIndex& index)
{
    auto* command = qobject_cast<QBLCommand*>(m_model->itemForIndex(index));
    // Groups have no shortcut, so a double click on one does nothing, and a second sheet is not
    // opened over the first.
    if (!command || setCommandPanel)
        return;
    QWidget* window = table->window();
    // A floating panel, so key dispatch hands its keys to the capture.
    auto* panel = new QDialog(window, Qt::Tool);
    panel->setObjectName(QStringLiteral("SetCommandPanel"));
    panel->setWindowTitle(text("QBLCommandsPreferencesPane_setCommandTitle"));
    auto* column = new QVBoxLayout(panel);
    setCommandHeaderText = new QLabel(panel);
    setCommandHeaderText->setWordWrap(true);
    setCommandCommandText = new QLabel(panel);
    setCommandCommandText->setAlignment(Qt::AlignCenter);
    setCommandCommandText->setFrameShape(QFrame::StyledPanel);
    setCommandCommandText->setMinimumHeight(40);
    QFont big = setCommandCommandText->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    setCommandCommandText->setFont(big);
    setCommandFooterText = new QLabel(panel);
    setCommandFooterText->setWordWrap(true);
    setCommandFooterText->setMinimumHeight(setCommandFooterText->fontMetrics().height() * 2);
    auto* buttons = new QHBoxLayout;
    setCommandClearButton = new QPushButton(text("QBLCommandsPreferencesPane_clear"), panel);
    setCommandClearOtherButton = new QPushButton(text("QBLCommandsPreferencesPane_clearOthers"), panel);
    auto* cancel = new QPushButton(text("QBLCommandsPreferencesPane_cancel"), panel);
    setCommandOKButton = new QPushButton(text("QBLCommandsPreferencesPane_ok"), panel);
    for (QPushButton* button : {setCommandClearButton, setCommandClearOtherButton, cancel, setCommandOKButton}) {
        // Every key is a shortcut here, Space and Return included.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
    }
    buttons->addWidget(setCommandClearButton);
    buttons->addWidget(setCommandClearOtherButton);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(setCommandOKButton);
    column->addWidget(setCommandHeaderText);
    column->addWidget(setCommandCommandText);
    column->addWidget(setCommandFooterText);
    column->addLayout(buttons);
    panel->setMinimumWidth(420);
    connect(setCommandOKButton, &QPushButton::clicked, this, [this] { closeSetCommandPanel(1); });
    connect(cancel, &QPushButton::clicked, this, [this] { closeSetCommandPanel(0); });
    connect(setCommandClearButton, &QPushButton::clicked, this, [this] { clearCommand(); });
    connect(setCommandClearOtherButton, &QPushButton::clicked, this, [this] { clearOtherCommand(); });

    m_editing = command;
    // The sheet works on this copy. The command itself stays as it is until OK, so Cancel has
    // nothing to undo.
    editingKeyEquivalentCode = command->keyEquivalentCode();
    editingKeyEquivalentModifiers = command->keyEquivalentModifiers();
    setCommandHeaderText->setText(text("QBLCommandsPreferencesPane_setCommandHeader").arg(command->title()));
    setCommandCommandText->setText(command->displayString());
    setCommandFooterText->setText(QString());
    setCommandClearButton->setEnabled(command->keyEquivalentCode() != 0);
    // OK is on from the start: pressed at once, it writes back the shortcut the command already
    // has.
    setCommandOKButton->setEnabled(true);
    setCommandClearOtherButton->setEnabled(false);
    // Set before the capture and the sheet start, because both callbacks compare with it.
    setCommandPanel = panel;

    const QPointer<QBLCommandsPreferencesPane> self(this);
    application().setWindowKeyCapture([self](QWidget* receiver, QKeyEvent* event) {
        // Keys for other windows are left alone. For the sheet's own window true is returned even
        // when sendEvent() passes over the event, so its widgets do not act on it.
        if (!self || !self->setCommandPanel || receiver->window() != self->setCommandPanel)
            return false;
        self->sendEvent(event);
        return true;
    });
    // Runs when the sheet ends, through closeSetCommandPanel() for its buttons. Code 1 applies the
    // pending shortcut, saves it and redraws the outline; other codes drop it.
    beginSheet(window, panel, [self, panel](int code) {
        if (!self)
            return;
        if (code == 1 && self->m_editing) {
            self->m_editing->setKeyEquivalentCode(self->editingKeyEquivalentCode);
            self->m_editing->setKeyEquivalentModifiers(self->editingKeyEquivalentModifiers);
            application().saveModifiedCommands();
            self->updateContents();
        }
        // Released only if it is still the current sheet, so a late answer cannot close a newer
        // one.
        if (self->setCommandPanel == panel)
            self->releaseSetCommandPanel();
    });
}

void QBLCommandsPreferencesPane::releaseSetCommandPanel()
{
    // The capture goes first, so no further key is sent to a sheet that is closing.
    application().setWindowKeyCapture({});
    if (setCommandPanel) {
        setCommandPanel->hide();
        // Deleted later, since this can run inside the click of one of the sheet's own buttons.
        setCommandPanel->deleteLater();
    }
    setCommandPanel = nullptr;
    m_editing = nullptr;
}

void QBLCommandsPreferencesPane::closeSetCommandPanel(int tag)
{
    if (setCommandPanel)
        endSheet(setCommandPanel, tag);
}

void QBLCommandsPreferencesPane::sendEvent(QKeyEvent* event)
{
    if (!setCommandPanel || event->type() != QEvent::KeyPress)
        return;
    event->accept();
    // Modifier keys alone type nothing; the platform never sends them as keys.
    if (isModifierKey(event->key()))
        return;
    // The same steps as in QBLCommandControl::keyDown(), so both ways of recording give the same
    // code and modifiers for a key.
    const char16_t code = KeyEquivalents::asciiLower(KeyEquivalents::codeForQtKey(event->key()));
    // A key without a code works like the Clear button: the pending shortcut becomes none, and OK
    // stays on so that this can be saved.
    if (!code) {
        editingKeyEquivalentCode = 0;
        editingKeyEquivalentModifiers = 0;
        setCommandClearButton->setEnabled(false);
        setCommandCommandText->setText(QString());
        setCommandFooterText->setText(QString());
        setCommandOKButton->setEnabled(true);
        setCommandClearOtherButton->setEnabled(false);
        return;
    }
    // Kept even if it turns out to be taken, since clearOtherCommand() looks for the commands that
    // match it. The OK button is what holds a conflict back.
    editingKeyEquivalentCode = code;
    // Caps lock, numeric pad and function flags are dropped.
    editingKeyEquivalentModifiers = KeyEquivalents::flagsForQtModifiers(event->modifiers()) & KeyEquivalents::DeviceIndependentMask;
    setCommandClearButton->setEnabled(true);
    setCommandCommandText->setText(QBLCommand::displayStringForKeyCode(editingKeyEquivalentCode, editingKeyEquivalentModifiers));

    // The command being edited counts too: its own shortcut is a conflict.
    QString conflict;
    // The loop does not stop at a match, so if more than one command has the shortcut, the last
    // one's title is shown.
    for (const auto& command : application().commandHierarchy().commands())
        if (command->keyEquivalentCode() == editingKeyEquivalentCode
            && command->keyEquivalentModifiers() == editingKeyEquivalentModifiers)
            conflict = command->title();
    setCommandFooterText->setText(conflict.isNull() ? QString() : text("QBLCommandsPreferencesPane_conflict").arg(conflict));
    // Exactly one of the two is on: OK when the shortcut is free, the clear-others button when it
    // is taken.
    setCommandOKButton->setEnabled(conflict.isNull());
    setCommandClearOtherButton->setEnabled(!conflict.isNull());
    // Tested last, because it overrides the conflict result: clearing other commands would not
    // free a reserved shortcut, so both ways forward are turned off.
    if (QBLCommand::isReservedForKeyCode(editingKeyEquivalentCode, editingKeyEquivalentModifiers)) {
        setCommandFooterText->setText(text("QBLCommandsPreferencesPane_reserved"));
        setCommandOKButton->setEnabled(false);
        setCommandClearOtherButton->setEnabled(false);
        setCommandClearButton->setEnabled(true);
    }
}

void QBLCommandsPreferencesPane::clearCommand()
{
    // Clears the pending copy only. The command loses its shortcut when OK is pressed, and Cancel
    // still keeps it.
    editingKeyEquivalentCode = 0;
    editingKeyEquivalentModifiers = 0;
    setCommandCommandText->setText(QString());
    setCommandFooterText->setText(QString());
    setCommandClearButton->setEnabled(false);
    setCommandOKButton->setEnabled(true);
}

void QBLCommandsPreferencesPane::clearOtherCommand()
{
    // Unlike clearCommand(), this changes the commands and saves them at once, so a later Cancel
    // does not bring their shortcuts back. The edited command can be among them; the pending copy
    // is not touched, and OK then gives the shortcut to the edited command.
    for (const auto& command : application().commandHierarchy().commands()) {
        if (command->keyEquivalentCode() == editingKeyEquivalentCode
            && command->keyEquivalentModifiers() == editingKeyEquivalentModifiers) {
            command->setKeyEquivalent(QVariant());
            command->setKeyEquivalentCode(0);
            command->setKeyEquivalentModifiers(0);
        }
    }
    application().saveModifiedCommands();
    updateContents();
    setCommandFooterText->setText(QString());
    setCommandOKButton->setEnabled(true);
    setCommandClearButton->setEnabled(false);
}

// ---- presets

QStringList QBLCommandsPreferencesPane::presetPaths(const QString& supportFolder)
{
    QStringList paths;
    const QDir folder(supportFolder + QStringLiteral("/Commands"));
    // No folder, no presets: the menu then holds just its fixed items.
    if (!folder.exists())
        return paths;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // closeSavePresetPanel() refuses names with these same two first characters. Change both
        // together, or a preset could be saved that the menu never lists.
        if (entry.fileName().startsWith(QLatin1Char('.')) || entry.fileName().startsWith(QLatin1Char('_')))
            continue;
        paths.append(entry.filePath());
    }
    return paths;
}

void QBLCommandsPreferencesPane::updatePresetsMenu()
{
    // Clearing deletes the actions the menu owns, and their connections go with them, so a rebuild
    // leaves no old handlers.
    m_presetsMenu->clear();
    const QStringList presets = presetPaths(application().supportFolder());
    for (const QString& path : presets) {
        // Drops the last suffix only: "Live 2.1.plist" is listed as "Live 2.1".
        QAction* item = m_presetsMenu->addAction(QFileInfo(path).completeBaseName());
        item->setData(path);
        // The path is copied into the handler, since the list it comes from ends with this method.
        connect(item, &QAction::triggered, this, [this, path] { loadPreset(path); });
    }
    if (!presets.isEmpty())
        m_presetsMenu->addSeparator();
    connect(m_presetsMenu->addAction(text("QBLCommandsPreferencesPane_save")), &QAction::triggered, this, [this] { savePreset(); });
    connect(m_presetsMenu->addAction(text("QBLCommandsPreferencesPane_restoreDefaults")), &QAction::triggered, this,
            [this] { restoreDefaults(); });
    m_presetsMenu->addSeparator();
    connect(m_presetsMenu->addAction(text("QBLCommandsPreferencesPane_import")), &QAction::triggered, this, [this] { importPreset(); });
    connect(m_presetsMenu->addAction(text("QBLCommandsPreferencesPane_export")), &QAction::triggered, this, [this] { exportPreset(); });
}

void QBLCommandsPreferencesPane::showFileAlert(const QString& messageKey, const QString& name)
{
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = QBLLocalizedString(messageKey).arg(name);
    // Before loadView() there is no table, and the alert is shown without a window.
    AlertPresenter::shared().present(alert, table ? table->window() : nullptr, [](int) {});
}

bool QBLCommandsPreferencesPane::loadPreset(const QString& path)
{
    // Checked before anything is replaced, and written over the live file
    // in one step, so a bad file leaves the shortcuts as they are.
    const QVariant entries = QBLCommandHierarchy::readCommandEquivalentsFile(path);
    if (!entries.isValid()) {
        showFileAlert(QStringLiteral("QBLCommandsPreferencesPane_unreadable"), QFileInfo(path).fileName());
        return false;
    }
    const QString support = application().supportFolder();
    // The folder may not exist yet, as nothing else makes it before the first preset or change is
    // stored here.
    QDir().mkpath(support + QStringLiteral("/Commands"));
    PlatformError error;
    if (!PropertyList::writeFile(entries, QBLCommandHierarchy::modifiedCommandsPath(support), &error)) {
        showFileAlert(QStringLiteral("QBLCommandsPreferencesPane_unwritable"), QFileInfo(path).fileName());
        return false;
    }
    // Reached only after the file is written. The shortcuts in use change here, and the outline
    // must be rebuilt after that to show them.
    application().loadCommandEquivalents();
    updateContents();
    return true;
}

void QBLCommandsPreferencesPane::savePreset()
{
    if (savePresetPanel)
        return;
    QWidget* window = table->window();
    auto* panel = new QDialog(window);
    panel->setObjectName(QStringLiteral("SavePresetPanel"));
    panel->setWindowTitle(text("QBLCommandsPreferencesPane_save"));
    auto* column = new QVBoxLayout(panel);
    column->addWidget(new QLabel(text("QBLCommandsPreferencesPane_savePresetPrompt"), panel));
    savePresetText = new QLineEdit(panel);
    savePresetText->setMinimumWidth(280);
    column->addWidget(savePresetText);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(text("QBLCommandsPreferencesPane_cancel"), panel);
    savePresetSaveButton = new QPushButton(text("QBLCommandsPreferencesPane_savePresetSave"), panel);
    savePresetSaveButton->setDefault(true);
    // The field starts empty, and textChanged has not fired yet to turn the button off.
    savePresetSaveButton->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(savePresetSaveButton);
    column->addLayout(buttons);
    connect(savePresetText, &QLineEdit::textChanged, this,
            [this](const QString& name) { savePresetSaveButton->setEnabled(!name.isEmpty()); });
    connect(savePresetSaveButton, &QPushButton::clicked, this, [this] { closeSavePresetPanel(1); });
    connect(cancel, &QPushButton::clicked, this, [this] { closeSavePresetPanel(0); });
    savePresetPanel = panel;
    const QPointer<QBLCommandsPreferencesPane> self(this);
    beginSheet(window, panel, [self, panel](int) {
        // Forgotten here so that savePreset() can open a new sheet; until then it returns early.
        if (self && self->savePresetPanel == panel)
            self->savePresetPanel = nullptr;
        panel->hide();
        // Deleted later, because the sheet can end inside a click on its own button.
        panel->deleteLater();
    });
    savePresetText->setFocus();
}

void QBLCommandsPreferencesPane::closeSavePresetPanel(int tag)
{
    if (!savePresetPanel)
        return;
    // Cancel closes at once. With Save the sheet stays open until a name is accepted, so the
    // returns below let the user try another.
    if (tag != 1) {
        endSheet(savePresetPanel, tag);
        return;
    }
    QString name = savePresetText->text();
    if (name.isEmpty())
        return;
    // A slash would point into another folder. Replacing it comes before the test below, which
    // matters at the start of a name: "Live/Set" becomes "Live_Set" and is saved, while "/Live"
    // becomes "_Live" and is refused.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    // The menu leaves out hidden files and the live "_modified" file: a
    // name it would not list is refused, not saved out of sight.
    if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('_'))) {
        Alert alert;
        alert.style = Alert::Style::Warning;
        alert.messageText = text("QBLCommandsPreferencesPane_savePresetHidden_title").arg(savePresetText->text());
        alert.informativeText = text("QBLCommandsPreferencesPane_savePresetHidden_message");
        AlertPresenter::shared().present(alert, savePresetPanel, [](int) {});
        return;
    }
    const QString folder = application().supportFolder() + QStringLiteral("/Commands");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".plist");
    const QPointer<QBLCommandsPreferencesPane> self(this);
    // Used at once for a new name or later from the alert's answer, so it holds the path by value
    // and checks that the pane and the sheet are still there.
    const auto save = [self, path] {
        if (!self)
            return;
        self->writePreset(path);
        // After the write, so that the folder listing includes the new preset.
        self->updatePresetsMenu();
        if (self->savePresetPanel)
            endSheet(self->savePresetPanel, 1);
    };
    // A new name needs no question; an existing file is replaced only after the alert below.
    if (!QFileInfo::exists(path)) {
        save();
        return;
    }
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = text("QBLCommandsPreferencesPane_savePresetConflict_title").arg(name);
    alert.informativeText = text("QBLCommandsPreferencesPane_savePresetConflict_message");
    // The order counts: the answer is compared with the first button, so Replace must stay first.
    alert.buttons = {text("QBLCommandsPreferencesPane_savePresetConflict_replace"),
                     text("QBLCommandsPreferencesPane_savePresetConflict_cancel")};
    // Cancel keeps the save sheet open for another name.
    AlertPresenter::shared().present(alert, savePresetPanel, [save](int response) {
        if (response == NSAlertFirstButtonReturn)
            save();
    });
}

void QBLCommandsPreferencesPane::writePreset(const QString& path)
{
    // Serves both saving and exporting, so the two give files with the same content. A failed
    // write shows an alert with the file's name.
    PlatformError error;
    if (!PropertyList::writeFile(application().commandHierarchy().modifiedCommands(), path, &error))
        showFileAlert(QStringLiteral("QBLCommandsPreferencesPane_unwritable"), QFileInfo(path).fileName());
}

void QBLCommandsPreferencesPane::restoreDefaults()
{
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = text("QBLCommandsPreferencesPane_restoreDefaults_title");
    alert.informativeText = text("QBLCommandsPreferencesPane_restoreDefaults_message");
    // Restore must stay the first button, because only the first one goes ahead.
    alert.buttons = {text("QBLCommandsPreferencesPane_restoreDefaults_restore"),
                     text("QBLCommandsPreferencesPane_restoreDefaults_cancel")};
    const QPointer<QBLCommandsPreferencesPane> self(this);
    AlertPresenter::shared().present(alert, table->window(), [self](int response) {
        if (response != NSAlertFirstButtonReturn)
            return;
        // Removed before the reload, which would otherwise read the old shortcuts again. If there
        // is no such file the removal just fails, and the reload still runs.
        QFile::remove(QBLCommandHierarchy::modifiedCommandsPath(application().supportFolder()));
        application().loadCommandEquivalents();
        // The pane is needed only for the outline: the defaults are restored even if it was closed
        // while the alert was up.
        if (self)
            self->updateContents();
    });
}

void QBLCommandsPreferencesPane::importPreset()
{
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Open;
    request.allowedFileTypes = {QStringLiteral("plist")};
    request.directory = QDir::homePath();
    const QPointer<QBLCommandsPreferencesPane> self(this);
    FilePanel::shared().run(request, table->window(), [self](int response, const QList<QUrl>& urls) {
        // Goes through loadPreset(), so an imported file gets the same check before it replaces
        // the live one. It is not added to the presets folder.
        if (self && response == NSModalResponseOK && !urls.isEmpty())
            self->loadPreset(urls.first().toLocalFile());
    });
}

void QBLCommandsPreferencesPane::exportPreset()
{
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Save;
    request.allowedFileTypes = {QStringLiteral("plist")};
    request.directory = QDir::homePath();
    request.nameFieldValue = QStringLiteral("Sonavel %1.plist").arg(text("QBLCommandsPreferencesPane_exportSuffix"));
    const QPointer<QBLCommandsPreferencesPane> self(this);
    FilePanel::shared().run(request, table->window(), [self](int response, const QList<QUrl>& urls) {
        // Nothing is written after a cancel, or when the pane has gone in the meantime.
        if (!self || response != NSModalResponseOK || urls.isEmpty())
            return;
        QString path = urls.first().toLocalFile();
        // Case does not matter, so "My.PLIST" stays as it is. Another suffix is kept and added to:
        // "My.v2" becomes "My.v2.plist".
        if (QFileInfo(path).suffix().compare(QLatin1String("plist"), Qt::CaseInsensitive) != 0)
            path += QStringLiteral(".plist");
        self->writePreset(path);
    });
}

/*
 * Builds and runs the form that edits a workspace's name, channel count and ruler offset. Edits
 * are not written to the workspace directly: each control's signal becomes a one-line script
 * statement, which run executes, and the workspace's change signals then refresh the fields
 * through update. The workspace may be set before or after the view is loaded, since both paths
 * end in prepare, which does its work once there is a workspace. Statements name the workspace by
 * its position, looked up anew for each edit.
 */
#include "project/window/WorkspaceSettingsPanel.h"

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/ui/Sheets.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/window/ClockControl.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QStandardItemModel>

// The panel is made by this name as a string, so renaming the class breaks its creation without a
// compile error.
QBL_REGISTER_CLASS(WorkspaceSettingsPanel, ViewController);

QWidget* WorkspaceSettingsPanel::loadView()
{
    auto* dialog = new QDialog;
    auto* form = new QFormLayout(dialog);
    m_nameText = new QLineEdit(dialog);
    m_channelsPopup = new QComboBox(dialog);
    // Each item's data holds the channel count that is sent and looked up; 0 stands for the widest
    // choice.
    m_channelsPopup->addItem(QBLLocalizedString(QStringLiteral("WorkspaceSettings_channelsWidest")), 0);
    for (int n = 1; n <= MaximumChannels; ++n)
        m_channelsPopup->addItem(QString::number(n), n);
    m_rulerGridOffsetText = new TimeField(dialog);
    form->addRow(QBLLocalizedString(QStringLiteral("WorkspaceSettings_name")), m_nameText);
    form->addRow(QBLLocalizedString(QStringLiteral("WorkspaceSettings_channels")), m_channelsPopup);
    form->addRow(QBLLocalizedString(QStringLiteral("WorkspaceSettings_offset")), m_rulerGridOffsetText);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* doneButton = buttons->addButton(QBLLocalizedString(QStringLiteral("WorkspaceSettings_done")),
                                                 QDialogButtonBox::AcceptRole);
    doneButton->setDefault(true);
    form->addRow(buttons);
    connect(doneButton, &QPushButton::clicked, this, &WorkspaceSettingsPanel::done);
    return dialog;
}

void WorkspaceSettingsPanel::awakeFromNib()
{
    connect(m_nameText, &QLineEdit::editingFinished, this, [this] {
        // Every end of editing sends, unless nothing was typed.
        if (m_nameText->isModified())
            nameChanged();
    });
    // activated fires only when the user picks an item, so setCurrentIndex in update does not send
    // a script back.
    connect(m_channelsPopup, &QComboBox::activated, this, &WorkspaceSettingsPanel::channelsChanged);
    connect(m_rulerGridOffsetText, &TimeField::valueCommitted, this, &WorkspaceSettingsPanel::rulerGridOffsetChanged);
    prepare();
}

void WorkspaceSettingsPanel::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Without this, changes in the previous workspace would still refresh the fields.
    for (const auto& c : m_observations)
        disconnect(c);
    m_observations.clear();
    m_workspace = workspace;
    if (workspace) {
        Workspace* w = workspace.get();
        m_observations.push_back(connect(w, &Workspace::nameChanged, this, &WorkspaceSettingsPanel::update));
        m_observations.push_back(connect(w, &Workspace::numberOfChannelsChanged, this, &WorkspaceSettingsPanel::update));
        m_observations.push_back(connect(w, &Workspace::rulerGridOffsetChanged, this, &WorkspaceSettingsPanel::update));
    }
    // Before loading there are no widgets to fill; awakeFromNib calls prepare later.
    if (isViewLoaded())
        prepare();
}

void WorkspaceSettingsPanel::prepare()
{
    if (!m_workspace)
        return;
    // The formatter is set up before update hands the field its value, so the offset is shown in
    // the document's time format.
    QBLTimeFormatter& formatter = m_rulerGridOffsetText->formatter();
    if (const auto document = std::dynamic_pointer_cast<Document>(m_workspace->document()))
        formatter.setFormat(document->timeFormat());
    formatter.setTempo(m_workspace->metadataValueForKey(QStringLiteral("tempo")).toFloat());
    // Negative values are clamped before the unsigned conversion, where -1 would become
    // 18446744073709551615.
    formatter.setMeterNumerator(quint64(std::max<qint64>(0, m_workspace->metadataValueForKey(QStringLiteral("meterNumerator")).toLongLong())));
    const auto master = m_workspace->masterLayer();
    auto* model = qobject_cast<QStandardItemModel*>(m_channelsPopup->model());
    for (int i = 0; i < m_channelsPopup->count(); ++i) {
        const int tag = m_channelsPopup->itemData(i).toInt();
        // The widest choice, tag 0, stays enabled whatever the master layer supports; with no
        // master layer every numbered item is disabled.
        if (tag != 0 && model)
            model->item(i)->setEnabled(master && master->supportsNumberOfChannels(uint64_t(tag)));
    }
    update();
}

void WorkspaceSettingsPanel::update()
{
    if (!m_workspace || !isViewLoaded())
        return;
    m_nameText->setText(m_workspace->name());
    m_nameText->setModified(false);
    // findData gives -1 for a count not in the list, which leaves the popup with no selection.
    const int index = m_channelsPopup->findData(int(m_workspace->numberOfChannels()));
    m_channelsPopup->setCurrentIndex(index);
    m_rulerGridOffsetText->setDoubleValue(m_workspace->rulerGridOffset());
}

// Turns the zero-based index into a one-based script position: index 2 in the second document
// gives "workspace 3 of document 2". Empty when the workspace can't be located, which the
// statement builders pass on as an empty statement.
QString WorkspaceSettingsPanel::workspaceReference() const
{
    if (!m_workspace)
        return {};
    const auto document = std::dynamic_pointer_cast<Document>(m_workspace->document());
    const QString reference = WindowController::referenceForDocument(document.get());
    const qsizetype index = document ? document->indexOfObjectInWorkspaces(m_workspace.get()) : -1;
    if (reference.isEmpty() || index < 0)
        return {};
    return QStringLiteral("workspace %1 of %2").arg(index + 1).arg(reference);
}

QString WorkspaceSettingsPanel::nameStatement(const QString& name) const
{
    const QString reference = workspaceReference();
    // Both arguments are filled in one pass, so a name containing "%1" is kept as typed.
    return reference.isEmpty() ? QString()
                               : QStringLiteral("set name of %1 to %2").arg(reference, appleScriptQuoted(name));
}

QString WorkspaceSettingsPanel::channelsStatement(qint64 channels) const
{
    const QString reference = workspaceReference();
    return reference.isEmpty() ? QString()
                               : QStringLiteral("set number of channels of %1 to %2").arg(reference).arg(channels);
}

QString WorkspaceSettingsPanel::rulerGridOffsetStatement(double seconds) const
{
    const auto number = appleScriptNumber(seconds);
    const QString reference = workspaceReference();
    // An offset that has no script number form yields no statement.
    if (!number || reference.isEmpty())
        return {};
    return QStringLiteral("set ruler offset of %1 to %2").arg(reference, *number);
}

void WorkspaceSettingsPanel::run(const QString& statement)
{
    // An empty statement means there is nothing to address, so the edit is dropped here for all
    // three fields.
    if (statement.isEmpty())
        return;
    if (const auto script = Script::scriptWithSource(statement))
        script->executeSynchronously();
}

void WorkspaceSettingsPanel::nameChanged()
{
    // Cleared before the script runs, so a second editingFinished for the same edit sends nothing.
    m_nameText->setModified(false);
    run(nameStatement(m_nameText->text()));
}

void WorkspaceSettingsPanel::channelsChanged()
{
    run(channelsStatement(m_channelsPopup->currentData().toLongLong()));
}

void WorkspaceSettingsPanel::rulerGridOffsetChanged(double seconds) { run(rulerGridOffsetStatement(seconds)); }

void WorkspaceSettingsPanel::done()
{
    // Taking the focus off the fields ends their edits, which commit.
    if (QWidget* focus = sheet()->focusWidget())
        focus->clearFocus();
    // Emitted by hand for a name edit that losing focus did not end; if it was already sent, the
    // modified flag is clear and this does nothing.
    m_nameText->editingFinished();
    m_rulerGridOffsetText->commit();
    // Comes last because the edits run synchronously, so their scripts have finished before the
    // sheet closes.
    endSheet(sheet(), QDialog::Accepted);
}

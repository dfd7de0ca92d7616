// The bar's edit matching and edit commands: the rules live with the model
// in WaveformEditCommands; the bar adds its own setting and its boxes.

#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformEditCommands.h"

QList<std::shared_ptr<Edit>> WaveformBar::selectedEdits() const
{
    return WaveformEditCommands::selectedEdits(currentWorkspace().get());
}

QList<std::shared_ptr<Edit>> WaveformBar::editsMatchingEdit(const Edit& edit) const
{
    return WaveformEditCommands::editsMatchingEdit(edit);
}

QList<std::shared_ptr<Edit>> WaveformBar::actionEditsForEdit(const std::shared_ptr<Edit>& edit) const
{
    // The bar's own setting for editing channels separately goes in here; the rule itself takes it
    // as a plain argument.
    return WaveformEditCommands::actionEditsForEdit(edit, currentWorkspace().get(), allowSeparateChannelEditing());
}

std::shared_ptr<WaveformEdit> WaveformBar::waveformEditForEdit(const Edit* edit) const
{
    // The map is keyed by bare address, which may outlive its edit and be taken by another. The
    // box is therefore asked which edit it holds, and a mismatch counts as no box.
    const auto it = m_editLayersByEdit.find(edit);
    return it != m_editLayersByEdit.end() && it->second->edit().get() == edit ? it->second : nullptr;
}

QList<std::shared_ptr<Edit>> WaveformBar::editsImmediatelyPrecedingEdits(const QList<std::shared_ptr<Edit>>& edits) const
{
    return WaveformEditCommands::editsImmediatelyPrecedingEdits(edits);
}

QList<std::shared_ptr<Edit>> WaveformBar::editsImmediatelyFollowingEdits(const QList<std::shared_ptr<Edit>>& edits) const
{
    return WaveformEditCommands::editsImmediatelyFollowingEdits(edits);
}

bool WaveformBar::respondsToEditAction(const QString& action) const
{
    // Says only that the action is one of the known edit commands; whether it can run now is for
    // validateEditAction.
    return WaveformEditCommands::actions().contains(action);
}

ActionValidation WaveformBar::validateEditAction(const QString& action) const
{
    const auto doc = document();
    ActionValidation validation;
    // The commands object is built anew for each question, so the answer follows the current
    // workspace. Without a document it gets a null pasteboard.
    validation.enabled = WaveformEditCommands(currentWorkspace(), doc ? doc->pasteboard() : nullptr).validate(action);
    return validation;
}

void WaveformBar::performEditAction(const QString& action, const ActionSender& sender)
{
    const auto doc = document();
    const auto workspace = currentWorkspace();
    if (!doc || !workspace)
        return;
    WaveformEditCommands commands(workspace, doc->pasteboard());
    // Checked again here, so a caller that skipped validateEditAction can't run a command that
    // isn't available at the moment.
    if (!commands.validate(action))
        return;
    commands.perform(action, sender.representedObject);
    // The new cuts are only seen with the boxes shown.
    if (action == QLatin1String("splice:"))
        setShowEdits(true);
}

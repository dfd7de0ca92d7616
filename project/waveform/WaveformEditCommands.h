#pragma once
// The waveform bar's edit commands over the model: the current layer of one
// workspace and the document's own pasteboard. No widgets: the bar hands its
// actions here, tests drive it directly. Every change goes through the
// model's undoable mutators, so a command is one undo step of its event.
//
// Also the bar's edit matching, which needs only the model: which edits line
// up as one multichannel edit, which a command on an edit acts on, and the
// neighbours of edits within their channels.

#include "project/core/QBLRanges.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class Edit;
class Effect;
class Label;
class Layer;
class Pasteboard;
class Shape;
class Workspace;

Q_DECLARE_LOGGING_CATEGORY(lcWaveformEdits)

class WaveformEditCommands {
public:
    // The item beside a range copy: a property list {"location", "length"}.
    static constexpr const char* selectionRangeType = "com.kestrelle.sonavel.selectionRange";

    WaveformEditCommands(std::shared_ptr<Workspace> workspace, std::shared_ptr<Pasteboard> pasteboard);

    // ---- edit matching (fresh lists each call)
    // The selected edits of the workspace's current layer, channel by channel.
    static QList<std::shared_ptr<Edit>> selectedEdits(const Workspace* workspace);
    // Every edit of the edit's arrangement with exactly its place, length and
    // fades (the edit included); none when a fade type is null.
    static QList<std::shared_ptr<Edit>> editsMatchingEdit(const Edit& edit);
    // What a command on the edit acts on: all selected edits when it is
    // selected, else it alone with separate editing, else its matches.
    static QList<std::shared_ptr<Edit>> actionEditsForEdit(const std::shared_ptr<Edit>& edit, const Workspace* workspace,
                                                           bool allowSeparateChannelEditing);
    // Edits of each given edit's channel that meet or overlap it from the
    // left (right) without covering it, duplicates kept.
    static QList<std::shared_ptr<Edit>> editsImmediatelyPrecedingEdits(const QList<std::shared_ptr<Edit>>& edits);
    static QList<std::shared_ptr<Edit>> editsImmediatelyFollowingEdits(const QList<std::shared_ptr<Edit>>& edits);

    // ---- commands
    // The actions handled here, with their names as in the menus.
    static const QStringList& actions();
    // Reads the workspace once; actions not named in the table are enabled.
    bool validate(const QString& action) const;
    // Runs one of actions(); `representedObject` is the sender's (a shape).
    void perform(const QString& action, const QVariant& representedObject = {});

    void copy();
    void cut();
    void cutInPlace();
    // False when refused (with a log line).
    bool paste();
    void duplicate();
    void remove();
    void deleteSelection();
    void removeOthers();
    void deleteOthers();
    void cropWithPlace(bool inPlace);
    void splice();
    void selectAll();
    void addShape(const Shape* shape);
    // Moves the selected edits by one sample or one display point, whichever
    // is longer; `direction` -1 or +1.
    void nudgeSelectedEdits(int direction);

private:
    std::shared_ptr<Layer> layer() const;
    bool isMasterCurrent() const;
    // Labels and automations of a layer after a span changed: remove those
    // `gone` says, move those `shift` gives a new location for. Removals are
    // collected and done once per container; a fade's automation takes its
    // effect with it.
    struct FollowRules;
    void applyFollowRules(Layer& layer, const FollowRules& rules) const;
    // The layers a range command works on, each with its chosen channels.
    struct Scope;
    QList<Scope> rangeScope() const;

    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Pasteboard> m_pasteboard;
};

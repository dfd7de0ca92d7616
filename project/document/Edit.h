#pragma once
// The document's edit: the arrangement edit with a name, a lock, a colour and
// a selection flag. Every visible change is recorded on the undo manager of
// the workspace that holds the edit (edit -> channel -> layer -> workspace),
// looked up at the moment of the change; an edit outside a layer records
// nothing. The core's setters are virtual, so a caller holding the core
// class records too.

#include "project/arrangement/QBLAudioArrangementEdit.h"
#include "project/document/UndoRecording.h"

#include <QVariantMap>

#include <memory>

class Channel;
class Pasteboard;
class UndoManager;

class Edit : public QBLAudioArrangementEdit, public UndoRecorder<Edit> {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool locked READ isLocked WRITE setLocked NOTIFY lockedChanged)
    Q_PROPERTY(qint64 colorIndex READ colorIndex WRITE setColorIndex NOTIFY colorIndexChanged)
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected NOTIFY selectedChanged)
public:
    QBL_CLASS(Edit)
    Edit();
    static std::shared_ptr<Edit> edit() { return std::make_shared<Edit>(); }
    // Equal, unattached, of this class (the core copy drops the own fields).
    std::shared_ptr<Edit> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }

    // None when the edit is outside a layer's channel or undo is suspended.
    UndoManager* undoManager() const;
    std::shared_ptr<Channel> documentChannel() const;

    // The core's setters made undoable, reached through either class; times
    // that are not finite leave the field as it was.
    void setAssetKey(const QString& key) override;
    void setLocation(double location) override;
    void setLength(double length) override;
    void setAssetStart(double start) override;
    void setStartFadeType(const QString& type) override;
    void setEndFadeType(const QString& type) override;
    void setStartFadeLength(double length) override;
    void setEndFadeLength(double length) override;
    void setEnabled(bool enabled) override;
    void setGain(float gain) override;
    void setPhaseInverted(bool inverted) override;
    void setReversed(bool reversed) override;
    void setStart(double start) override;

    QString name() const { return m_name; }
    void setName(const QString& name);
    bool isLocked() const { return m_locked; }
    void setLocked(bool locked);
    qint64 colorIndex() const { return m_colorIndex; }
    void setColorIndex(qint64 index);
    // The entry of the "colorTitles" default at the index; empty beyond it.
    QString colorTitle() const;
    void setColorTitle(const QString& title);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool suspendUndo() const { return m_suspendUndo; }
    void setSuspendUndo(bool suspend) { m_suspendUndo = suspend; }

    // The core comparison plus name, lock and colour.
    bool isEqual(const QBLAudioArrangementEdit& other) const override;
    QString description() const override;
    QVariantMap properties() const override;
    // Each entry of properties() to f(key, value), without building the map.
    template <class F>
    void forEachProperty(F&& f) const
    {
        QBLAudioArrangementEdit::forEachProperty(f);
        if (!m_name.isNull())
            f(QStringLiteral("name"), QVariant(m_name));
        f(QStringLiteral("locked"), QVariant(m_locked));
        f(QStringLiteral("colorIndex"), QVariant(m_colorIndex));
    }
    // Core keys through these setters, then "locked", "name", "colorIndex";
    // values of the wrong type are ignored.
    void setProperties(const QVariantMap& properties) override;

    // Pasteboard (ModelPasteboard.cpp): only a reference by index path, on
    // every pasteboard.
    static constexpr const char* indexPathType = "com.kestrelle.sonavel.edit.indexPath";
    static QStringList readableTypesForPasteboard(const Pasteboard& pasteboard);
    QStringList writableTypesForPasteboard(const Pasteboard& pasteboard) const;
    // Null for another type, or for an edit outside a document.
    QByteArray pasteboardPropertyListForType(const QString& type) const;
    // The written edit itself from a path that still names it; a new default
    // edit for another type.
    static std::shared_ptr<Edit> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                  const Pasteboard& pasteboard,
                                                                  const std::shared_ptr<const void>& source);

signals:
    void nameChanged();
    void lockedChanged();
    void colorIndexChanged();
    void selectedChanged();

private:
    // The inverse of setStart: both fields as they were.
    void restoreStart(double location, double length, double redoStart);
    std::shared_ptr<Edit> self() const;
    friend class UndoRecorder<Edit>;
    // None also while the edit's lane records a range edit whole.
    UndoManager* recordingManager() const;
    // A suspended edit (a drag) counts its changes on its lane's manager.
    UndoManager* changeCounter() const;

    QString m_name;
    bool m_locked = false;
    qint64 m_colorIndex = 6;
    bool m_selected = false;
    bool m_suspendUndo = false;
};

using EditPtr = std::shared_ptr<Edit>;

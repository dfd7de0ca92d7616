#pragma once
// The document's edit: the arrangement edit with a name, a lock, a colour and
// a selection flag. Every visible change is recorded on the undo manager of
// the workspace that holds the edit (edit -> channel -> layer -> workspace),
// looked up at the moment of the change; an edit outside a layer records
// nothing. The core's setters are hidden by undoable ones of the same name;
// callers holding an Edit reach these.

#include "project/arrangement/QBLAudioArrangementEdit.h"

#include <QVariantMap>

#include <memory>

class Channel;
class Pasteboard;
class UndoManager;

class Edit : public QBLAudioArrangementEdit {
    Q_OBJECT
    Q_PROPERTY(QString assetKey READ assetKey WRITE setAssetKey NOTIFY assetKeyChanged)
    Q_PROPERTY(double location READ location WRITE setLocation NOTIFY locationChanged)
    Q_PROPERTY(double length READ length WRITE setLength NOTIFY lengthChanged)
    Q_PROPERTY(double assetStart READ assetStart WRITE setAssetStart NOTIFY assetStartChanged)
    Q_PROPERTY(QString startFadeType READ startFadeType WRITE setStartFadeType NOTIFY startFadeTypeChanged)
    Q_PROPERTY(QString endFadeType READ endFadeType WRITE setEndFadeType NOTIFY endFadeTypeChanged)
    Q_PROPERTY(double startFadeLength READ startFadeLength WRITE setStartFadeLength NOTIFY startFadeLengthChanged)
    Q_PROPERTY(double endFadeLength READ endFadeLength WRITE setEndFadeLength NOTIFY endFadeLengthChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(float gain READ gain WRITE setGain NOTIFY gainChanged)
    Q_PROPERTY(bool phaseInverted READ isPhaseInverted WRITE setPhaseInverted NOTIFY phaseInvertedChanged)
    Q_PROPERTY(bool reversed READ isReversed WRITE setReversed NOTIFY reversedChanged)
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

    // Undoable setters; times that are not finite leave the field as it was.
    void setAssetKey(const QString& key);
    void setLocation(double location);
    void setLength(double length);
    void setAssetStart(double start);
    void setStartFadeType(const QString& type);
    void setEndFadeType(const QString& type);
    void setStartFadeLength(double length);
    void setEndFadeLength(double length);
    void setEnabled(bool enabled);
    void setGain(float gain);
    void setPhaseInverted(bool inverted);
    void setReversed(bool reversed);
    void setStart(double start);
    void setEnd(double end) { setLength(end - location()); }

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
    bool isEqual(const QBLAudioArrangementEdit& other) const;
    QString description() const;
    QVariantMap properties() const;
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
    void setProperties(const QVariantMap& properties);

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
    template <class F>
    void record(F&& undo);

    QString m_name;
    bool m_locked = false;
    qint64 m_colorIndex = 6;
    bool m_selected = false;
    bool m_suspendUndo = false;
};

using EditPtr = std::shared_ptr<Edit>;

/*
 * Gives the arrangement edit its document side: undoable setters, a name, lock, colour and
 * selection, and a property map for copying and reading back. A setter usually turns away values
 * it cannot use, hands record() a maker for the inverse, then calls the core setter or writes its
 * own field and signals. The inverse calls a method of the same edit, so undoing passes through
 * record() again. Which undo manager takes part depends on the edit's lane and its suspend flag.
 * setProperties() feeds a map through those same setters and notes times that could not be kept as
 * given.
 */
#include "project/document/Edit.h"

#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeLine.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/Layer.h"
#include "project/document/ModelValues.h"
#include "project/document/ReadDamage.h"
#include "project/document/ReadDamageLengths.h"
#include "project/document/Workspace.h"

#include <cmath>

QBL_REGISTER_CLASS(Edit, QBLAudioArrangementEdit);

Edit::Edit()
{
    // Comes before the lookup of "smartEditFadeType" below, so that a default registered there can
    // be found.
    DocumentModel::registerDefaults();
    m_name = QBLLocalizedString(QStringLiteral("Edit_defaultName"));
    const QString fade = UserDefaults::standard().stringForKey(QStringLiteral("smartEditFadeType"));
    if (!fade.isNull()) {
        // Qualified calls go straight to the core and bypass the recording overrides. self() could
        // not work here anyway: no shared_ptr owns the edit until its constructor has returned.
        QBLAudioArrangementEdit::setStartFadeType(fade);
        QBLAudioArrangementEdit::setEndFadeType(fade);
    }
}

std::shared_ptr<Edit> Edit::self() const
{
    // Throws std::bad_weak_ptr when no shared_ptr owns the edit. The undo closures capture this
    // pointer, so a recorded change keeps the edit alive even after it has left its lane.
    return std::static_pointer_cast<Edit>(std::const_pointer_cast<ScriptableObject>(shared_from_this()));
}

std::shared_ptr<Channel> Edit::documentChannel() const
{
    // Null both for an unattached edit and for one whose lane is not a document Channel.
    return std::dynamic_pointer_cast<Channel>(channel());
}

UndoManager* Edit::undoManager() const
{
    if (m_suspendUndo)
        return nullptr;
    const auto channel = documentChannel();
    return channel ? channel->undoManager() : nullptr;
}

UndoManager* Edit::recordingManager() const
{
    // Complement of changeCounter(): with undo running only this one can give a manager, with undo
    // suspended only the other can, and while the lane is being changed as a whole neither does.
    const auto channel = m_suspendUndo ? nullptr : documentChannel();
    return channel && !channel->isChangingLane() ? channel->undoManager() : nullptr;
}

UndoManager* Edit::changeCounter() const
{
    const auto channel = m_suspendUndo ? documentChannel() : nullptr;
    return channel && !channel->isChangingLane() ? channel->undoManager() : nullptr;
}

std::shared_ptr<Edit> Edit::copy() const
{
    auto result = std::make_shared<Edit>();
    // The copy has no channel yet, so these setters find no undo manager. Selection and the
    // suspend flag are not among the properties and start at their defaults.
    result->setProperties(properties());
    return result;
}

void Edit::setAssetKey(const QString& key)
{
    if (key == assetKey())
        return;
    // The old key is read when the maker is called, so record() has to come before the core
    // setter; afterwards the inverse would hold the new key.
    record([&] { return [edit = self(), old = assetKey()] { edit->setAssetKey(old); }; });
    QBLAudioArrangementEdit::setAssetKey(key);
}

void Edit::setLocation(double location)
{
    // NaN and infinity are dropped without a record. An equal time is not filtered out, unlike an
    // equal key, type or flag.
    if (!std::isfinite(location))
        return;
    record([&] { return [edit = self(), old = this->location()] { edit->setLocation(old); }; });
    QBLAudioArrangementEdit::setLocation(location);
}

void Edit::setLength(double length)
{
    if (!std::isfinite(length))
        return;
    record([&] { return [edit = self(), old = this->length()] { edit->setLength(old); }; });
    QBLAudioArrangementEdit::setLength(length);
}

void Edit::setStart(double start)
{
    if (!std::isfinite(start))
        return;
    // Undone by putting back both fields: moving the start back through
    // the end would lose the length's low bits far from 0.
    record([&] { return [edit = self(), location = location(), length = length(), start] { edit->restoreStart(location, length, start); }; });
    // With location 10 and length 5, setStart(12) records restoreStart(10, 5, 12). Undoing writes
    // back 10 and 5 exactly, whatever the core made of them.
    QBLAudioArrangementEdit::setStart(start);
}

void Edit::restoreStart(double location, double length, double redoStart)
{
    // The redo is the original setStart() call, not a second pair of fields. The two writes below
    // use the core setters, so they add no records of their own and the step stays one.
    record([&] { return [edit = self(), redoStart] { edit->setStart(redoStart); }; });
    QBLAudioArrangementEdit::setLocation(location);
    QBLAudioArrangementEdit::setLength(length);
}

void Edit::setAssetStart(double start)
{
    if (!std::isfinite(start))
        return;
    record([&] { return [edit = self(), old = assetStart()] { edit->setAssetStart(old); }; });
    QBLAudioArrangementEdit::setAssetStart(start);
}

void Edit::setStartFadeType(const QString& type)
{
    if (type == startFadeType())
        return;
    record([&] { return [edit = self(), old = startFadeType()] { edit->setStartFadeType(old); }; });
    QBLAudioArrangementEdit::setStartFadeType(type);
}

void Edit::setEndFadeType(const QString& type)
{
    if (type == endFadeType())
        return;
    record([&] { return [edit = self(), old = endFadeType()] { edit->setEndFadeType(old); }; });
    QBLAudioArrangementEdit::setEndFadeType(type);
}

void Edit::setStartFadeLength(double length)
{
    if (!std::isfinite(length))
        return;
    record([&] { return [edit = self(), old = startFadeLength()] { edit->setStartFadeLength(old); }; });
    QBLAudioArrangementEdit::setStartFadeLength(length);
}

void Edit::setEndFadeLength(double length)
{
    if (!std::isfinite(length))
        return;
    record([&] { return [edit = self(), old = endFadeLength()] { edit->setEndFadeLength(old); }; });
    QBLAudioArrangementEdit::setEndFadeLength(length);
}

void Edit::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    record([&] { return [edit = self(), old = isEnabled()] { edit->setEnabled(old); }; });
    QBLAudioArrangementEdit::setEnabled(enabled);
}

void Edit::setGain(float gain)
{
    if (gain == this->gain() || !std::isfinite(gain))
        return;
    // Here the core setter runs before record(), as the gain it keeps may differ from the one
    // asked for. The old value is therefore saved by hand, and a call that leaves the gain where
    // it was records nothing.
    const float old = this->gain();
    QBLAudioArrangementEdit::setGain(gain);
    if (this->gain() != old)
        record([&] { return [edit = self(), old] { edit->setGain(old); }; });
}

void Edit::setPhaseInverted(bool inverted)
{
    if (inverted == isPhaseInverted())
        return;
    record([&] { return [edit = self(), old = isPhaseInverted()] { edit->setPhaseInverted(old); }; });
    QBLAudioArrangementEdit::setPhaseInverted(inverted);
}

void Edit::setReversed(bool reversed)
{
    if (reversed == isReversed())
        return;
    record([&] { return [edit = self(), old = isReversed()] { edit->setReversed(old); }; });
    QBLAudioArrangementEdit::setReversed(reversed);
}

void Edit::setName(const QString& name)
{
    // Qt treats a null and an empty string as equal, but properties() leaves out only a null name,
    // so going from one to the other counts as a change.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    record([&] { return [edit = self(), old = m_name] { edit->setName(old); }; });
    m_name = name;
    emit nameChanged();
}

void Edit::setLocked(bool locked)
{
    if (locked == m_locked)
        return;
    record([&] { return [edit = self(), old = m_locked] { edit->setLocked(old); }; });
    m_locked = locked;
    emit lockedChanged();
}

void Edit::setColorIndex(qint64 index)
{
    // Negative indexes are refused because colorTitle() uses the index unchecked at the lower end.
    // There is no upper limit: an index beyond the titles is kept and simply has no title.
    if (index == m_colorIndex || index < 0)
        return;
    record([&] { return [edit = self(), old = m_colorIndex] { edit->setColorIndex(old); }; });
    m_colorIndex = index;
    emit colorIndexChanged();
}

QString Edit::colorTitle() const
{
    const QVariantList titles = UserDefaults::standard().arrayForKey(QStringLiteral("colorTitles"));
    return m_colorIndex < titles.size() ? titles[m_colorIndex].toString() : QString();
}

void Edit::setColorTitle(const QString& title)
{
    const QVariantList titles = UserDefaults::standard().arrayForKey(QStringLiteral("colorTitles"));
    // The first match wins when a title occurs twice, and an unknown title leaves the colour
    // alone. The type check keeps a number such as 3 from matching the title "3".
    for (qsizetype i = 0; i < titles.size(); ++i)
        if (titles[i].typeId() == QMetaType::QString && titles[i].toString() == title) {
            setColorIndex(i);
            return;
        }
}

void Edit::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    // Selection is view state: it is neither recorded for undo nor written by properties().
    m_selected = selected;
    emit selectedChanged();
    if (const auto lane = channel())
        if (auto* channel = qobject_cast<Channel*>(lane.get()))
            emit channel->editSelectionChanged(this);
}

bool Edit::isEqual(const QBLAudioArrangementEdit& other) const
{
    // The core's times first: most edits compared differ there.
    if (!QBLAudioArrangementEdit::isEqual(other))
        return false;
    // An edit of the core class alone gives null here and so counts as different. Selection and
    // the suspend flag take no part in the comparison.
    const auto* edit = dynamic_cast<const Edit*>(&other);
    return edit && edit->m_name == m_name && edit->m_locked == m_locked
        && edit->m_colorIndex == m_colorIndex;
}

QString Edit::description() const
{
    // The strings behind qPrintable() are temporaries that last until this call ends, so they must
    // not be moved into pointers kept from an earlier statement.
    return QString::asprintf("%s: location=%f length=%f assetStart=%f startFadeType=%s startFadeLength=%f "
                             "endFadeType=%s endFadeLength=%f enabled=%d gain=%f phaseInverted=%d reversed=%d "
                             "name=%s selected=%d locked=%d colorIndex=%lld",
                             qPrintable(className()), location(), length(), assetStart(), qPrintable(startFadeType()),
                             startFadeLength(), qPrintable(endFadeType()), endFadeLength(), int(isEnabled()),
                             double(gain()), int(isPhaseInverted()), int(isReversed()), qPrintable(m_name),
                             int(m_selected), int(m_locked), static_cast<long long>(m_colorIndex));
}

QVariantMap Edit::properties() const
{
    // A null name is left out altogether, so readers of the map must not count on the "name" key.
    QVariantMap p;
    // The keys come in ascending order: each goes at the end, no search.
    forEachProperty([&](const QString& key, QVariant value) { p.insert(p.cend(), key, std::move(value)); });
    return p;
}

void Edit::setProperties(const QVariantMap& p)
{
    using namespace ModelValues;
    // Scratch values for the readers below; each is used only after its reader has returned true,
    // so a value of the wrong type leaves the field as it was.
    double n;
    bool b;
    QString s;
    // Looked up in the map's order, applied in the order the setters need.
    SortedLookup keys(p);
    // The lookups run alphabetically, and a new key belongs in its sorted place. These locals hide
    // the getters of the same names, which is why the getters are called through this-> further
    // down.
    const QVariant* const assetKey = keys.find(QStringLiteral("assetKey"));
    const QVariant* const assetStart = keys.find(QStringLiteral("assetStart"));
    const QVariant* const colorIndex = keys.find(QStringLiteral("colorIndex"));
    const QVariant* const enabled = keys.find(QStringLiteral("enabled"));
    const QVariant* const endFadeLength = keys.find(QStringLiteral("endFadeLength"));
    const QVariant* const endFadeType = keys.find(QStringLiteral("endFadeType"));
    const QVariant* const gain = keys.find(QStringLiteral("gain"));
    const QVariant* const length = keys.find(QStringLiteral("length"));
    const QVariant* const location = keys.find(QStringLiteral("location"));
    const QVariant* const locked = keys.find(QStringLiteral("locked"));
    const QVariant* const name = keys.find(QStringLiteral("name"));
    const QVariant* const phaseInverted = keys.find(QStringLiteral("phaseInverted"));
    const QVariant* const reversed = keys.find(QStringLiteral("reversed"));
    const QVariant* const startFadeLength = keys.find(QStringLiteral("startFadeLength"));
    const QVariant* const startFadeType = keys.find(QStringLiteral("startFadeType"));
    // Times past the time line (or no number at all) are held to it, and
    // those the model keeps at 0 or above are taken so: both are noted. A
    // length below zero waits for its sample file, which tells what it
    // should be.
    const auto time = [](const char* key, double saved, double read) {
        // The comparison is negated so that NaN, which fails every comparison, is noted too. A
        // saved -2 read back as 0 is noted; a -2 kept as -2 is not.
        if (!(std::abs(saved) <= QBLTimeLine::end) || (saved < 0 && read >= 0))
            ReadDamage::noteTime(key, saved, read);
    };
    // Has to come before the length, whose branch asks whether the edit has a sample file.
    if (assetKey && string(*assetKey, &s))
        setAssetKey(s);
    if (location && number(*location, &n)) {
        setLocation(n);
        // The field is read back after the setter: for an infinite location the setter changes
        // nothing, and the note then carries the location the edit still has.
        time("location", n, this->location());
    }
    if (length && number(*length, &n)) {
        setLength(n);
        // Past the time line: its sample file, checked once the model is
        // in place, may tell better what it should be.
        if (!(std::abs(n) <= QBLTimeLine::end) && !this->assetKey().isEmpty())
            ReadDamageLengths::hold(this, n, this->length());
        else
            time("length", n, this->length());
    }
    if (assetStart && number(*assetStart, &n)) {
        setAssetStart(n);
        time("assetStart", n, this->assetStart());
    }
    if (enabled && flag(*enabled, &b))
        setEnabled(b);
    if (gain && number(*gain, &n))
        setGain(float(n));
    if (phaseInverted && flag(*phaseInverted, &b))
        setPhaseInverted(b);
    if (reversed && flag(*reversed, &b))
        setReversed(b);
    if (startFadeType && string(*startFadeType, &s))
        setStartFadeType(s);
    if (startFadeLength && number(*startFadeLength, &n)) {
        setStartFadeLength(n);
        time("startFadeLength", n, this->startFadeLength());
    }
    if (endFadeType && string(*endFadeType, &s))
        setEndFadeType(s);
    if (endFadeLength && number(*endFadeLength, &n)) {
        setEndFadeLength(n);
        time("endFadeLength", n, this->endFadeLength());
    }
    if (locked && flag(*locked, &b))
        setLocked(b);
    if (name && string(*name, &s))
        setName(s);
    // The range is checked before the cast: NaN fails n >= 0, and whole numbers below 1e15 are
    // exact in a double and fit a qint64. A fraction is cut off, so 2.7 becomes 2.
    if (colorIndex && number(*colorIndex, &n) && n >= 0 && n < 1e15)
        setColorIndex(qint64(n));
}

/*
 * Provides the table cells that show and edit one property of an audio edit each, and picks the
 * cell class from a column identifier. Setters hand a cell its document, arrangement, channel,
 * edit and bar and connect it to their change signals; update() then reads the model into the
 * control. Input runs the other way: a handler limits the value, writes it to the row edit and,
 * with "edit all channels" on, to the edits that match it, then calls update() so the control
 * shows what was stored. Cells that depend on other edits share one watcher per channel, which
 * caches the edits' values and keeps them sorted by location.
 */
#include "project/bars/SmartEditsBarCells.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/WidgetExtension.h"
#include "project/bars/SmartEditsBar.h"
#include "project/core/QBLLocalizedString.h"
#include "project/window/ContentArea.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaProperty>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Item data of the pop-up entry shown when two meeting fades differ. It is not among fadeTypes(),
// so a handler can tell it from a real type and refuse to write it.
const QString Mismatch = QStringLiteral("mismatch");

QHBoxLayout* smartEditsBarCellsCellLayout(QWidget* cell)
{
    auto* layout = new QHBoxLayout(cell);
    // The 2 pixels on the left and right are counted again in columnWidth(), which adds 4; change
    // both together.
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    return layout;
}

// Small controls that let the row's selection show through.
void fitIntoRow(QWidget* control)
{
    control->setFont(SmartEditsBar::controlFont());
    control->setFixedHeight(SmartEditsBar::controlHeight());
}

// The field lets clicks through to its row until a double click on the
// row starts editing it; the edit's end lets them through again.
void transparentField(QLineEdit* field)
{
    field->setFrame(false);
    // The base role paints the background behind the text, so a transparent one lets the row's
    // colour through.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    fitIntoRow(field);
    field->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QObject::connect(field, &QLineEdit::editingFinished, field,
                     [field] { field->setAttribute(Qt::WA_TransparentForMouseEvents, true); });
}

// Returns false and leaves the field alone when it is disabled, read-only or hidden inside its
// window. Visibility is tested relative to the window, so a window that is not shown yet does not
// count as a refusal.
bool beginEditingField(QLineEdit* field)
{
    if (!field->isEnabled() || field->isReadOnly() || !field->isVisibleTo(field->window()))
        return false;
    // Undone by the editingFinished connection made in transparentField(). Until then clicks reach
    // the field, so the user can place the caret.
    field->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    field->setFocus(Qt::MouseFocusReason);
    field->selectAll();
    return true;
}

// Null for a null pointer and for an arrangement edit that is not an Edit; editsOf() skips both.
std::shared_ptr<Edit> asEdit(const std::shared_ptr<QBLAudioArrangementEdit>& edit)
{
    return std::dynamic_pointer_cast<Edit>(edit);
}

QList<std::shared_ptr<Edit>> editsOf(const QBLAudioArrangementChannel& channel)
{
    QList<std::shared_ptr<Edit>> edits;
    for (const auto& edit : channel.edits())
        if (auto e = asEdit(edit))
            edits.append(e);
    return edits;
}

// Edits come channel by channel, in channel order and then edit order. Null channels are skipped.
QList<std::shared_ptr<Edit>> editsOf(const QBLAudioArrangement& arrangement)
{
    QList<std::shared_ptr<Edit>> edits;
    for (const auto& channel : arrangement.channels())
        if (channel)
            edits.append(editsOf(*channel));
    return edits;
}

// The row edit and its following edit, with each matching edit and its
// own, all found before anything moves.
struct Pair {
    std::shared_ptr<Edit> edit;
    // Null when a matching edit has nothing following it, so loops over pairs test it before use.
    std::shared_ptr<Edit> following;
};

// Keeps `mirror` equal to the owner's list (read by `read`) as the owner's
// `changed` reports it: each object is handed to `enter` now and as it
// arrives, to `leave` as it goes, and `after` follows every change.
template <class Owner, class Signal, class T, class Read, class Enter, class Leave, class After>
void mirrorList(ObservationSet& observations, const std::shared_ptr<Owner>& owner, Signal changed, ToManyMirror<T>& mirror,
                Read read, Enter enter, Leave leave, After after)
{
    // The mirror is captured by reference below, so it has to live as long as the observations do;
    // both are members of the same object at each call. The owner is captured weakly, which keeps
    // its own signal connection from holding it alive.
    mirror.reset(read(*owner));
    for (const auto& object : mirror.objects())
        enter(object);
    std::weak_ptr<Owner> weak = owner;
    observations.connect(owner.get(), changed, [&mirror, weak, read, enter, leave, after](const ToManyChange& change) {
        const auto owner = weak.lock();
        if (!owner)
            return;
        // Removed objects leave before inserted ones enter. If one object is in both lists, the
        // reverse order would let leave() drop the observations that enter() had just made.
        const auto delta = mirror.apply(change, read(*owner));
        for (const auto& object : delta.removed)
            leave(object);
        for (const auto& object : delta.inserted)
            enter(object);
        // Runs last, when the mirror and the per-object observations already agree with the new
        // list.
        after();
    });
}

}  // namespace

// ---- base

SmartEditsBarTableCellView* SmartEditsBarTableCellView::makeCell(const QString& identifier)
{
    // The identifier is the column's key plus "Cell": "gainCell" loses its last 4 characters and
    // becomes SmartEditsBarTableCellView_gain. An identifier with another ending, a class that is
    // not a registered cell, or one without a "makeCell" hook gives null.
    if (!identifier.endsWith(QLatin1String("Cell")))
        return nullptr;
    const QString className = QStringLiteral("SmartEditsBarTableCellView_") + identifier.chopped(4);
    const ClassRegistry& registry = ClassRegistry::shared();
    if (!registry.isSubclass(className, staticClassName()))
        return nullptr;
    const auto make = registry.hook<std::function<SmartEditsBarTableCellView*()>>(className, QStringLiteral("makeCell"));
    return make ? (*make)() : nullptr;
}

SmartEditsBarTableCellView::SmartEditsBarTableCellView(QWidget* parent) : QWidget(parent) {}

SmartEditsBarTableCellView::~SmartEditsBarTableCellView() = default;

// The edit is dropped after the document, arrangement and channel. A cell's update() can therefore
// run with an edit set and one of the others already null, and has to cope with that.
void SmartEditsBarTableCellView::clear()
{
    setDocument(nullptr);
    setWorkspace(nullptr);
    setArrangement(nullptr);
    setChannel(nullptr);
    setEdit(nullptr);
    setBar(nullptr);
}

void SmartEditsBarTableCellView::follow(QObject* object, const char* key)
{
    // A direct connection to the key's change signal: rows come and go as
    // the table scrolls, and a context object per observation would cost
    // more than the cell.
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(key);
    // A key that is no property, or a property without a notify signal, is skipped silently; the
    // cell then does not refresh when that value changes.
    if (index < 0 || !meta->property(index).hasNotifySignal())
        return;
    // Looked up once for all cells. modelChanged() must stay a slot known to the meta-object,
    // since it is found by its signature.
    static const QMetaMethod slot =
        staticMetaObject.method(staticMetaObject.indexOfSlot("modelChanged()"));
    m_followed.push_back(QObject::connect(object, meta->property(index).notifySignal(), this, slot));
}

// Setting the same edit again does nothing, not even a refresh. For a new edit the old connections
// go first, otherwise the cell would keep reacting to an edit it no longer shows.
void SmartEditsBarTableCellView::followEdit(const std::shared_ptr<Edit>& edit, const QList<const char*>& keys)
{
    if (edit == m_edit)
        return;
    if (m_edit)
        unfollow();
    m_edit = edit;
    if (edit)
        for (const char* key : keys)
            follow(edit.get(), key);
    update();
}

// The follower swaps the watcher of the old channel for that of the new one. Its callback holds a
// plain pointer to this cell, so the follower must not outlive the cell.
void SmartEditsBarTableCellView::followChannel(SmartEditsChannelFollower& follower, const std::shared_ptr<Channel>& channel)
{
    if (channel == m_channel)
        return;
    m_channel = channel;
    follower.follow(channel, [this] { update(); });
    update();
}

void SmartEditsBarTableCellView::unfollow()
{
    for (const auto& connection : m_followed)
        QObject::disconnect(connection);
    m_followed.clear();
}

// A cell without a bar edits its row only.
bool SmartEditsBarTableCellView::editAllChannels() const { return m_bar && m_bar->editAllChannels(); }

// Searches every channel of the arrangement, the row's own included, and leaves out the row edit
// itself. The list is empty while the edit has no channel or the channel no arrangement. Matching
// is judged on the values as they stand, so take the list before writing a value that could change
// the answer.
QList<std::shared_ptr<Edit>> SmartEditsBarTableCellView::matchingEdits() const
{
    QList<std::shared_ptr<Edit>> matching;
    const auto edit = m_edit;
    const auto channel = edit ? edit->channel() : nullptr;
    const auto arrangement = channel ? channel->arrangement() : nullptr;
    if (!arrangement)
        return matching;
    for (const auto& other : editsOf(*arrangement))
        if (other != edit && SmartEditsBar::editMatchesEdit(*other, *edit))
            matching.append(other);
    return matching;
}

// Finds the edit that overlaps or touches this one's end and runs past it. For an edit from 2 to
// 6, one from 5 to 9 qualifies and so does one from 6 to 8, but one from 3 to 5 does not. If
// several qualify the last in channel order wins, the same rule as
// SmartEditsChannelWatcher::following().
std::shared_ptr<Edit> SmartEditsBarTableCellView::editFollowingEdit(const std::shared_ptr<Edit>& edit)
{
    const auto channel = edit ? edit->channel() : nullptr;
    if (!channel)
        return nullptr;
    const double start = edit->start();
    const double end = edit->end();
    std::shared_ptr<Edit> following;
    for (const auto& candidate : editsOf(*channel))
        if (candidate != edit && candidate->start() > start && candidate->start() <= end && candidate->end() > end)
            following = candidate;
    return following;
}

namespace {

// The value to the matching edits (taken before anything is written), then
// to the row edit.
template <class F>
void writeMatchingThenRow(const SmartEditsBarTableCellView& cell, F&& write)
{
    const auto edit = cell.edit();
    if (!edit)
        return;
    // With "edit all channels" off the list stays empty and only the row edit is written.
    const QList<std::shared_ptr<Edit>> matching =
        cell.editAllChannels() ? cell.matchingEdits() : QList<std::shared_ptr<Edit>>();
    for (const auto& other : matching)
        write(*other);
    write(*edit);
}

}  // namespace

// ---- button cells

SmartEditsBarButtonTableCellView::SmartEditsBarButtonTableCellView(const char* key, QWidget* parent)
    : SmartEditsBarTableCellView(parent), m_key(key)
{
    m_button = new QCheckBox(this);
    m_button->setFocusPolicy(Qt::NoFocus);
    smartEditsBarCellsCellLayout(this)->addWidget(m_button, 0, Qt::AlignCenter);
    // The modifiers of the click being handled.
    connect(m_button, &QCheckBox::clicked, this, [this] { buttonChanged(QGuiApplication::keyboardModifiers()); });
}

void SmartEditsBarButtonTableCellView::setEdit(const std::shared_ptr<Edit>& edit) { followEdit(edit, {m_key}); }

void SmartEditsBarButtonTableCellView::update()
{
    const auto edit = this->edit();
    // setChecked() does not emit clicked(), so a refresh from the model cannot come back as a user
    // change.
    m_button->setChecked(edit && edit->property(m_key).toBool());
}

// The old value is read from the model because the check box has already toggled itself by the
// time clicked() arrives. The closing update() brings the box back in line with whatever was
// stored.
void SmartEditsBarButtonTableCellView::buttonChanged(Qt::KeyboardModifiers modifiers)
{
    const auto edit = this->edit();
    const auto channel = edit ? edit->channel() : nullptr;
    if (!channel) {
        update();
        return;
    }
    const bool value = edit->property(m_key).toBool();
    const bool all = editAllChannels();
    // On macOS Qt reports the Option key as AltModifier and the Command key as ControlModifier.
    const bool option = modifiers & Qt::AltModifier;
    const bool command = modifiers & Qt::ControlModifier;
    const auto arrangement = channel->arrangement();
    auto set = [this](Edit& e, bool on) { e.setProperty(m_key, on); };
    // Both modifiers act on the whole channel, or on all channels with "edit all channels" on.
    // Option switches on the row edit and its matches and switches the rest off; Command gives
    // everything the inverse of the row's value. With edits A, B and C off and no matches, a click
    // on A leaves on, off, off with Option and on, on, on with Command. Option wins if both are
    // held.
    if (option || command) {
        const QList<std::shared_ptr<Edit>> matching = all ? matchingEdits() : QList<std::shared_ptr<Edit>>();
        const QList<std::shared_ptr<Edit>> edits = all && arrangement ? editsOf(*arrangement) : editsOf(*channel);
        for (const auto& e : edits)
            set(*e, option ? (e == edit || matching.contains(e)) : !value);
    } else {
        set(*edit, !value);
        // The matches are computed after the row edit was written, so a key handled by this cell
        // must not take part in matching.
        if (all)
            for (const auto& e : matchingEdits())
                set(*e, !value);
    }
    update();
}

// ---- time cells

SmartEditsBarTimeTableCellView::SmartEditsBarTimeTableCellView(const char* key, QWidget* parent)
    : SmartEditsBarTableCellView(parent), m_key(key)
{
    m_field = new TimeField(this);
    transparentField(m_field);
    m_field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    smartEditsBarCellsCellLayout(this)->addWidget(m_field);
    connect(m_field, &TimeField::valueCommitted, this, [this](double value) { timeValueChanged(value); });
}

void SmartEditsBarTimeTableCellView::setBar(SmartEditsBar* bar)
{
    // The field joins the bar's time binding when the bar changes; passing the current bar again
    // adds nothing.
    if (bar && bar != this->bar())
        bar->timeBinding().addField(m_field);
    SmartEditsBarTableCellView::setBar(bar);
    update();
}

void SmartEditsBarTimeTableCellView::setEdit(const std::shared_ptr<Edit>& edit) { followEdit(edit, observedKeys()); }

// An empty result means there is no value to show, which update() turns into a disabled "--".
// Cells whose value is computed rather than stored under the key supply their own version.
std::optional<double> SmartEditsBarTimeTableCellView::shownValue() const
{
    const auto edit = this->edit();
    if (!edit)
        return std::nullopt;
    return edit->property(m_key).toDouble();
}

void SmartEditsBarTimeTableCellView::update()
{
    // Typed text waits for Return or the focus leaving.
    if (m_field->hasFocus() && m_field->isModified())
        return;
    // No edit leaves the field blank. An edit without a value, such as one with nothing following
    // it in a crossfade cell, gets the "--" below instead.
    if (!edit()) {
        m_field->clear();
        return;
    }
    if (const auto value = shownValue()) {
        m_field->setEnabled(true);
        // The exact value: a field that shows the model reads back as it.
        m_field->setDoubleValue(*value);
        return;
    }
    // Being disabled also makes beginEditingField() refuse, so the dashes cannot be edited.
    m_field->setEnabled(false);
    m_field->setText(QStringLiteral("--"));
    m_field->setModified(false);
}

bool SmartEditsBarTimeTableCellView::beginEditing() { return edit() && beginEditingField(m_field); }

// The basic rule only keeps the value from going below 0. Cells with other limits handle the
// committed value themselves.
void SmartEditsBarTimeTableCellView::timeValueChanged(double value) { setTimeValue(std::max(value, 0.0)); }

// Takes the value as given, so callers limit it first. The refresh afterwards matters when the
// setter stores something other than what was typed, or when nothing changed and no signal
// arrives.
void SmartEditsBarTimeTableCellView::setTimeValue(double value)
{
    writeMatchingThenRow(*this, [&](Edit& edit) { edit.setProperty(m_key, value); });
    update();
}

void SmartEditsBarTableCellView_start::timeValueChanged(double value)
{
    const auto edit = this->edit();
    if (!edit)
        return;
    // The row edit's end is the upper limit: with an end of 8, a typed 10 becomes 8 and a typed -1
    // becomes 0. The inner max keeps the upper bound from falling below the lower one, which
    // std::clamp does not allow.
    const double start = std::clamp(value, 0.0, std::max(edit->end(), 0.0));
    writeMatchingThenRow(*this, [&](Edit& e) { e.setStart(start); });
    update();
}

std::optional<double> SmartEditsBarTableCellView_end::shownValue() const
{
    const auto edit = this->edit();
    return edit ? std::optional<double>(edit->end()) : std::nullopt;
}

void SmartEditsBarTableCellView_end::timeValueChanged(double value)
{
    const auto edit = this->edit();
    if (!edit)
        return;
    // The end cannot come before the location, so the row edit's length never turns negative: with
    // a location of 3, a typed 2 becomes 3.
    const double end = std::max(value, edit->location());
    writeMatchingThenRow(*this, [&](Edit& e) { e.setEnd(end); });
    update();
}

// Skips the basic floor at 0, so a negative asset start reaches the model.
void SmartEditsBarTableCellView_assetStart::timeValueChanged(double value) { setTimeValue(value); }

// A fade can be at most as long as the row edit: with a length of 4, a typed 6 becomes 4. The same
// limited value goes to the matching edits.
void SmartEditsBarTableCellView_startFadeLength::timeValueChanged(double value)
{
    if (const auto edit = this->edit())
        setTimeValue(std::clamp(value, 0.0, std::max(edit->length(), 0.0)));
}

void SmartEditsBarTableCellView_endFadeLength::timeValueChanged(double value)
{
    // Same limits as for the start fade, again taken from the row edit's length.
    if (const auto edit = this->edit())
        setTimeValue(std::clamp(value, 0.0, std::max(edit->length(), 0.0)));
}

// ---- following a channel's edits

namespace {

// One entry per channel address. The pointers are weak, so the map never keeps a watcher alive;
// the followers do.
std::map<const void*, std::weak_ptr<SmartEditsChannelWatcher>>& watchers()
{
    static std::map<const void*, std::weak_ptr<SmartEditsChannelWatcher>> map;
    return map;
}

}  // namespace

// Cells asking for the same channel share one watcher for as long as one of them holds it. An
// expired entry is replaced, which also covers a new channel that happens to lie at an old one's
// address. A null channel gives null.
std::shared_ptr<SmartEditsChannelWatcher> SmartEditsChannelWatcher::forChannel(
    const std::shared_ptr<QBLAudioArrangementChannel>& channel)
{
    if (!channel)
        return nullptr;
    auto& map = watchers();
    if (auto it = map.find(channel.get()); it != map.end())
        if (auto watcher = it->second.lock())
            return watcher;
    auto watcher = std::make_shared<SmartEditsChannelWatcher>(channel);
    map[channel.get()] = watcher;
    return watcher;
}

// Each edit is observed while it is in the channel's list, and a change of the list makes the
// cached values stale. The key is kept as a bare address because the destructor needs it only for
// the map, never to reach the channel.
SmartEditsChannelWatcher::SmartEditsChannelWatcher(const std::shared_ptr<QBLAudioArrangementChannel>& channel)
    : m_key(channel.get())
{
    mirrorList(
        m_observations, channel, &QBLAudioArrangementChannel::editsChanged, m_edits,
        [](const QBLAudioArrangementChannel& c) { return c.edits(); }, [this](const auto& edit) { observeEdit(edit.get()); },
        [this](const auto& edit) { m_observations.removeAll(edit.get()); }, [this] { noteChange(); });
}

void SmartEditsChannelWatcher::noteChange()
{
    // Marked stale before the signal goes out, since listeners ask for values from inside their
    // handlers.
    m_valuesCurrent = false;
    emit changed();
}

bool SmartEditsChannelWatcher::Values::matches(const Values& other) const
{
    // The edit pointer is left out on purpose of the comparison, so edits in different channels
    // can match. Numbers are compared exactly, and a NaN matches nothing, not even itself.
    return location == other.location && length == other.length && startFadeLength == other.startFadeLength
           && endFadeLength == other.endFadeLength && startFadeType == other.startFadeType
           && endFadeType == other.endFadeType;
}

namespace {

SmartEditsChannelWatcher::Values valuesOf(QBLAudioArrangementEdit* edit)
{
    // The order has to follow the members of Values, as this is a plain aggregate; the channels
    // cell fills its row the same way.
    return {edit,
            edit->location(),
            edit->length(),
            edit->startFadeLength(),
            edit->endFadeLength(),
            edit->startFadeType(),
            edit->endFadeType()};
}

}  // namespace

// Reads the whole channel again only when marked stale. An entry's position here equals the edit's
// position in m_edits, which following() relies on to get from a value back to its edit. The
// returned reference shows later refreshes too, so don't hold on to it across model changes.
const std::vector<SmartEditsChannelWatcher::Values>& SmartEditsChannelWatcher::values()
{
    if (m_valuesCurrent)
        return m_values;
    m_values.clear();
    m_index.clear();
    m_values.reserve(std::size_t(m_edits.objects().size()));
    for (const auto& edit : m_edits.objects()) {
        m_index.emplace(edit.get(), m_values.size());
        m_values.push_back(valuesOf(edit.get()));
    }
    m_valuesCurrent = true;
    // The sorted list holds positions, and these may now stand for other edits.
    m_byLocationCurrent = false;
    return m_values;
}

// Re-reads a single edit, so changing one value does not cost a pass over the channel. If the
// values are already stale nothing is done, because the next values() call reads everything
// anyway.
void SmartEditsChannelWatcher::refresh(QBLAudioArrangementEdit* edit)
{
    if (!m_valuesCurrent)
        return;
    const auto it = m_index.find(edit);
    if (it == m_index.end()) {
        // An edit missing from the index means the cache no longer fits the channel; a full read
        // follows at the next request.
        m_valuesCurrent = false;
        return;
    }
    Values& values = m_values[it->second];
    const double before = values.location;
    values = valuesOf(edit);
    if (!m_byLocationCurrent || values.location == before)
        return;
    // Only this entry stands out of order: taken out and put back in place.
    if (values.location != values.location) {
        // Only a NaN differs from itself, and it has no place in an order. Dropping the sorted
        // list sends the lookups to their plain scan.
        m_byLocationCurrent = false;
        return;
    }
    // Searched by position, not location, since this entry's location has already changed and the
    // list is out of order while it is in. With locations 1, 4, 7 at positions 0, 1, 2, moving
    // position 0 to 5 first leaves 1, 2; the binary search then puts 0 before 2, giving 1, 0, 2.
    m_byLocation.erase(std::find(m_byLocation.begin(), m_byLocation.end(), it->second));
    const auto at = std::upper_bound(m_byLocation.begin(), m_byLocation.end(), values.location,
                                     [&](double value, std::size_t i) { return value < m_values[i].location; });
    m_byLocation.insert(at, it->second);
}

// Every cell asks on every change, so the edits are looked up by location
// rather than each one read.
void SmartEditsChannelWatcher::sortByLocation()
{
    // Comes before the test below because values() may mark the sorted list as stale.
    const std::vector<Values>& all = values();
    if (m_byLocationCurrent)
        return;
    m_byLocation.clear();
    // std::sort needs a consistent order, which a single NaN would break. In that case the list
    // stays empty and not current, and the callers scan all values instead.
    const bool numbers = std::all_of(all.cbegin(), all.cend(), [](const Values& v) { return v.location == v.location; });
    if (numbers) {
        m_byLocation.resize(all.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            m_byLocation[i] = i;
        std::sort(m_byLocation.begin(), m_byLocation.end(),
                  [&](std::size_t a, std::size_t b) { return all[a].location < all[b].location; });
    }
    m_byLocationCurrent = numbers;
}

// Tells whether the channel holds an edit with the row's values. The row edit itself counts, so
// its own channel is found too.
bool SmartEditsChannelWatcher::containsMatch(const Values& row)
{
    const std::vector<Values>& all = values();
    sortByLocation();
    if (!m_byLocationCurrent)
        return std::any_of(all.cbegin(), all.cend(), [&](const Values& v) { return v.matches(row); });
    // Jumps to the first entry at the row's location and compares only those that share it: with
    // locations 1, 4, 4, 7 and a row at 4, the two 4s are checked and the walk stops at 7.
    auto it = std::lower_bound(m_byLocation.cbegin(), m_byLocation.cend(), row.location,
                               [&](std::size_t i, double value) { return all[i].location < value; });
    for (; it != m_byLocation.cend() && all[*it].location == row.location; ++it)
        if (all[*it].matches(row))
            return true;
    return false;
}

// Gives the result of editFollowingEdit() for this channel from the cached values, so that many
// cells can ask without reading each edit again.
std::shared_ptr<Edit> SmartEditsChannelWatcher::following(const Edit& edit)
{
    const double start = edit.start();
    const double end = edit.end();
    const std::vector<Values>& all = values();
    // The last in channel order of the edits starting in (start, end] and
    // ending past end.
    sortByLocation();
    const auto matches = [&](const Values& candidate) {
        return candidate.edit != &edit && candidate.location > start && candidate.location <= end
               && candidate.end() > end;
    };
    std::optional<std::size_t> found;
    if (m_byLocationCurrent) {
        auto it = std::upper_bound(m_byLocation.cbegin(), m_byLocation.cend(), start,
                                   [&](double value, std::size_t i) { return value < all[i].location; });
        // The walk goes by location, but the winner is the last in channel order, hence the
        // comparison of positions. For an edit from 2 to 6, with 5 to 9 at position 1 and 4 to 8
        // at position 2, position 2 is visited first and is kept when position 1 comes up.
        for (; it != m_byLocation.cend() && all[*it].location <= end; ++it)
            if (matches(all[*it]) && (!found || *it > *found))
                found = *it;
    } else {
        for (std::size_t i = 0; i < all.size(); ++i)
            if (matches(all[i]))
                found = i;
    }
    if (!found)
        return nullptr;
    return asEdit(m_edits.objects()[qsizetype(*found)]);
}

SmartEditsChannelWatcher::~SmartEditsChannelWatcher()
{
    auto& map = watchers();
    // The entry is removed only if it has expired. By now a newer watcher may have been stored
    // under the same address, and that one has to stay.
    if (auto it = map.find(m_key); it != map.end() && it->second.expired())
        map.erase(it);
}

// The raw pointer in the callback is good for as long as the edit is in the channel's list, since
// its observations are removed when it leaves. The cache is refreshed before the signal, so
// listeners read the new value.
void SmartEditsChannelWatcher::observeEdit(QObject* edit)
{
    auto* object = static_cast<QBLAudioArrangementEdit*>(edit);
    // These are the model keys behind Values. A member added there needs its key here, or the
    // cached copy would go stale unnoticed.
    for (const char* key : {"location", "length", "startFadeLength", "endFadeLength", "startFadeType", "endFadeType"})
        m_observations.observeKey(edit, key, [this, object] {
            refresh(object);
            emit changed();
        });
}

// The connection has no receiver object to end it, so the old one is cut by hand before the new
// one is made. A null channel leaves the follower without a watcher and without a connection.
void SmartEditsChannelFollower::follow(const std::shared_ptr<QBLAudioArrangementChannel>& channel,
                                       std::function<void()> changed)
{
    QObject::disconnect(m_connection);
    m_connection = {};
    m_watcher = SmartEditsChannelWatcher::forChannel(channel);
    if (m_watcher)
        m_connection = QObject::connect(m_watcher.get(), &SmartEditsChannelWatcher::changed, std::move(changed));
}

// ---- crossfade cells

SmartEditsBarCrossfadeTimeTableCellView::SmartEditsBarCrossfadeTimeTableCellView(QWidget* parent)
    : SmartEditsBarTimeTableCellView("crossfade", parent)
{
}

void SmartEditsBarCrossfadeTimeTableCellView::setChannel(const std::shared_ptr<Channel>& channel)
{
    followChannel(m_follower, channel);
}

// No keys are followed, because the channel's watcher already reports changes to the location,
// length and fades of both edits involved.
void SmartEditsBarCrossfadeTimeTableCellView::setEdit(const std::shared_ptr<Edit>& edit) { followEdit(edit, {}); }

void SmartEditsBarCrossfadeTimeTableCellView::update() { SmartEditsBarTimeTableCellView::update(); }

std::shared_ptr<Edit> SmartEditsBarCrossfadeTimeTableCellView::following() const
{
    const auto edit = this->edit();
    if (!edit)
        return nullptr;
    // The channel's values, read once for every cell that follows it; a
    // cell being emptied (its channel gone first) shows nothing.
    SmartEditsChannelWatcher* watcher = m_follower.watcher();
    return watcher && edit->channel() == channel() ? watcher->following(*edit) : nullptr;
}

// The crossfade reaches from the earlier of the fade-out's start and the following edit's start to
// the later of the fade-in's end and this edit's end. An edit ending at 10 with an end fade of 2,
// followed by one starting at 9 with a start fade of 3, gives 8 to 12: centre 10, length 4.
std::pair<double, double> SmartEditsBarCrossfadeTimeTableCellView::span(const Edit& edit, const Edit& following)
{
    const double a = std::min(edit.end() - edit.endFadeLength(), following.start());
    const double b = std::max(following.start() + following.startFadeLength(), edit.end());
    return {a, b};
}

std::optional<std::pair<double, double>> SmartEditsBarCrossfadeTimeTableCellView::shownSpan() const
{
    const auto edit = this->edit();
    const auto next = following();
    if (!edit || !next)
        return std::nullopt;
    return span(*edit, *next);
}

std::optional<double> SmartEditsBarTableCellView_crossfadeCenter::shownValue() const
{
    const auto shown = shownSpan();
    return shown ? std::optional<double>(shown->first + (shown->second - shown->first) * 0.5) : std::nullopt;
}

std::optional<double> SmartEditsBarTableCellView_crossfadeLength::shownValue() const
{
    const auto shown = shownSpan();
    if (!shown)
        return std::nullopt;
    return shown->second - shown->first;
}

namespace {

// The row pair first, then, with "edit all channels", each matching edit
// with its own following edit; the writes go matching first, row last.
QList<Pair> crossfadePairs(const SmartEditsBarTableCellView& cell, const std::shared_ptr<Edit>& edit,
                           const std::shared_ptr<Edit>& next)
{
    QList<Pair> pairs;
    if (cell.editAllChannels())
        for (const auto& other : cell.matchingEdits())
            pairs.append({other, SmartEditsBarTableCellView::editFollowingEdit(other)});
    // Appended last, so a loop over the list writes the row's pair after the matching ones.
    pairs.append({edit, next});
    return pairs;
}

// Moves the following edit's start and keeps its audio in place: the asset
// start moves by what the start really moved (the setter rounds to frames
// and holds the start at 0 or more).
void moveStartKeepingAudio(Edit& edit, double start)
{
    const double before = edit.start();
    edit.setStart(start);
    // With a start of 5 and an asset start of 20, moving the start to 4 makes the asset start 19,
    // so each sound stays at its time. The start is read back from the edit, not taken from the
    // argument, in case the setter stored another value.
    edit.setAssetStart(edit.assetStart() + (edit.start() - before));
}

}  // namespace

void SmartEditsBarTableCellView_crossfadeCenter::timeValueChanged(double value)
{
    const auto edit = this->edit();
    const auto next = following();
    const auto shown = shownValue();
    if (!edit || !next || !shown)
        return;
    // The centre stays at least half the end fade after the edit's start and at least half the
    // start fade before the following edit's end. For an edit from 0 with an end fade of 2 and a
    // following one up to 20 with a start fade of 3, that is 1 to 18.5. The upper limit is applied
    // last and wins should the two cross.
    double v = std::max(value, edit->start() + edit->endFadeLength() * 0.5);
    v = std::min(v, next->end() - next->startFadeLength() * 0.5);
    // From the centre shown, so confirming it moves nothing.
    const double d = v - *shown;
    // Nothing is written, but the refresh still replaces the typed text with the shown value.
    if (d == 0) {
        update();
        return;
    }
    // Each pair moves by the same distance instead of to the same place, so its overlap and fade
    // lengths are kept. If the centre shown is 10 and 10.5 is typed, this edit's end and the
    // following edit's start both move by 0.5.
    for (const Pair& pair : crossfadePairs(*this, edit, next)) {
        pair.edit->setEnd(pair.edit->end() + d);
        if (pair.following)
            moveStartKeepingAudio(*pair.following, pair.following->start() + d);
    }
    update();
}

void SmartEditsBarTableCellView_crossfadeLength::timeValueChanged(double value)
{
    const auto edit = this->edit();
    const auto next = following();
    if (!edit || !next)
        return;
    double length = std::max(value, 0.0);
    // Half of the crossfade lies on each side of the centre, so capping at twice each edit's
    // length keeps a half from being longer than either edit: lengths of 4 and 3 allow at most 6.
    length = std::min(length, 2 * edit->length());
    length = std::min(length, 2 * next->length());
    // The centre shown stays where it is.
    const auto [a, b] = span(*edit, *next);
    const double centre = a + (b - a) * 0.5;
    // The centre was computed before this loop because the writes change the span. For a span of 8
    // to 12 and a new length of 3, the edit ends at 11.5, the following one starts at 8.5 and both
    // fades become 3, so the centre is still 10. Matching pairs are placed around the row's centre
    // too.
    for (const Pair& pair : crossfadePairs(*this, edit, next)) {
        pair.edit->setEndFadeLength(length);
        pair.edit->setEnd(centre + length * 0.5);
        if (pair.following) {
            moveStartKeepingAudio(*pair.following, centre - length * 0.5);
            pair.following->setStartFadeLength(length);
        }
    }
    update();
}

// ---- plain text cells

SmartEditsBarTextTableCellView::SmartEditsBarTextTableCellView(QWidget* parent) : SmartEditsBarTableCellView(parent)
{
    m_field = new QLineEdit(this);
    transparentField(m_field);
    smartEditsBarCellsCellLayout(this)->addWidget(m_field);
    // Return or focus loss, and only for text the user changed.
    connect(m_field, &QLineEdit::editingFinished, this, [this] {
        if (!m_field->isModified())
            return;
        // Cleared before the handler runs. Return and the later loss of focus both emit
        // editingFinished, and the second one must not commit the same text again.
        m_field->setModified(false);
        textChanged();
    });
}

bool SmartEditsBarTextTableCellView::beginEditing() { return edit() && beginEditingField(m_field); }

void SmartEditsBarTableCellView_name::setEdit(const std::shared_ptr<Edit>& edit) { followEdit(edit, {"name"}); }

void SmartEditsBarTableCellView_name::update()
{
    const auto edit = this->edit();
    if (!edit || edit->name().isNull())
        return;
    textField()->setText(edit->name());
    textField()->setModified(false);
}

void SmartEditsBarTableCellView_name::textChanged()
{
    const auto edit = this->edit();
    if (!edit)
        return;
    // Read before the first write, since the cell follows "name" and a refresh may rewrite the
    // field.
    const QString name = textField()->text();
    // The name is no matching criterion: the set is the same either way.
    edit->setName(name);
    if (editAllChannels())
        for (const auto& other : matchingEdits())
            other->setName(name);
}

SmartEditsBarTableCellView_channels::SmartEditsBarTableCellView_channels(QWidget* parent)
    : SmartEditsBarTextTableCellView(parent)
{
    // The text is worked out from the channels, so there is nothing to type. Being read-only also
    // makes beginEditing() return false.
    textField()->setReadOnly(true);
    textField()->setFocusPolicy(Qt::NoFocus);
}

void SmartEditsBarTableCellView_channels::setArrangement(const Arrangement& arrangement)
{
    if (arrangement == this->arrangement())
        return;
    // Everything bound to the old arrangement goes before the new one is set, so no late callback
    // reaches a channel that is no longer shown.
    m_observations.clear();
    m_followers.clear();
    m_channels.clear();
    SmartEditsBarTableCellView::setArrangement(arrangement);
    if (arrangement)
        mirrorList(
            m_observations, arrangement, &QBLAudioArrangement::channelsChanged, m_channels,
            [](const QBLAudioArrangement& a) { return a.channels(); }, [this](const auto& channel) { observeChannel(channel); },
            [this](const auto& channel) {
                // A channel has two ties to this cell, its follower and its "abbreviation"
                // observation, and both end when it leaves.
                m_followers.erase(channel.get());
                m_observations.removeAll(channel.get());
            },
            [this] { update(); });
    update();
}

// The follower keeps the channel's watcher alive, and update() looks it up by the channel's
// address. An edit change and a new abbreviation both refresh the text.
void SmartEditsBarTableCellView_channels::observeChannel(const std::shared_ptr<QBLAudioArrangementChannel>& channel)
{
    auto follower = std::make_unique<SmartEditsChannelFollower>();
    follower->follow(channel, [this] { update(); });
    m_followers[channel.get()] = std::move(follower);
    m_observations.observeKey(channel.get(), "abbreviation", [this] { update(); });
}

// No key of the edit is followed; changes to edits in the arrangement's channels arrive through
// the followers. The refresh runs even when the edit is the same.
void SmartEditsBarTableCellView_channels::setEdit(const std::shared_ptr<Edit>& edit)
{
    SmartEditsBarTableCellView::setEdit(edit);
    update();
}

void SmartEditsBarTableCellView_channels::update()
{
    const auto edit = this->edit();
    const auto arrangement = this->arrangement();
    QString text;
    if (edit && arrangement) {
        // The row's values are read once and then compared with each channel.
        const SmartEditsChannelWatcher::Values row{edit.get(),
                                                   edit->location(),
                                                   edit->length(),
                                                   edit->startFadeLength(),
                                                   edit->endFadeLength(),
                                                   edit->startFadeType(),
                                                   edit->endFadeType()};
        // Lists the channels that hold an edit with the same values, in arrangement order: matches
        // in two channels abbreviated L and R show as "L/R".
        for (const auto& channel : arrangement->channels()) {
            const auto* named = dynamic_cast<const Channel*>(channel.get());
            const auto follower = m_followers.find(channel.get());
            // A channel can be in the arrangement before its follower exists, for example while a
            // list change is being reported; it is left out until the next refresh.
            if (!named || follower == m_followers.end() || !follower->second->watcher())
                continue;
            if (!follower->second->watcher()->containsMatch(row))
                continue;
            if (!text.isEmpty())
                text += QLatin1Char('/');
            text += named->abbreviation();
        }
    }
    // This runs on each edit change in each channel, so the field is touched only if the text
    // differs.
    if (text != textField()->text())
        textField()->setText(text);
}

// Turns a linear factor into decibels with at most two decimals: 1 gives "0", 0.5 gives "-6.02"
// and 0 gives "-∞".
QString SmartEditsBarTableCellView_gain::text(float gain)
{
    // Written as a negation so that a NaN, like zero and negative factors, ends up here and not in
    // the logarithm.
    if (!(gain > 0))
        return QStringLiteral("-∞");
    QString text = QString::number(20 * std::log10(double(gain)), 'f', 2);
    // Trailing zeros go only while a decimal point is left: "20.00" shrinks to "20." and then to
    // "20", whose own zero stays.
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    // A factor just under 1 rounds to "-0.00", which the loop cuts to "-0".
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// The reverse of text(): "-6" gives about 0.501. An empty result means the text is no usable gain,
// which is different from 0, the valid result for "-∞".
std::optional<float> SmartEditsBarTableCellView_gain::gain(const QString& typed)
{
    QString text = typed.trimmed();
    text.replace(QChar(0x2212), QLatin1Char('-'));
    if (text == QStringLiteral("-∞") || text.compare(QLatin1String("-inf"), Qt::CaseInsensitive) == 0)
        return 0.0f;
    bool ok = false;
    const double decibels = text.toDouble(&ok);
    if (!ok || !std::isfinite(decibels))
        return std::nullopt;
    const float gain = float(std::pow(10.0, decibels / 20));
    // Finite decibels can still be too much for a float: 800 would give a factor of 10 to the
    // power of 40.
    if (!std::isfinite(gain))
        return std::nullopt;
    return gain;
}

void SmartEditsBarTableCellView_gain::setEdit(const std::shared_ptr<Edit>& edit) { followEdit(edit, {"gain"}); }

void SmartEditsBarTableCellView_gain::update()
{
    const auto edit = this->edit();
    textField()->setText(edit ? text(edit->gain()) : QString());
    textField()->setModified(false);
}

void SmartEditsBarTableCellView_gain::textChanged()
{
    // The field shows rounded decibels, so reading them back is not exact: 0.5 shows as "-6.02",
    // which is slightly more than 0.5. That is harmless for untouched text, because only modified
    // text is committed. Text that does not parse is replaced with the model's gain.
    const auto value = gain(textField()->text());
    if (!value) {
        update();
        return;
    }
    writeMatchingThenRow(*this, [&](Edit& edit) { edit.setGain(*value); });
    update();
}

// ---- pop-up cells

SmartEditsBarPopupTableCellView::SmartEditsBarPopupTableCellView(QWidget* parent) : SmartEditsBarTableCellView(parent)
{
    m_popup = new QComboBox(this);
    m_popup->setFocusPolicy(Qt::NoFocus);
    fitIntoRow(m_popup);
    smartEditsBarCellsCellLayout(this)->addWidget(m_popup);
    // The user's choice only.
    connect(m_popup, &QComboBox::activated, this, [this] { popupChanged(); });
}

SmartEditsBarTableCellView_color::SmartEditsBarTableCellView_color(QWidget* parent)
    : SmartEditsBarPopupTableCellView(parent)
{
    // The observer's work is passed on to the main thread and may run after the cell is gone. The
    // check therefore sits inside the dispatched call, right before the use.
    QPointer<SmartEditsBarTableCellView_color> self = this;
    m_titlesObserver = UserDefaults::standard().addObserver(QStringLiteral("colorTitles"), [self](const QString&, const QVariant&) {
        dispatchToMainThread([self] {
            if (self)
                self->update();
        });
    });
}

SmartEditsBarTableCellView_color::~SmartEditsBarTableCellView_color()
{
    UserDefaults::standard().removeObserver(m_titlesObserver);
}

void SmartEditsBarTableCellView_color::setEdit(const std::shared_ptr<Edit>& edit) { followEdit(edit, {"colorIndex"}); }

void SmartEditsBarTableCellView_color::update()
{
    // The list is rebuilt on each refresh because the titles can change at run time. It is cleared
    // before the edit is tested, so a cell without an edit shows no old colours.
    popup()->clear();
    const auto edit = this->edit();
    if (!edit)
        return;
    for (const QVariant& title : UserDefaults::standard().arrayForKey(QStringLiteral("colorTitles")))
        popup()->addItem(title.toString());
    const qint64 index = edit->colorIndex();
    // An index past the titles selects nothing.
    popup()->setCurrentIndex(index >= 0 && index < popup()->count() ? int(index) : -1);
}

void SmartEditsBarTableCellView_color::popupChanged()
{
    const int index = popup()->currentIndex();
    if (index < 0)
        return;
    // The row number in the list is the colour index itself, so the titles must be added in their
    // stored order.
    writeMatchingThenRow(*this, [&](Edit& edit) { edit.setColorIndex(index); });
    update();
}

QStringList SmartEditsBarFadeTypeTableCellView::fadeTypes()
{
    // The types the model knows, in the order the interface lists them.
    return {QStringLiteral("none"),   QStringLiteral("-3dB"),   QStringLiteral("-6dB"),    QStringLiteral("linear"),
            QStringLiteral("power"),  QStringLiteral("easeIn"), QStringLiteral("easeOut"), QStringLiteral("easeInOut")};
}

namespace {

void addFadeTypeItems(QComboBox& popup)
{
    // The title is translated for display, while the item data keeps the plain type string that is
    // compared with the model and written to it.
    for (const QString& type : SmartEditsBarFadeTypeTableCellView::fadeTypes())
        popup.addItem(QBLLocalizedString(QStringLiteral("Preferences_fadeType_") + type), type);
}

}  // namespace

int SmartEditsBarFadeTypeTableCellView::columnWidth()
{
    // Measured on a pop-up like the cells', once per application font.
    static QString measuredFont;
    static int width = 0;
    const QString font = QGuiApplication::font().toString();
    // The width of 0 makes the first call measure even if the font's description were to equal the
    // initial empty string.
    if (font != measuredFont || width == 0) {
        QComboBox popup;
        addFadeTypeItems(popup);
        // Included so that the column is also wide enough for the crossfade pop-up, which has this
        // extra entry.
        popup.addItem(QBLLocalizedString(QStringLiteral("SmartEditsBarTableCellView_mismatch")), Mismatch);
        fitIntoRow(&popup);
        // The cell's margins on both sides.
        width = popup.sizeHint().width() + 4;
        measuredFont = font;
    }
    return width;
}

SmartEditsBarFadeTypeTableCellView::SmartEditsBarFadeTypeTableCellView(const char* key, QWidget* parent)
    : SmartEditsBarPopupTableCellView(parent), m_key(key)
{
    // The types are fixed, so the items are added once here and update() only moves the selection.
    // Nothing is selected until an edit is set.
    addFadeTypeItems(*popup());
    popup()->setCurrentIndex(-1);
}

void SmartEditsBarFadeTypeTableCellView::setEdit(const std::shared_ptr<Edit>& edit) { followEdit(edit, {m_key}); }

void SmartEditsBarFadeTypeTableCellView::update()
{
    const auto edit = this->edit();
    // A type no item carries selects nothing.
    QBLExtension::selectItemWithData(*popup(), edit ? edit->property(m_key) : QVariant());
}

void SmartEditsBarFadeTypeTableCellView::popupChanged()
{
    // Read from the item data, as the visible title is translated. An item without data gives an
    // empty string and writes nothing.
    const QString type = popup()->currentData().toString();
    if (type.isEmpty())
        return;
    writeMatchingThenRow(*this, [&](Edit& edit) { edit.setProperty(m_key, type); });
    update();
}

// ---- asset

void SmartEditsBarTableCellView_asset::setDocument(const std::shared_ptr<Document>& document)
{
    // Every time, also for the same document: the assets are looked at anew.
    if (const auto old = this->document()) {
        m_observations.removeAll(old.get());
        // The mirror is the record of which assets are being observed, so it is walked here before
        // it is cleared.
        for (const auto& asset : m_assets.objects())
            m_observations.removeAll(asset.get());
    }
    m_assets.clear();
    SmartEditsBarTableCellView::setDocument(document);
    if (document)
        mirrorList(
            m_observations, document, &Document::assetsChanged, m_assets, [](const Document& d) { return d.assets(); },
            [this](const auto& asset) { observeAsset(asset); }, [this](const auto& asset) { m_observations.removeAll(asset.get()); },
            [this] { update(); });
    update();
}

void SmartEditsBarTableCellView_asset::observeAsset(const std::shared_ptr<Asset>& asset)
{
    // Both connections belong to the asset, so a single removeAll() for it ends them.
    m_observations.connect(asset.get(), &Asset::nameChanged, [this] { update(); });
    m_observations.connect(asset.get(), &Asset::operationChanged, [this] { update(); });
}

void SmartEditsBarTableCellView_asset::setEdit(const std::shared_ptr<Edit>& edit)
{
    if (edit == this->edit())
        return;
    if (const auto old = this->edit())
        unfollow();
    SmartEditsBarTableCellView::setEdit(edit);
    if (edit) {
        follow(edit.get(), "assetKey");
        follow(edit.get(), "assetStart");
    }
    update();
}

namespace {

// An asset's channel is represented by its first edit, whose asset key and start are what a choice
// in the pop-up copies. A missing or empty channel gives null and is not offered.
std::shared_ptr<QBLAudioArrangementEdit> firstEditOfChannel(const Asset& asset, qsizetype index)
{
    const auto channel = asset.objectInChannelsAtIndex(index);
    return channel && channel->countOfEdits() > 0 ? channel->objectInEditsAtIndex(0) : nullptr;
}

}  // namespace

void SmartEditsBarTableCellView_asset::update()
{
    QComboBox& popup = *this->popup();
    popup.clear();
    const auto edit = this->edit();
    const auto document = this->document();
    const auto controller = document ? document->assetController() : nullptr;
    if (!edit || !controller)
        return;
    // An asset key the controller does not know: nothing is offered.
    const auto held = controller->assetForKey(edit->assetKey());
    if (!held)
        return;
    // Only assets with exactly the sample rate of the one in use are listed.
    const double rate = held->sampleRate();
    for (const auto& asset : document->assets()) {
        const qsizetype count = asset->countOfChannels();
        if (asset->sampleRate() != rate || count < 1)
            continue;
        // One item per channel. With two or more channels the abbreviation is added, so an asset
        // "Take" with channels L and R is offered as "Take (L)" and "Take (R)".
        for (qsizetype i = 0; i < count; ++i) {
            const auto first = firstEditOfChannel(*asset, i);
            if (!first)
                continue;
            const auto* channel = dynamic_cast<const Channel*>(asset->objectInChannelsAtIndex(i).get());
            const QString abbreviation = channel ? channel->abbreviation() : QString();
            const QString title = count >= 2 && !abbreviation.isEmpty()
                                      ? QStringLiteral("%1 (%2)").arg(asset->name(), abbreviation)
                                      : asset->name();
            // The pointer is stored without ownership and serves only as an identity:
            // popupChanged() looks for it among the document's assets and does not reach through
            // it.
            popup.addItem(title, QVariantMap{{QStringLiteral("asset"), QVariant::fromValue(static_cast<QObject*>(asset.get()))},
                                             {QStringLiteral("assetChannelIndex"), quint64(i)}});
            // If several items carry the edit's key, the last of them ends up selected.
            if (first->assetKey() == edit->assetKey())
                popup.setCurrentIndex(popup.count() - 1);
        }
    }
}

// Looks through each edit of each asset channel, not just the first one. The search runs to the
// end, so the last hit wins; without a hit the result is null and -1.
std::pair<std::shared_ptr<Asset>, qsizetype> SmartEditsBarTableCellView_asset::assetHoldingKey(const QString& key) const
{
    std::pair<std::shared_ptr<Asset>, qsizetype> found{nullptr, -1};
    const auto document = this->document();
    if (!document)
        return found;
    for (const auto& asset : document->assets())
        for (qsizetype i = 0; i < asset->countOfChannels(); ++i)
            if (const auto channel = asset->objectInChannelsAtIndex(i))
                for (const auto& edit : channel->edits())
                    if (edit->assetKey() == key)
                        found = {asset, i};
    return found;
}

void SmartEditsBarTableCellView_asset::popupChanged()
{
    const auto edit = this->edit();
    const auto document = this->document();
    const QVariantMap item = popup()->currentData().toMap();
    if (!edit || !document || item.isEmpty())
        return;
    // The item's asset, if the document still holds it.
    const QObject* chosen = item.value(QStringLiteral("asset")).value<QObject*>();
    std::shared_ptr<Asset> asset;
    for (const auto& candidate : document->assets())
        if (candidate.get() == chosen)
            asset = candidate;
    bool ok = false;
    const qsizetype index = qsizetype(item.value(QStringLiteral("assetChannelIndex")).toULongLong(&ok));
    const auto source = asset && ok ? firstEditOfChannel(*asset, index) : nullptr;
    if (!source)
        return;
    // Key and start are read before any write, because a changed "assetKey" may refresh the cell
    // and rebuild the list.
    const QString key = source->assetKey();
    const double assetStart = source->assetStart();
    if (editAllChannels()) {
        // The matches and the old asset are looked up while the row edit still has its old key.
        const QList<std::shared_ptr<Edit>> matching = matchingEdits();
        const auto [oldAsset, oldIndex] = assetHoldingKey(edit->assetKey());
        const auto channel = edit->channel();
        const auto arrangement = channel ? channel->arrangement() : nullptr;
        const qsizetype rowIndex = arrangement ? arrangement->indexOfObjectInChannels(channel.get()) : -1;
        // Channel for channel, only between assets shaped like the layer.
        if (oldAsset && oldIndex == index && oldIndex == rowIndex
            && oldAsset->countOfChannels() == asset->countOfChannels()
            && asset->countOfChannels() == arrangement->countOfChannels()) {
            // Say a two-channel layer uses both channels of an asset and the row is on channel 0.
            // Choosing channel 0 of another two-channel asset gives a matching edit on channel 1
            // that asset's channel 1. Choosing channel 1 for the same row fails the test above and
            // changes the row edit alone.
            for (const auto& other : matching) {
                // A matching edit that plays from some other asset keeps it.
                if (assetHoldingKey(other->assetKey()).first != oldAsset)
                    continue;
                const auto otherChannel = other->channel();
                const auto otherArrangement = otherChannel ? otherChannel->arrangement() : nullptr;
                const qsizetype k = otherArrangement ? otherArrangement->indexOfObjectInChannels(otherChannel.get()) : -1;
                const auto target = k >= 0 ? firstEditOfChannel(*asset, k) : nullptr;
                if (!target)
                    continue;
                other->setAssetKey(target->assetKey());
                // The start comes from the row's source, not from the channel's own first edit, so
                // that all channels read from the same position.
                other->setAssetStart(assetStart);
            }
        }
    }
    edit->setAssetKey(key);
    edit->setAssetStart(assetStart);
    update();
}

// ---- crossfade fade type

SmartEditsBarTableCellView_crossfadeFadeType::SmartEditsBarTableCellView_crossfadeFadeType(QWidget* parent)
    : SmartEditsBarPopupTableCellView(parent)
{
    addFadeTypeItems(*popup());
    popup()->addItem(QBLLocalizedString(QStringLiteral("SmartEditsBarTableCellView_mismatch")), Mismatch);
    // Becomes available in update() once the row edit has a following edit, since a crossfade type
    // needs both sides.
    popup()->setEnabled(false);
}

void SmartEditsBarTableCellView_crossfadeFadeType::setChannel(const std::shared_ptr<Channel>& channel)
{
    followChannel(m_follower, channel);
}

void SmartEditsBarTableCellView_crossfadeFadeType::setEdit(const std::shared_ptr<Edit>& edit) { followEdit(edit, {}); }

void SmartEditsBarTableCellView_crossfadeFadeType::update()
{
    const auto edit = this->edit();
    SmartEditsChannelWatcher* watcher = m_follower.watcher();
    const auto next = edit && watcher && edit->channel() == channel() ? watcher->following(*edit) : nullptr;
    popup()->setEnabled(bool(next));
    // "mismatch" covers two cases: no following edit, where the pop-up is also disabled, and two
    // edits whose fade types differ, where the user can pick one type for both.
    if (!next || edit->endFadeType() != next->startFadeType()) {
        QBLExtension::selectItemWithData(*popup(), Mismatch);
        return;
    }
    QBLExtension::selectItemWithData(*popup(), edit->endFadeType());
}

void SmartEditsBarTableCellView_crossfadeFadeType::popupChanged()
{
    const auto edit = this->edit();
    // Read directly from the model and not from the watcher; the rule is the same, so it finds the
    // edit that update() used.
    const auto next = editFollowingEdit(edit);
    const QString type = popup()->currentData().toString();
    // "mismatch" names no fade.
    if (!edit || !next || type.isEmpty() || type == Mismatch) {
        // Nothing is written, and the refresh puts the selection back to what the model says.
        update();
        return;
    }
    for (const Pair& pair : crossfadePairs(*this, edit, next)) {
        // A crossfade has one type but two places to store it, the end fade here and the start
        // fade of the following edit. Both are set so that update() finds them equal.
        pair.edit->setEndFadeType(type);
        if (pair.following)
            pair.following->setStartFadeType(type);
    }
    update();
}

// ---- registration

namespace {

// Runs during static initialization, so the classes are known before makeCell() is first asked for
// one. A cell class that is missing from this list makes makeCell() return null for its column.
const bool s_cells = [] {
    // The base class is registered with an empty factory. It is the common parent that makeCell()
    // checks against, and cells are created through the "makeCell" hook instead.
    ClassRegistration<SmartEditsBarTableCellView, RegisteredObject>([](ClassDescriptor& d) { d.factory = {}; });
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_name>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_channels>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_location>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_length>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_start>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_end>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_enabled>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_locked>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_gain>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_color>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_asset>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_assetStart>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_startFadeType>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_startFadeLength>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_endFadeType>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_endFadeLength>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_phaseInverted>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_reversed>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_crossfadeCenter>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_crossfadeLength>();
    SmartEditsBarTableCellView::registerCellClass<SmartEditsBarTableCellView_crossfadeFadeType>();
    return true;
}();

}  // namespace

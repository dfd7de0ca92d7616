/*
 * Keeps endpoint objects bound to the MIDI setup, hands incoming messages to receivers, and
 * archives an endpoint's identity as a name and unique ID. A reference can go stale, so refresh
 * looks the endpoint up again and moves to the new reference through the virtual start and stop,
 * which report failure here unless overridden. Receivers and senders decide whether an endpoint
 * should run: adding one calls start, removing the last calls stop. The receive thread walks the
 * receivers under the same lock that guards changes to them. The list applies these operations to
 * its endpoints in order.
 */
#include "project/core/QBLMIDIEndpoint.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/KeyedArchive.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLMIDIController.h"

namespace {

// A null string means that the property could not be read; nameForEndpointID relies on this to
// tell a missing name from an empty one. Devices are read through it as well as endpoints.
QString endpointName(MIDIObjectRef object)
{
    QString name;
    if (MIDIObjectGetStringProperty(object, kMIDIPropertyName, &name) != 0)
        return QString();
    return name;
}

// Asks the setup afresh and returns the first source, in index order, that the predicate accepts.
// A zero reference is skipped before the predicate runs, so a result of 0 means no match.
template <class F>
MIDIEndpointRef firstSource(F&& matches)
{
    const ItemCount n = MIDIGetNumberOfSources();
    for (ItemCount i = 0; i < n; ++i)
        if (const MIDIEndpointRef e = MIDIGetSource(i); e && matches(e))
            return e;
    return 0;
}

// The same walk over the destinations. They are numbered apart from the sources, so a search for
// either kind needs both helpers.
template <class F>
MIDIEndpointRef firstDestination(F&& matches)
{
    const ItemCount n = MIDIGetNumberOfDestinations();
    for (ItemCount i = 0; i < n; ++i)
        if (const MIDIEndpointRef e = MIDIGetDestination(i); e && matches(e))
            return e;
    return 0;
}

}  // namespace

// ---- descriptor -------------------------------------------------------------

QVariantMap QBLMIDIEndpointDescriptor::properties() const
{
    // The ID is widened to qint64, the type that descriptorWithProperties asks for when it reads
    // the map back.
    return {{QStringLiteral("name"), m_name}, {QStringLiteral("uniqueID"), qint64(m_uniqueID)}};
}

std::optional<QBLMIDIEndpointDescriptor> QBLMIDIEndpointDescriptor::descriptorWithProperties(
    const QVariantMap& properties)
{
    const QVariant id = properties.value(QStringLiteral("uniqueID"));
    // A missing key gives an invalid QVariant, which does not convert, so a map without an ID is
    // refused.
    if (!id.canConvert<qint64>())
        return std::nullopt;
    // A missing name is no failure: the descriptor then has a null name and is identified by its
    // ID alone.
    return QBLMIDIEndpointDescriptor(properties.value(QStringLiteral("name")).toString(), MIDIUniqueID(id.toLongLong()));
}

QByteArray QBLMIDIEndpointDescriptor::archivedData() const
{
    return KeyedArchive::archive(properties());
}

std::optional<QBLMIDIEndpointDescriptor> QBLMIDIEndpointDescriptor::unarchive(const QByteArray& data)
{
    const QVariant root = KeyedArchive::unarchive(data);
    // The type is compared without conversion, so a root that is no QVariantMap is refused here
    // instead of being read as an empty map.
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return descriptorWithProperties(root.toMap());
}

// ---- endpoint, class side ---------------------------------------------------

bool QBLMIDIEndpoint::endpointIDIsValid(MIDIEndpointRef endpoint)
{
    if (endpoint == 0)
        return false;
    // Valid means listed at this moment, as a source or a destination. A reference that passed
    // earlier fails once the setup no longer lists it.
    const auto same = [endpoint](MIDIEndpointRef e) { return e == endpoint; };
    return firstSource(same) || firstDestination(same);
}

MIDIEndpointRef QBLMIDIEndpoint::endpointIDForUniqueID(MIDIUniqueID uniqueID)
{
    // An endpoint whose ID cannot be read never matches; without the status test, the initial 0
    // would pass for its ID in a search for 0.
    const auto same = [uniqueID](MIDIEndpointRef e) {
        int32_t id = 0;
        return MIDIObjectGetIntegerProperty(e, kMIDIPropertyUniqueID, &id) == 0 && id == uniqueID;
    };
    if (const MIDIEndpointRef e = firstSource(same))
        return e;
    return firstDestination(same);
}

MIDIEndpointRef QBLMIDIEndpoint::inputEndpointIDForName(const QString& name)
{
    // Compares with the name that nameForEndpointID returns, device name included, exactly and
    // with case. Of two sources with the same name, the one with the lower index is found.
    return firstSource([&](MIDIEndpointRef e) { return nameForEndpointID(e) == name; });
}

MIDIEndpointRef QBLMIDIEndpoint::outputEndpointIDForName(const QString& name)
{
    return firstDestination([&](MIDIEndpointRef e) { return nameForEndpointID(e) == name; });
}

MIDIEndpointRef QBLMIDIEndpoint::endpointIDForName(const QString& name)
{
    // A source hides a destination of the same name, so a caller that needs the output must ask
    // outputEndpointIDForName.
    if (const MIDIEndpointRef e = inputEndpointIDForName(name))
        return e;
    return outputEndpointIDForName(name);
}

QString QBLMIDIEndpoint::nameForEndpointID(MIDIEndpointRef endpoint)
{
    MIDIDeviceRef device = 0;
    // A failed device lookup leaves the device name null, and the endpoint's own name then stands
    // alone.
    const QString deviceName = MIDIEndpointGetDevice(endpoint, &device) == 0 ? endpointName(device) : QString();
    const QString name = endpointName(endpoint);
    if (name.isNull())
        return deviceName;
    if (deviceName.isNull())
        return name;
    const QString composed = cocoaFormat(QStringLiteral("%@ %@"), deviceName, name);
    // Keeps the device from being named twice. With device "Synth", the endpoint "Synth Port 1"
    // stays as it is, while "Port 1" becomes "Synth Port 1".
    if (name.size() > deviceName.size())
        return name.startsWith(deviceName, Qt::CaseInsensitive) ? name : composed;
    // A name no longer than the device's is kept only when identical, here with case: "Synth"
    // stays "Synth", "Out" becomes "Synth Out".
    return name == deviceName ? name : composed;
}

// ---- endpoint, instance side ------------------------------------------------

QBLMIDIEndpoint::~QBLMIDIEndpoint()
{
    // Waits for a delivery in progress.
    const std::lock_guard lock(m_lock);
}

// The reference is stored first, so that refresh finds a valid one unchanged and reads the ID and
// names without stopping or starting anything.
bool QBLMIDIEndpoint::initWithEndpointID(MIDIEndpointRef endpoint, QBLErrorRef* error)
{
    m_endpointID = endpoint;
    return refresh(error);
}

bool QBLMIDIEndpoint::refresh(QBLErrorRef* error)
{
    MIDIEndpointRef endpoint = m_endpointID;
    if (endpoint == 0 || !endpointIDIsValid(endpoint)) {
        // The ID and name still hold what was read at the last binding, which is how an endpoint
        // that came back under a new reference is recognized.
        endpoint = endpointIDForUniqueID(m_uniqueID);
        if (endpoint == 0)
            endpoint = endpointIDForName(m_name);
    }
    if (endpoint != m_endpointID) {
        // Stop must run while m_endpointID still holds the old reference, and start after the new
        // one is stored, since an override works with that member. If stop fails, the old
        // reference stays and a later refresh tries again.
        if (!stop(error))
            return false;
        m_endpointID = endpoint;
        // An endpoint that has left the setup keeps its receivers and senders, so the refresh that
        // finds it again also starts it.
        if (hasDelegates() && endpoint != 0 && !start(error))
            return false;
    }
    // Being offline is no error. The ID and names stay as they were, for the next search and for
    // displayName.
    if (endpoint == 0)
        return true;
    int32_t id = 0;
    if (MIDIObjectGetIntegerProperty(endpoint, kMIDIPropertyUniqueID, &id) == 0)
        m_uniqueID = id;
    m_name = nameForEndpointID(endpoint);
    // No connected-device property exists here: the composed name it is.
    m_displayName = m_name.isNull() ? QBLLocalizedString(QStringLiteral("QBLMIDIEndpoint_unknownDevice")) : m_name;
    return true;
}

bool QBLMIDIEndpoint::flush(QBLErrorRef* error)
{
    if (const OSStatus status = MIDIFlushOutput(m_endpointID))
        return QBLFail<QBLMIDIError>(error, status, QBLLocalizedString(QStringLiteral("QBLMIDIEndpoint_action_flush")));
    return true;
}

bool QBLMIDIEndpoint::setName(const QString& name, QBLErrorRef* error)
{
    // Without a shared controller the property is simply written. With one, its updates are
    // resumed before the status is examined, so that a failed write does not leave them suspended.
    const auto controller = QBLMIDIController::sharedController();
    if (controller)
        controller->suspendUpdates();
    const OSStatus status = MIDIObjectSetStringProperty(m_endpointID, kMIDIPropertyName, name);
    if (controller)
        controller->resumeUpdates();
    if (status)
        return QBLFail<QBLMIDIError>(error, status,
                                     QBLLocalizedString(QStringLiteral("QBLMIDIEndpoint_action_setName")));
    // Changed only after the write has succeeded. Both take the name as given until a refresh
    // reads it again through nameForEndpointID.
    m_name = name;
    m_displayName = name;
    return true;
}

bool QBLMIDIEndpoint::setUniqueID(MIDIUniqueID uniqueID, QBLErrorRef* error)
{
    const auto controller = QBLMIDIController::sharedController();
    if (controller)
        controller->suspendUpdates();
    const OSStatus status = MIDIObjectSetIntegerProperty(m_endpointID, kMIDIPropertyUniqueID, uniqueID);
    if (controller)
        controller->resumeUpdates();
    if (status)
        return QBLFail<QBLMIDIError>(error, status,
                                     QBLLocalizedString(QStringLiteral("QBLMIDIEndpoint_action_setUniqueID")));
    // Kept in step with the setup, because refresh searches for this value once the reference is
    // no longer listed.
    m_uniqueID = uniqueID;
    return true;
}

QString QBLMIDIEndpoint::displayName() const
{
    // The suffix is decided anew at each call, so m_displayName itself never contains it.
    if (isOnline())
        return m_displayName;
    return cocoaFormat(QBLLocalizedString(QStringLiteral("%@ (%@)")), m_displayName,
                       QBLLocalizedString(QStringLiteral("QBLMIDIEndpoint_offline")));
}

// Fails without filling in the error. Adding a new receiver or a sender therefore succeeds only in
// a subclass that overrides this.
bool QBLMIDIEndpoint::start(QBLErrorRef*)
{
    return false;
}

// An override must succeed while idle too: refresh calls it before each change of reference,
// whether or not the endpoint was started.
bool QBLMIDIEndpoint::stop(QBLErrorRef*)
{
    return false;
}

bool QBLMIDIEndpoint::addReceiver(QBLMIDIReceiver* receiver, QBLErrorRef* error)
{
    if (m_receivers.contains(receiver))
        return true;
    {
        // The lock covers the insertion alone. The mutex is not recursive, so holding it during
        // start would block an override that waits for a delivery.
        const std::lock_guard lock(m_lock);
        m_receivers.insert(receiver);
    }
    return start(error);
}

bool QBLMIDIEndpoint::removeReceiver(QBLMIDIReceiver* receiver, QBLErrorRef* error)
{
    if (m_receivers.contains(receiver)) {
        // Waits for a delivery in progress. Once the receiver is erased it is not called again,
        // and its owner may destroy it.
        const std::lock_guard lock(m_lock);
        m_receivers.erase(receiver);
    }
    // Receivers and senders count together: with one sender left, removing the last receiver does
    // not stop the endpoint.
    return hasDelegates() ? true : stop(error);
}

bool QBLMIDIEndpoint::addSender(const void* sender, QBLErrorRef* error)
{
    // Senders are mere keys, compared by address and not touched by deliver, so no lock is taken.
    // Start is called even for a sender already present, so an override must accept being started
    // twice.
    m_senders.insert(sender);
    return start(error);
}

bool QBLMIDIEndpoint::removeSender(const void* sender, QBLErrorRef* error)
{
    m_senders.erase(sender);
    return hasDelegates() ? true : stop(error);
}

void QBLMIDIEndpoint::addToDefaults()
{
    if (const auto controller = QBLMIDIController::sharedController())
        controller->addEndpointToDefaults(*this);
}

void QBLMIDIEndpoint::removeFromDefaults()
{
    if (const auto controller = QBLMIDIController::sharedController())
        controller->removeEndpointFromDefaults(*this);
}

QString QBLMIDIEndpoint::description() const
{
    // The signed ID is cast so that it prints as plain hexadecimal: -1 shows as ffffffff.
    return cocoaFormat(QStringLiteral("QBLMIDIEndpoint: %@ (%x)"), displayName(), uint(m_uniqueID));
}

void QBLMIDIEndpoint::deliver(const QBLMIDIMessageRef& message)
{
    // Held for the whole loop, so that no receiver can be removed and destroyed halfway. A slow
    // receiver therefore delays adding and removing. The set is ordered by address, not by
    // registration.
    const std::lock_guard lock(m_lock);
    for (QBLMIDIReceiver* receiver : m_receivers)
        receiver->midiInput(this, message);
}

// ---- list -------------------------------------------------------------------

QBLMIDIEndpointRef QBLMIDIEndpointList::memberOfEndpoints(const QBLMIDIEndpointRef& endpoint) const
{
    // Compares pointers: another object for the same endpoint is not a member.
    return m_endpoints.contains(endpoint) ? endpoint : nullptr;
}

void QBLMIDIEndpointList::addEndpointsObject(const QBLMIDIEndpointRef& endpoint)
{
    // This is the only place that inserts, so the list never holds null or the same object twice,
    // and the lookups can dereference its entries unchecked.
    if (endpoint && !m_endpoints.contains(endpoint))
        m_endpoints.push_back(endpoint);
}

void QBLMIDIEndpointList::addEndpoints(const QList<QBLMIDIEndpointRef>& endpoints)
{
    for (const auto& e : endpoints)
        addEndpointsObject(e);
}

void QBLMIDIEndpointList::removeEndpointsObject(const QBLMIDIEndpointRef& endpoint)
{
    m_endpoints.removeAll(endpoint);
}

// There is no rollback: endpoints before the failing one keep the change, those after it are not
// reached. The copied pointers also keep an endpoint alive if a call removes it from the list.
template <class F>
bool QBLMIDIEndpointList::forEach(QBLErrorRef* error, F&& f)
{
    // A copy: a call may change the list (a refresh never does, but cheap).
    const QList<QBLMIDIEndpointRef> endpoints = m_endpoints;
    for (const auto& e : endpoints)
        if (!f(*e, error))
            return false;
    return true;
}

bool QBLMIDIEndpointList::refresh(QBLErrorRef* error)
{
    return forEach(error, [](QBLMIDIEndpoint& e, QBLErrorRef* err) { return e.refresh(err); });
}

bool QBLMIDIEndpointList::addReceiver(QBLMIDIReceiver* receiver, QBLErrorRef* error)
{
    return forEach(error, [&](QBLMIDIEndpoint& e, QBLErrorRef* err) { return e.addReceiver(receiver, err); });
}

bool QBLMIDIEndpointList::removeReceiver(QBLMIDIReceiver* receiver, QBLErrorRef* error)
{
    return forEach(error, [&](QBLMIDIEndpoint& e, QBLErrorRef* err) { return e.removeReceiver(receiver, err); });
}

bool QBLMIDIEndpointList::addSender(const void* sender, QBLErrorRef* error)
{
    return forEach(error, [&](QBLMIDIEndpoint& e, QBLErrorRef* err) { return e.addSender(sender, err); });
}

bool QBLMIDIEndpointList::removeSender(const void* sender, QBLErrorRef* error)
{
    return forEach(error, [&](QBLMIDIEndpoint& e, QBLErrorRef* err) { return e.removeSender(sender, err); });
}

bool QBLMIDIEndpointList::sendMessage(const QBLMIDIMessageRef& message, QBLErrorRef* error)
{
    return forEach(error, [&](QBLMIDIEndpoint& e, QBLErrorRef* err) {
        // An endpoint without the sender interface is skipped as a success, so a mixed list still
        // reaches its outputs.
        auto* sender = dynamic_cast<QBLMIDIMessageSender*>(&e);
        return !sender || sender->sendMessage(message, err);
    });
}

bool QBLMIDIEndpointList::sendMessages(const QList<QBLMIDIMessageRef>& messages, QBLErrorRef* error)
{
    return forEach(error, [&](QBLMIDIEndpoint& e, QBLErrorRef* err) {
        // One endpoint gets the whole batch before the next gets its first message.
        auto* sender = dynamic_cast<QBLMIDIMessageSender*>(&e);
        return !sender || sender->sendMessages(messages, err);
    });
}

QBLMIDIEndpointRef QBLMIDIEndpointList::endpointWithID(MIDIEndpointRef endpoint) const
{
    // Offline endpoints hold the reference 0, so a search for 0 finds the first of them.
    for (const auto& e : m_endpoints)
        if (e->endpointID() == endpoint)
            return e;
    return nullptr;
}

QBLMIDIEndpointRef QBLMIDIEndpointList::endpointWithUniqueID(MIDIUniqueID uniqueID) const
{
    for (const auto& e : m_endpoints)
        if (e->uniqueID() == uniqueID)
            return e;
    return nullptr;
}

QBLMIDIEndpointRef QBLMIDIEndpointList::endpointWithName(const QString& name) const
{
    for (const auto& e : m_endpoints)
        if (e->name() == name)
            return e;
    return nullptr;
}

QBLMIDIEndpointRef QBLMIDIEndpointList::endpointWithDescription(const QBLMIDIEndpointDescriptor& descriptor) const
{
    // For the descriptor ("A", 7) and a list of ("A", 3) and ("B", 7), the first is returned:
    // position counts, not which of the two tests matched.
    for (const auto& e : m_endpoints)
        if (e->uniqueID() == descriptor.uniqueID() || e->name() == descriptor.name())
            return e;
    return nullptr;
}

QVariantList QBLMIDIEndpointList::uniqueIDs() const
{
    QVariantList ids;
    for (const auto& e : m_endpoints)
        ids.push_back(qint64(e->uniqueID()));
    return ids;
}

QString QBLMIDIEndpointList::description() const
{
    QStringList items;
    for (const auto& e : m_endpoints)
        items.push_back(e->description());
    // An empty list prints as "{()}".
    return QStringLiteral("{(") + items.join(QStringLiteral(", ")) + QStringLiteral(")}");
}

#pragma once
// MIDI endpoints: what the inputs and outputs of the MIDI setup share
// (identity by reference, unique ID and name; re-binding after setup changes;
// receivers and senders), the list the controller keeps, and a descriptor
// that names an endpoint in archives. Used on the main thread, except the
// delivery of input to receivers, which runs on the receive thread.

#include "platform/midi/MIDIServices.h"
#include "project/core/QBLError.h"
#include "project/core/QBLMIDIMessage.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <memory>
#include <mutex>
#include <set>

QBL_DECLARE_ERROR(QBLMIDIError);

class QBLMIDIEndpoint;
using QBLMIDIEndpointRef = std::shared_ptr<QBLMIDIEndpoint>;

// Registered with an input; held without ownership, so a receiver removes
// itself before it goes. Called on the receive thread with the endpoint's
// lock held: it must not add or remove receivers of that endpoint there.
class QBLMIDIReceiver {
public:
    virtual ~QBLMIDIReceiver() = default;
    virtual void midiInput(QBLMIDIEndpoint* input, const QBLMIDIMessageRef& message) = 0;
};

// The outputs' sending operations (inputs have none).
class QBLMIDIMessageSender {
public:
    virtual ~QBLMIDIMessageSender() = default;
    virtual bool sendMessage(const QBLMIDIMessageRef& message, QBLErrorRef* error = nullptr) = 0;
    virtual bool sendMessages(const QList<QBLMIDIMessageRef>& messages, QBLErrorRef* error = nullptr) = 0;
};

class QBLMIDIEndpointDescriptor {
public:
    QBLMIDIEndpointDescriptor() = default;
    QBLMIDIEndpointDescriptor(const QString& name, MIDIUniqueID uniqueID) : m_name(name), m_uniqueID(uniqueID) {}
    static QBLMIDIEndpointDescriptor descriptorWithName(const QString& name, MIDIUniqueID uniqueID)
    {
        return {name, uniqueID};
    }
    QString name() const { return m_name; }
    MIDIUniqueID uniqueID() const { return m_uniqueID; }

    // {"name", "uniqueID"}; a keyed archive of it.
    QVariantMap properties() const;
    static std::optional<QBLMIDIEndpointDescriptor> descriptorWithProperties(const QVariantMap& properties);
    QByteArray archivedData() const;
    static std::optional<QBLMIDIEndpointDescriptor> unarchive(const QByteArray& data);

private:
    QString m_name;
    MIDIUniqueID m_uniqueID = 0;
};

class QBLMIDIEndpoint : public std::enable_shared_from_this<QBLMIDIEndpoint> {
public:
    QBLMIDIEndpoint() = default;
    virtual ~QBLMIDIEndpoint();
    QBLMIDIEndpoint(const QBLMIDIEndpoint&) = delete;
    QBLMIDIEndpoint& operator=(const QBLMIDIEndpoint&) = delete;

    static bool endpointIDIsValid(MIDIEndpointRef endpoint);
    // The first source, then destination, with that unique ID; 0 when none.
    static MIDIEndpointRef endpointIDForUniqueID(MIDIUniqueID uniqueID);
    static MIDIEndpointRef inputEndpointIDForName(const QString& name);
    static MIDIEndpointRef outputEndpointIDForName(const QString& name);
    static MIDIEndpointRef endpointIDForName(const QString& name);
    // The device's name and the endpoint's, composed; null when neither exists.
    static QString nameForEndpointID(MIDIEndpointRef endpoint);
    template <class T>
    static std::shared_ptr<T> endpointWithEndpointID(MIDIEndpointRef endpoint, QBLErrorRef* error = nullptr)
    {
        auto object = std::make_shared<T>();
        if (!object->initWithEndpointID(endpoint, error))
            return nullptr;
        return object;
    }

    bool initWithEndpointID(MIDIEndpointRef endpoint, QBLErrorRef* error = nullptr);
    // Re-binds to the setup (reference, then unique ID, then name) and
    // restarts on a new reference while there are receivers or senders.
    bool refresh(QBLErrorRef* error = nullptr);
    bool flush(QBLErrorRef* error = nullptr);
    bool setName(const QString& name, QBLErrorRef* error = nullptr);
    bool setUniqueID(MIDIUniqueID uniqueID, QBLErrorRef* error = nullptr);

    MIDIEndpointRef endpointID() const { return m_endpointID; }
    QString name() const { return m_name; }
    MIDIUniqueID uniqueID() const { return m_uniqueID; }
    // Online: the composed name (this system knows no connected devices);
    // offline: "<name> (offline)".
    QString displayName() const;

    virtual bool isOnline() const { return m_endpointID != 0; }
    virtual bool isRunning() const { return false; }
    virtual bool start(QBLErrorRef* error = nullptr);
    virtual bool stop(QBLErrorRef* error = nullptr);
    virtual void resetTimebase() {}

    bool hasDelegates() const { return !m_receivers.empty() || !m_senders.empty(); }
    bool addReceiver(QBLMIDIReceiver* receiver, QBLErrorRef* error = nullptr);
    bool removeReceiver(QBLMIDIReceiver* receiver, QBLErrorRef* error = nullptr);
    bool addSender(const void* sender, QBLErrorRef* error = nullptr);
    bool removeSender(const void* sender, QBLErrorRef* error = nullptr);

    void addToDefaults();
    void removeFromDefaults();
    QBLMIDIEndpointDescriptor descriptor() const { return {m_name, m_uniqueID}; }
    QString description() const;

protected:
    // Hands the message to every receiver, holding the lock throughout.
    void deliver(const QBLMIDIMessageRef& message);

    MIDIEndpointRef m_endpointID = 0;

private:
    std::mutex m_lock;
    std::set<QBLMIDIReceiver*> m_receivers;
    std::set<const void*> m_senders;
    QString m_name;
    MIDIUniqueID m_uniqueID = 0;
    QString m_displayName;
};

class QBLMIDIEndpointList {
public:
    static std::shared_ptr<QBLMIDIEndpointList> endpointList() { return std::make_shared<QBLMIDIEndpointList>(); }

    // A set in the order of insertion.
    const QList<QBLMIDIEndpointRef>& endpoints() const { return m_endpoints; }
    qsizetype countOfEndpoints() const { return m_endpoints.size(); }
    QBLMIDIEndpointRef memberOfEndpoints(const QBLMIDIEndpointRef& endpoint) const;
    void addEndpointsObject(const QBLMIDIEndpointRef& endpoint);
    void addEndpoints(const QList<QBLMIDIEndpointRef>& endpoints);
    void removeEndpointsObject(const QBLMIDIEndpointRef& endpoint);
    void removeAllEndpoints() { m_endpoints.clear(); }

    // Each on every endpoint; the first failure stops the walk.
    bool refresh(QBLErrorRef* error = nullptr);
    bool addReceiver(QBLMIDIReceiver* receiver, QBLErrorRef* error = nullptr);
    bool removeReceiver(QBLMIDIReceiver* receiver, QBLErrorRef* error = nullptr);
    bool addSender(const void* sender, QBLErrorRef* error = nullptr);
    bool removeSender(const void* sender, QBLErrorRef* error = nullptr);
    bool sendMessage(const QBLMIDIMessageRef& message, QBLErrorRef* error = nullptr);
    bool sendMessages(const QList<QBLMIDIMessageRef>& messages, QBLErrorRef* error = nullptr);

    QBLMIDIEndpointRef endpointWithID(MIDIEndpointRef endpoint) const;
    QBLMIDIEndpointRef endpointWithUniqueID(MIDIUniqueID uniqueID) const;
    QBLMIDIEndpointRef endpointWithName(const QString& name) const;
    // By unique ID, else by name, each endpoint tested for both in turn.
    QBLMIDIEndpointRef endpointWithDescription(const QBLMIDIEndpointDescriptor& descriptor) const;
    QVariantList uniqueIDs() const;
    QString description() const;

private:
    template <class F>
    bool forEach(QBLErrorRef* error, F&& f);
    QList<QBLMIDIEndpointRef> m_endpoints;
};

#pragma once
// The process's MIDI client and the registry of its endpoints, while MIDI is
// on: one physical input per source and one physical output per destination
// of the setup (never our own virtual endpoints), and the virtual endpoints
// made here. Follows setup changes and posts "QBLMIDISetupChanged" (object:
// the controller) on the main thread. Main thread only.

#include "project/core/QBLMIDIEndpoint.h"
#include "project/core/QBLMIDIPhysicalEndpoint.h"
#include "project/core/QBLMIDIVirtualEndpoint.h"

#include <memory>

class QBLMIDIController {
public:
    // Starts the shared controller (true when it runs afterwards). Without
    // a sequencer it fails at once with the errno as the error's code.
    static bool startup(QBLErrorRef* error = nullptr);
    static bool isRunning() { return s_shared != nullptr; }
    static std::shared_ptr<QBLMIDIController> sharedController() { return s_shared; }
    static void shutdown();

    // Note 69 is 440 Hz; 0 for a frequency that is not positive or not a number.
    static uint8_t MIDINoteForFrequency(float frequency);
    static float frequencyForMIDINote(uint8_t note);

    QBLMIDIController() = default;
    ~QBLMIDIController();
    QBLMIDIController(const QBLMIDIController&) = delete;
    QBLMIDIController& operator=(const QBLMIDIController&) = delete;

    // The client is named after the application.
    bool init(QBLErrorRef* error = nullptr);
    // Disposes of the client (the instance side of shutting down).
    void shutdownClient();
    MIDIClientRef clientID() const { return m_clientID; }

    bool update(QBLErrorRef* error = nullptr);
    bool updatePhysicalInputs(QBLErrorRef* error = nullptr);
    bool updatePhysicalOutputs(QBLErrorRef* error = nullptr);
    // A flag, not a count.
    void suspendUpdates() { m_updatesSuspended = true; }
    void resumeUpdates() { m_updatesSuspended = false; }
    bool updatesSuspended() const { return m_updatesSuspended; }
    bool restart(QBLErrorRef* error = nullptr);

    bool addVirtualInputWithName(const QString& name, MIDIUniqueID uniqueID, QBLErrorRef* error = nullptr);
    bool addVirtualOutputWithName(const QString& name, MIDIUniqueID uniqueID, QBLErrorRef* error = nullptr);
    bool networkEnabled() const { return false; }
    void setNetworkEnabled(bool) {}

    const std::shared_ptr<QBLMIDIEndpointList>& physicalInputs() const { return m_physicalInputs; }
    const std::shared_ptr<QBLMIDIEndpointList>& physicalOutputs() const { return m_physicalOutputs; }
    const std::shared_ptr<QBLMIDIEndpointList>& virtualInputs() const { return m_virtualInputs; }
    const std::shared_ptr<QBLMIDIEndpointList>& virtualOutputs() const { return m_virtualOutputs; }

    bool hasInputs() const;
    bool hasOutputs() const;
    std::shared_ptr<QBLMIDIEndpointList> inputs() const;
    std::shared_ptr<QBLMIDIEndpointList> outputs() const;
    // Physical first, then virtual.
    QBLMIDIEndpointRef inputWithUniqueID(MIDIUniqueID uniqueID) const;
    QBLMIDIEndpointRef outputWithUniqueID(MIDIUniqueID uniqueID) const;
    std::shared_ptr<QBLMIDIEndpointList> inputsWithUniqueIDs(const QVariantList& uniqueIDs) const;
    std::shared_ptr<QBLMIDIEndpointList> outputsWithUniqueIDs(const QVariantList& uniqueIDs) const;
    std::shared_ptr<QBLMIDIEndpointList> defaultInputs() const;
    std::shared_ptr<QBLMIDIEndpointList> defaultOutputs() const;
    // Write the list back and post "QBLMIDIDefaultEndpointsChanged" every time.
    void addEndpointToDefaults(const QBLMIDIEndpoint& endpoint);
    void removeEndpointFromDefaults(const QBLMIDIEndpoint& endpoint);
    // Removes the object as receiver and as sender from every endpoint.
    void removeObserver(QBLMIDIReceiver* observer);

private:
    template <class T>
    bool updatePhysical(const std::shared_ptr<QBLMIDIEndpointList>& list, bool sources, QBLErrorRef* error);
    void changeDefaults(const QBLMIDIEndpoint& endpoint, bool add);

    static inline std::shared_ptr<QBLMIDIController> s_shared;
    MIDIClientRef m_clientID = 0;
    bool m_updatesSuspended = false;
    std::shared_ptr<QBLMIDIEndpointList> m_physicalInputs = QBLMIDIEndpointList::endpointList();
    std::shared_ptr<QBLMIDIEndpointList> m_physicalOutputs = QBLMIDIEndpointList::endpointList();
    std::shared_ptr<QBLMIDIEndpointList> m_virtualInputs = QBLMIDIEndpointList::endpointList();
    std::shared_ptr<QBLMIDIEndpointList> m_virtualOutputs = QBLMIDIEndpointList::endpointList();
};

#pragma once
// An immutable copy of a processor's automation list, as the render thread
// reads it. The editing thread builds a new one for every change and
// publishes it whole; the snapshot keeps its automations alive, so whatever
// the render thread walks stays valid until the walk ends.

#include <QString>

#include <memory>
#include <vector>

class QBLAudioAutomation;

class QBLAudioAutomationSnapshot {
public:
    struct Entry {
        QBLAudioAutomation* automation;  // held by the snapshot
        QString parameterKey;            // as it was when the snapshot was made
    };

    QBLAudioAutomationSnapshot() = default;
    explicit QBLAudioAutomationSnapshot(std::vector<std::shared_ptr<QBLAudioAutomation>> automations);
    QBLAudioAutomationSnapshot(const QBLAudioAutomationSnapshot&) = delete;
    QBLAudioAutomationSnapshot& operator=(const QBLAudioAutomationSnapshot&) = delete;

    bool isEmpty() const { return m_inOrder.empty(); }
    // The processor's list order.
    const std::vector<Entry>& inOrder() const { return m_inOrder; }
    // Sorted by parameter key (string comparison), then by location, earlier
    // first; entries equal in both keep list order. Keys and locations are
    // those at publication: an automation whose key or location changes
    // asks its processor to publish again (automationsDidChange).
    const std::vector<Entry>& byParameterKey() const { return m_byParameterKey; }

private:
    std::vector<std::shared_ptr<QBLAudioAutomation>> m_automations;
    std::vector<Entry> m_inOrder;
    std::vector<Entry> m_byParameterKey;
};

#pragma once
// The known channel layouts, from the "QBLAudioChannelSets.plist" resource,
// plus generic layouts made on demand. One shared instance; safe to use from
// several threads. The sets it hands out never change.

#include "project/core/QBLAudioChannelSet.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>

class QBLAudioChannelManager {
public:
    using SetRef = std::shared_ptr<const QBLAudioChannelSet>;

    static QBLAudioChannelManager& manager();

    QBLAudioChannelManager(const QBLAudioChannelManager&) = delete;
    QBLAudioChannelManager& operator=(const QBLAudioChannelManager&) = delete;

    // The resource's sets in file order, then the generic ones in the order
    // they were made.
    QList<SetRef> sets() const;
    // The first set with that many channels; else a generic set, kept so that
    // the next call returns the same set.
    SetRef setForNumberOfChannels(uint64_t count);
    // The first set whose abbreviations equal the given ones, ignoring order,
    // repetition and letter case; null when none does.
    SetRef setForChannelAbbreviations(const QStringList& abbreviations) const;

private:
    QBLAudioChannelManager();

    mutable std::mutex m_lock;
    QList<SetRef> m_sets;
};

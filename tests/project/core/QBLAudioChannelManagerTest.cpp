/*
 * Checks that one shared manager hands out channel layouts, either by channel count or by channel
 * abbreviations. A count without a known layout gets a generic set, built on demand and kept.
 * Because sets made in one test stay in the manager for the following ones, the tests compare with
 * a list taken beforehand and do not expect a fixed total. The threaded test collects each
 * worker's results apart and compares them after the join. The last test covers value equality and
 * hashing without the manager.
 */
#include "project/core/QBLAudioChannelManager.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// Flattens a set to its abbreviations in stored order, so one comparison checks content and order
// together.
QStringList abbreviations(const QBLAudioChannelManager::SetRef& set)
{
    QStringList list;
    for (const QBLAudioChannelDescription& d : set->descriptions())
        list.append(d.abbreviation());
    return list;
}

}  // namespace

TEST(QBLAudioChannelManager, LayoutsComeFromTheResource)
{
    QBLAudioChannelManager& manager = QBLAudioChannelManager::manager();
    EXPECT_EQ(&manager, &QBLAudioChannelManager::manager());
    ASSERT_GE(manager.sets().size(), 8);
    EXPECT_EQ(manager.sets().first()->identifier(), "mono");

    auto stereo = manager.setForNumberOfChannels(2);
    EXPECT_EQ(stereo->identifier(), "stereo");
    EXPECT_EQ(abbreviations(stereo), (QStringList{"L", "R"}));
    EXPECT_EQ(stereo->name(), QBLLocalizedString("QBLAudioChannelSet_name_stereo"));
    EXPECT_EQ(stereo->objectInDescriptionsAtIndex(0).name(), QBLLocalizedString("QBLAudioChannelDescription_name_left"));
    EXPECT_EQ(abbreviations(manager.setForNumberOfChannels(6)), (QStringList{"L", "R", "C", "LFE", "LS", "RS"}));

    // Order, repetition and letter case do not matter; extra channels do.
    EXPECT_EQ(manager.setForChannelAbbreviations({"R", "l"}), stereo);
    EXPECT_EQ(manager.setForChannelAbbreviations({"L", "R", "r"}), stereo);
    EXPECT_EQ(manager.setForChannelAbbreviations({"L", "R", "C"})->identifier(), "3.0");
    EXPECT_EQ(manager.setForChannelAbbreviations({"ls", "LFE", "c", "rs", "r", "l"})->identifier(), "5.1");
    // An unknown abbreviation gives null, while an unknown channel count gives a newly made set,
    // so callers of this lookup have to test for null.
    EXPECT_EQ(manager.setForChannelAbbreviations({"L", "X"}), nullptr);
}

TEST(QBLAudioChannelManager, GenericSetsAreMadeOnceAndKept)
{
    QBLAudioChannelManager& manager = QBLAudioChannelManager::manager();
    auto five = manager.setForNumberOfChannels(5);
    EXPECT_EQ(five->identifier(), "5.0");  // a known layout wins

    auto eleven = manager.setForNumberOfChannels(11);
    EXPECT_EQ(eleven->identifier(), "11_channel");
    EXPECT_EQ(eleven->name(), cocoaFormat(QBLLocalizedString("QBLAudioChannelSet_undefined"), 11));
    ASSERT_EQ(eleven->countOfDescriptions(), 11);
    // Generic channels are numbered from 1, so index 0 is "1", index 10 is "11" and the name at
    // index 2 is formatted with 3.
    EXPECT_EQ(eleven->objectInDescriptionsAtIndex(0).abbreviation(), "1");
    EXPECT_EQ(eleven->objectInDescriptionsAtIndex(10).abbreviation(), "11");
    EXPECT_EQ(eleven->objectInDescriptionsAtIndex(2).name(),
              cocoaFormat(QBLLocalizedString("QBLAudioChannelDescription_name_undefined"), 3));
    EXPECT_EQ(manager.setForNumberOfChannels(11), eleven);
    // The manager outlives the test: an earlier run may have made the set.
    EXPECT_EQ(manager.sets().count(eleven), 1);
    EXPECT_EQ(manager.setForChannelAbbreviations({"11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}), eleven);

    // Zero channels still yields a set, an empty one, rather than null.
    auto none = manager.setForNumberOfChannels(0);
    EXPECT_EQ(none->identifier(), "0_channel");
    EXPECT_EQ(none->countOfDescriptions(), 0);
}

// Job threads and the main thread ask at once: each count gets exactly one
// generic set, and the list stays whole.
TEST(QBLAudioChannelManager, ConcurrentLookupsShareOneSetPerCount)
{
    QBLAudioChannelManager& manager = QBLAudioChannelManager::manager();
    // Counts an earlier test or run already asked for have their sets.
    const QList<QBLAudioChannelManager::SetRef> before = manager.sets();
    // The range 20 to 59 holds 40 counts; made is 40 when none has a set yet and 0 when the test
    // is repeated in one process.
    qsizetype made = 0;
    for (uint64_t count = 20; count < 60; ++count) {
        const QString id = QStringLiteral("%1_channel").arg(count);
        made += std::none_of(before.begin(), before.end(), [&](const auto& set) { return set->identifier() == id; });
    }
    constexpr int threads = 8;
    std::vector<std::vector<QBLAudioChannelManager::SetRef>> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while workers run; each worker
        // appends to its own inner vector, so seen needs no lock.
        workers.emplace_back([&, t] {
            for (uint64_t count = 20; count < 60; ++count) {
                seen[size_t(t)].push_back(manager.setForNumberOfChannels(count));
                manager.setForChannelAbbreviations({"L", "R"});
            }
        });
    }
    for (auto& w : workers)
        w.join();
    for (int t = 1; t < threads; ++t)
        EXPECT_EQ(seen[size_t(t)], seen[0]);
    // Catches a duplicate set that was added to the list but never returned to a thread.
    EXPECT_EQ(manager.sets().size(), before.size() + made);
}

TEST(QBLAudioChannelSet, EqualityAndHash)
{
    auto a = QBLAudioChannelSet::setWithName("Stereo", "stereo");
    auto b = QBLAudioChannelSet::setWithName("Stereo", "stereo");
    a->insertObject(QBLAudioChannelDescription::descriptionWithName("Left", "L"), 0);
    EXPECT_EQ(*a, *b);  // channels are not compared
    EXPECT_EQ(qHash(*a), qHash(*b));
    b->setIdentifier("other");
    EXPECT_FALSE(*a == *b);

    const QBLAudioChannelDescription left("Left", "L");
    EXPECT_EQ(left, QBLAudioChannelDescription("Left", "L"));
    EXPECT_FALSE(left == QBLAudioChannelDescription("Left", "Lt"));
    // Unequal descriptions may share a hash; the abbreviation does not enter it. Equal ones with
    // different hashes would break QHash lookups.
    EXPECT_EQ(qHash(left), qHash(QBLAudioChannelDescription("Left", "Lt")));
}

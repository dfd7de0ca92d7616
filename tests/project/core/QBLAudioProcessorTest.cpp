/*
 * Exercises audio processors outside a running graph: bus counts, settings, automations, copies,
 * error reporting, head roles and the render info's sample time stack. Processors come from create
 * or, by class name, from processorWithSettings, and settings name the automation classes to
 * instantiate. Automations are published as snapshots: a reader pins one, while an edit publishes
 * the next and waits for the old one to be released, which is why readers here live in short
 * scopes. Calls that must leave an error alone are checked against a sentinel put in beforehand.
 */
#include "platform/foundation/IndexSet.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLMixerAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The limits have opposite signs, so a swap would show after loading; className decides which
// registered class is created.
QVariantMap automationEntry(const QString& className, const QString& key, double location)
{
    return {{"class", className}, {"parameterKey", key}, {"location", location}, {"length", 2.0},
            {"minimum", -6.0}, {"maximum", 6.0}, {"enabled", false}};
}

// Makes "QBLAudioAutomation" creatable for a test, as the arrangement model's
// class will, and restores the interface afterwards.
struct FallbackAutomationClass {
    FallbackAutomationClass()
    {
        ClassDescriptor d;
        // Registers under the name of the base class, so creation by that name yields a
        // GraphTestAutomation until the destructor puts the old descriptor back.
        d.name = QBLAudioAutomation::staticClassName();
        d.factory = [] { return std::static_pointer_cast<RegisteredObject>(std::make_shared<GraphTestAutomation>()); };
        ClassRegistry::shared().registerClass(d);
    }
    ~FallbackAutomationClass() { ClassRegistry::shared().registerClass(saved); }
    // Member initializers run before the constructor body, so this copies the descriptor before it
    // is replaced. The name has to be registered already, since the result is dereferenced.
    ClassDescriptor saved = *ClassRegistry::shared().descriptor(QBLAudioAutomation::staticClassName());
};

}  // namespace

TEST(QBLAudioProcessor, NewProcessorDefaults)
{
    auto p = QBLAudioProcessor::create<QBLAudioProcessor>();
    EXPECT_EQ(p->numberOfInputBuses(), 1u);
    EXPECT_EQ(p->numberOfOutputBuses(), 1u);
    EXPECT_EQ(p->inputBus()->destination(), p.get());
    EXPECT_EQ(p->outputBus()->source(), p.get());
    EXPECT_EQ(p->countOfAutomations(), 0u);
    EXPECT_TRUE(p->parameters().isEmpty());
    // The explicit QVariant keeps the pair as one element; plain nested braces could copy the
    // inner list and lose a level.
    EXPECT_EQ(p->channelConfigurations(), (QVariantList{QVariant(QVariantList{-1, -1})}));
    EXPECT_FALSE(p->isInitialized());
    EXPECT_EQ(p->latency(), 0u);
    EXPECT_EQ(p->objectInAutomationsAtIndex(0), nullptr);
}

TEST(QBLAudioProcessor, BusCountsFailWhileInitializedAndAboveTheMaximum)
{
    auto p = QBLAudioProcessor::create<QBLAudioProcessor>();
    const auto first = p->inputBuses().front();
    QBLErrorRef error;
    p->setInitialized(true);
    // Refused even though the count would stay at 1: being initialized is tested apart from any
    // change.
    EXPECT_FALSE(p->setNumberOfInputBuses(1, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->domain(), "QBLAudioProcessorErrorDomain");
    EXPECT_FALSE(p->setNumberOfOutputBuses(1));
    p->setInitialized(false);
    EXPECT_TRUE(p->setNumberOfInputBuses(1));
    EXPECT_EQ(p->inputBuses().front(), first);

    error.reset();
    // The base class allows one input bus; a refused call leaves the count as it was.
    EXPECT_FALSE(p->setNumberOfInputBuses(2, &error));
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(p->numberOfInputBuses(), 1u);
    EXPECT_TRUE(p->setNumberOfInputBuses(0));
    EXPECT_EQ(p->numberOfInputBuses(), 0u);
    // With no buses, both shortcuts to the first bus return null, so callers must check.
    EXPECT_EQ(p->inputBus(), nullptr);
    EXPECT_EQ(p->inputConnection(), nullptr);
}

TEST(QBLAudioProcessor, GrowingKeepsTheFirstBusAndShrinkingRemovesTheLast)
{
    auto mixer = QBLAudioProcessor::create<QBLMixerAudioProcessor>();
    const auto first = mixer->inputBuses().front();
    first->setIdentifier("a");
    auto connection = std::make_shared<QBLAudioConnection>();
    first->setConnection(connection);
    ASSERT_TRUE(mixer->setNumberOfInputBuses(3));
    ASSERT_EQ(mixer->numberOfInputBuses(), 3u);
    EXPECT_EQ(mixer->inputBuses()[0], first);
    EXPECT_EQ(mixer->inputConnection(), connection);
    EXPECT_TRUE(mixer->inputBuses()[2]->identifier().isNull());
    EXPECT_EQ(mixer->inputBuses()[2]->destination(), mixer.get());
    EXPECT_EQ(mixer->inputBuses()[2]->connection(), nullptr);
    // A weak pointer, so the test does not keep the bus alive; expiry shows that shrinking dropped
    // the last owner.
    const std::weak_ptr<QBLAudioInputBus> last = mixer->inputBuses()[2];
    ASSERT_TRUE(mixer->setNumberOfInputBuses(1));
    EXPECT_EQ(mixer->inputBuses()[0], first);
    EXPECT_TRUE(last.expired());
}

TEST(QBLAudioProcessor, SettingsKeys)
{
    auto a = QBLAudioProcessor::create<QBLAudioProcessor>();
    QVariantMap s = a->settings();
    EXPECT_EQ(s.value("class"), "QBLAudioProcessor");
    EXPECT_EQ(s.value("automations"), QVariantList());
    // An unset identifier is left out of the settings, which is why applying s to b below keeps
    // "kept".
    EXPECT_FALSE(s.contains("identifier"));

    auto b = QBLAudioProcessor::create<QBLAudioProcessor>();
    b->setIdentifier("kept");
    b->setSettings({{"automations", QVariantList{automationEntry("GraphTestAutomation", "gain", 1)}}});
    ASSERT_TRUE(b->setSettings(s));
    EXPECT_EQ(b->identifier(), "kept");
    EXPECT_EQ(b->countOfAutomations(), 0u);  // an empty array removes every automation

    b->setSettings({{"automations", QVariantList{automationEntry("GraphTestAutomation", "gain", 1)}},
                    {"channelConfigurations", QVariantList{QVariant(QVariantList{2, 2})}}});
    b->setSettings({{"identifier", "renamed"}});
    EXPECT_EQ(b->identifier(), "renamed");
    EXPECT_EQ(b->countOfAutomations(), 1u);  // absent key: untouched
    EXPECT_EQ(b->channelConfigurations(), (QVariantList{QVariant(QVariantList{2, 2})}));
    auto automation = std::dynamic_pointer_cast<GraphTestAutomation>(b->objectInAutomationsAtIndex(0));
    ASSERT_TRUE(automation);
    EXPECT_EQ(automation->processor(), b);
    EXPECT_EQ(automation->key, "gain");
    EXPECT_FALSE(automation->enabled);
    EXPECT_EQ(automation->minimum, -6.0f);
}

TEST(QBLAudioProcessor, UnknownAutomationClassFallsBackToTheBaseClass)
{
    // Must stay in scope while settings are applied, as the unknown class is replaced by creating
    // the base class by name.
    FallbackAutomationClass fallback;
    auto p = QBLAudioProcessor::create<QBLAudioProcessor>();
    p->setSettings({{"automations", QVariantList{automationEntry("NoSuchAutomation", "pan", 0)}}});
    ASSERT_EQ(p->countOfAutomations(), 1u);
    EXPECT_EQ(p->objectInAutomationsAtIndex(0)->parameterKey(), "pan");
    EXPECT_EQ(p->objectInAutomationsAtIndex(0)->processor(), p);
}

TEST(QBLAudioProcessor, AutomationListKeepsBackReferences)
{
    auto p = QBLAudioProcessor::create<QBLAudioProcessor>();
    std::vector<std::shared_ptr<QBLAudioAutomation>> three;
    for (int i = 0; i < 3; ++i)
        three.push_back(std::make_shared<GraphTestAutomation>());
    // Objects pair with indexes in order, so three[i] lands at index i.
    p->insertAutomations(three, IndexSet{0, 1, 2});
    ASSERT_EQ(p->countOfAutomations(), 3u);
    EXPECT_EQ(p->indexOfObjectInAutomations(three[2].get()), 2);
    p->removeAutomationsAtIndexes(IndexSet{1});
    ASSERT_EQ(p->countOfAutomations(), 2u);
    // Removal clears the back reference, and three[2] moves from index 2 to 1.
    EXPECT_EQ(three[1]->processor(), nullptr);
    EXPECT_EQ(p->objectInAutomationsAtIndex(0)->processor(), p);
    EXPECT_EQ(p->objectInAutomationsAtIndex(1), three[2]);
    EXPECT_EQ(three[2]->processor(), p);
    EXPECT_EQ(p->automationsAtIndexes(IndexSet{1, 5}).size(), 1u);
    EXPECT_EQ(p->objectInAutomationsAtIndex(2), nullptr);
}

TEST(QBLAudioProcessor, AutomationsChangeWhileTheRenderThreadReadsThem)
{
    auto p = QBLAudioProcessor::create<QBLAudioProcessor>();
    std::vector<std::shared_ptr<QBLAudioAutomation>> pool;
    for (int i = 0; i < 8; ++i) {
        auto automation = std::make_shared<GraphTestAutomation>();
        automation->duration = 1;
        // Equal limits pin each automation's value to 1, so the sum over a complete list equals
        // the number of entries.
        automation->minimum = automation->maximum = 1;
        pool.push_back(automation);
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread renderer([&] {
        while (!done) {
            int count = 0;
            float sum = 0;
            p->forEachAutomation([&](const QBLAudioAutomation& a) {
                ++count;
                sum += a.valueForLocation(0.5);
            });
            // A mismatch means an entry was read in a broken state; it is counted here and
            // asserted on the main thread after the join.
            if (sum != float(count))
                ++bad;
        }
    });
    for (int i = 0; i < 3000; ++i) {
        // The index may lie past the end: the clear at i = 0 empties the list, and i = 1 then
        // inserts at index 1.
        p->insertAutomations({pool[size_t(i) % pool.size()]}, IndexSet(IndexSet::Index(i % 3)));
        if (p->countOfAutomations() > 6)
            p->removeAutomationsAtIndexes(IndexSet(IndexSet::Range{1, 4}));
        if (i % 97 == 0)
            p->setSettings({{"automations", QVariantList()}});
    }
    done = true;
    renderer.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(QBLAudioProcessor, ProcessorWithSettingsLeavesTheErrorUntouchedForMissingClasses)
{
    const QBLErrorRef sentinel = QBLAudioProcessorError::errorWithCode(99);
    // Null name, empty name, unknown class, and a registered class that is not a processor all
    // have the same outcome: a null result, with the error neither set nor cleared.
    for (const QString& name : {QString(), QString(""), QString("NoSuchProcessor"), QString("GraphTestAutomation")}) {
        QBLErrorRef error = sentinel;
        EXPECT_EQ(QBLAudioProcessor::processorWithSettings({{"class", name}}, &error), nullptr) << name.toStdString();
        EXPECT_EQ(error, sentinel) << name.toStdString();
    }
    auto p = QBLAudioProcessor::processorWithSettings({{"class", "QBLMixerAudioProcessor"}, {"identifier", "m"}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->className(), "QBLMixerAudioProcessor");
    EXPECT_EQ(p->identifier(), "m");
}

TEST(QBLAudioProcessor, CopyHasEqualButDistinctAutomationsAndNewBuses)
{
    auto router = QBLAudioProcessor::create<QBLRouterAudioProcessor>();
    router->setIdentifier("r");
    router->setSettings({{"automations", QVariantList{automationEntry("GraphTestAutomation", "gain", 1),
                                                       automationEntry("GraphTestAutomation", "pan", 3)}},
                         {"numberOfInputChannels", 2},
                         {"ties", QVariantList{QVariantMap{{"inputChannel", 1}, {"outputChannel", 0}}}}});
    // A connection and the initialized state belong to the running instance; the checks below
    // require that a copy has neither.
    router->inputBus()->setConnection(std::make_shared<QBLAudioConnection>());
    router->setInitialized(true);

    auto copy = std::dynamic_pointer_cast<QBLRouterAudioProcessor>(router->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, router);
    EXPECT_EQ(copy->identifier(), "r");
    EXPECT_EQ(copy->numberOfInputChannels(), 2u);
    EXPECT_TRUE(copy->router()->isInputChannel(1, 0));
    // The copy has a router of its own, with the tie from input 1 to output 0 carried over.
    EXPECT_NE(copy->router(), router->router());
    EXPECT_FALSE(copy->isInitialized());
    EXPECT_EQ(copy->inputConnection(), nullptr);
    EXPECT_NE(copy->inputBus(), router->inputBus());
    EXPECT_EQ(copy->stream(), nullptr);
    ASSERT_EQ(copy->countOfAutomations(), 2u);
    for (uint64_t i = 0; i < 2; ++i) {
        EXPECT_NE(copy->objectInAutomationsAtIndex(i), router->objectInAutomationsAtIndex(i));
        EXPECT_EQ(copy->objectInAutomationsAtIndex(i)->properties(), router->objectInAutomationsAtIndex(i)->properties());
        EXPECT_EQ(copy->objectInAutomationsAtIndex(i)->processor(), copy);
    }
    EXPECT_EQ(copy->settings(), router->settings());
}

TEST(QBLAudioProcessor, BaseInitializationFailsWithTheClassName)
{
    auto p = QBLAudioProcessor::create<GraphTestCounter>();
    p->fail = true;
    QBLErrorRef error;
    EXPECT_FALSE(p->initializeForRender(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 5);
    EXPECT_TRUE(error->localizedDescription().contains("GraphTestCounter")) << error->localizedDescription().toStdString();
    error.reset();
    EXPECT_FALSE(p->initializeForInput(&error));
    EXPECT_EQ(error->code(), 6);
    EXPECT_TRUE(p->uninitialize());
    EXPECT_TRUE(p->reset());
}

TEST(QBLAudioStreamRenderInfo, SampleTimeStack)
{
    QBLAudioStreamRenderInfo info;
    EXPECT_EQ(info.sampleTime(), 0);
    EXPECT_EQ(info.hostTime(), 0u);
    EXPECT_FALSE(info.isRunning());
    EXPECT_TRUE(info.isRealtime());
    EXPECT_FALSE(info.isReverse());
    EXPECT_EQ(info.conductor(), nullptr);

    // Writes the bottom entry, level 0, which remains when every push has been undone.
    info.setSampleTime(-5);
    for (int i = 1; i <= 20; ++i)
        info.pushSampleTime(i * 100);
    // The stack stops at level 15: pushes 16 to 20 are dropped, so the top stays 1500 and not
    // 2000. Later the 20 pops stop at level 0 in the same way.
    EXPECT_EQ(info.sampleTimeCursor(), 15u);
    EXPECT_EQ(info.sampleTime(), 1500);
    EXPECT_EQ(info.description(), "sampleTime: 1500");
    for (int i = 0; i < 20; ++i)
        info.popSampleTime();
    EXPECT_EQ(info.sampleTimeCursor(), 0u);
    EXPECT_EQ(info.sampleTime(), -5);

    info.pushSampleTime(10);
    // Replaces only the top entry: 10 becomes 11, while -5 beneath is kept.
    info.setSampleTime(11);
    info.pushSampleTime(20);
    info.popSampleTime();
    EXPECT_EQ(info.sampleTime(), 11);
    info.popSampleTime();
    EXPECT_EQ(info.sampleTime(), -5);
}

TEST(QBLHeadAudioProcessor, RolesComeFromSettingsAndTheBaseCannotStart)
{
    auto head = QBLAudioProcessor::create<QBLHeadAudioProcessor>();
    head->setSettings({{"isRenderHead", true}});
    EXPECT_TRUE(head->isRenderHead());
    EXPECT_FALSE(head->isInputHead());
    // Settings without isRenderHead leave the role as it is, and the role is not written out, so
    // saved settings do not carry it.
    head->setSettings({{"identifier", "h"}});
    EXPECT_TRUE(head->isRenderHead());
    EXPECT_FALSE(head->settings().contains("isRenderHead"));

    const QBLErrorRef sentinel = QBLAudioProcessorError::errorWithCode(99);
    QBLErrorRef error = sentinel;
    // The base head returns false from both calls and leaves error alone, so a caller cannot count
    // on an error being set.
    EXPECT_FALSE(head->start(&error));
    EXPECT_FALSE(head->stop(&error));
    EXPECT_EQ(error, sentinel);
    EXPECT_FALSE(head->isRunning());
}

TEST(QBLAudioProcessor, PublishedAutomationsSortByKeyThenLocation)
{
    auto p = QBLAudioProcessor::create<QBLAudioProcessor>();
    const struct {
        const char* key;
        double start;
    } entries[] = {{"b", 2}, {"a", 5}, {"b", 1}, {"a", 5}, {"a", 0}};
    std::vector<std::shared_ptr<QBLAudioAutomation>> list;
    for (const auto& e : entries) {
        auto a = std::make_shared<GraphTestAutomation>();
        a->key = e.key;
        a->start = e.start;
        list.push_back(a);
    }
    p->insertAutomations(list, IndexSet(IndexSet::Range{0, 5}));
    {
        // The block ends the reader before the changes below; an edit made on this thread while
        // its own reader is alive would wait for itself.
        const QBLAudioProcessor::AutomationsReader reader(*p);
        ASSERT_EQ(reader->byParameterKey().size(), 5u);
        // The keys put 4 (a, 0), then 1 and 3 (both a, 5), before 2 (b, 1) and 0 (b, 2); 1 stays
        // ahead of 3 because it comes first in the list.
        const size_t expected[] = {4, 1, 3, 2, 0};  // equal key and location keep list order
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(reader->byParameterKey()[i].automation, list[expected[i]].get()) << i;
            EXPECT_EQ(reader->inOrder()[i].automation, list[i].get()) << i;
        }
    }

    // A changed location reaches the order only when published again.
    static_cast<GraphTestAutomation&>(*list[4]).start = 9;
    EXPECT_EQ(QBLAudioProcessor::AutomationsReader(*p)->byParameterKey()[0].automation, list[4].get());
    p->automationsDidChange();
    // With start 9, entry 4 now sorts behind 1 and 3.
    EXPECT_EQ(QBLAudioProcessor::AutomationsReader(*p)->byParameterKey()[0].automation, list[1].get());
}

TEST(QBLAudioProcessor, AnEditWaitsForTheReaderAndFreesTheOldSnapshotItself)
{
    auto p = QBLAudioProcessor::create<QBLAudioProcessor>();
    auto automation = std::make_shared<GraphTestAutomation>();
    p->insertAutomations({automation}, IndexSet{0});
    std::weak_ptr<QBLAudioAutomation> watched = automation;
    // Leaves the processor's list and snapshots as the only owners, so watched expires as soon as
    // they let go.
    automation.reset();

    std::atomic<bool> edited{false};
    // Declared outside the block because the join must come after the reader is gone; joining
    // inside would block for good.
    std::thread editor;
    {
        const QBLAudioProcessor::AutomationsReader reader(*p);
        editor = std::thread([&] {
            p->removeAutomationsAtIndexes(IndexSet{0});
            edited = true;
        });
        // Gives the editor time to publish the new list and start waiting; the check for an empty
        // list below depends on that.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(edited.load());  // the reader's snapshot is still alive
        ASSERT_EQ(reader->inOrder().size(), 1u);
        EXPECT_FALSE(watched.expired());
        EXPECT_EQ(QBLAudioProcessor::AutomationsReader(*p)->inOrder().size(), 0u);  // new readers see the edit
    }
    editor.join();
    EXPECT_TRUE(edited.load());
    EXPECT_TRUE(watched.expired());  // freed by the editing thread
}

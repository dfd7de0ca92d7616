/*
 * Exercises UserDefaults against a real settings file in a temporary directory. The fixture
 * supplies just the path and the raw bytes, so each test builds its own UserDefaults. Persistence
 * is checked by calling synchronize on one instance and opening a second on the same path, which
 * shows what reached the file. Further tests look at typed reads, refusals, observers and threads.
 */
#include "platform/foundation/UserDefaults.h"

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

struct UserDefaultsTest : ::testing::Test {
    QTemporaryDir dir;
    QString path() const { return dir.filePath("defaults.conf"); }
    QByteArray fileText() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerReadsButAreNeverWritten)
{
    {
        // Lives in its own block so that it is destroyed before the second instance opens the
        // file.
        UserDefaults d(path());
        d.registerDefaults({{"levelsOfUndo", "unlimited"}, {"layerArrangeSpacingAfter", 2.0}});
        EXPECT_EQ(d.stringForKey("levelsOfUndo"), "unlimited");
        EXPECT_EQ(d.doubleForKey("layerArrangeSpacingAfter"), 2.0);
        EXPECT_FALSE(d.value("playbackAntiClickOnStart").isValid());
        EXPECT_FALSE(d.boolForKey("playbackAntiClickOnStart"));

        // Setting the registered value still stores it.
        EXPECT_TRUE(d.setValue("layerArrangeSpacingAfter", 2.0));
        EXPECT_TRUE(d.setValue("midiEnabled", true));
        ASSERT_TRUE(d.synchronize());
        const QByteArray text = fileText();
        EXPECT_TRUE(text.contains("midiEnabled"));
        EXPECT_TRUE(text.contains("layerArrangeSpacingAfter"));
        EXPECT_FALSE(text.contains("levelsOfUndo"));
        EXPECT_FALSE(text.contains("unlimited"));
    }
    UserDefaults reloaded(path());
    // Nothing is registered on this instance, so the key that was only registered is gone, while
    // the one set to its registered value is still there.
    EXPECT_FALSE(reloaded.value("levelsOfUndo").isValid());
    EXPECT_EQ(reloaded.value("layerArrangeSpacingAfter"), QVariant(2.0));

    reloaded.removeValue("midiEnabled");
    reloaded.synchronize();
    EXPECT_FALSE(fileText().contains("midiEnabled"));
}

TEST_F(UserDefaultsTest, ValuesKeepTheirTypesAcrossAReload)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QVariantMap nested{{"list", QVariantList{true, qint64(3), "x", QVariantMap{{"d", 1.5}}}},
                             {"empty", QVariantList{}},
                             {"data", QByteArray("\0\1", 2)}};
    // Each case is read back twice, at once and after the reload. An int widens to qint64 and a
    // string list becomes a variant list, while "1" and "true" must stay strings.
    struct Case {
        const char* key;
        QVariant value;
        QVariant expected;  // as read back; invalid = same as value
    };
    const std::vector<Case> cases = {
        {"boolTrue", true, {}},
        {"boolFalse", false, {}},
        {"int", 5, qint64(5)},
        {"big", qint64(1) << 40, {}},
        {"real", 0.1, {}},
        {"realWhole", 3.0, {}},
        {"numericText", "1", {}},
        {"truthText", "true", {}},
        {"commaText", "a, b\nc=d;\"e\"", {}},
        {"emptyText", "", {}},
        {"data", QByteArray("x\0y", 3), {}},
        {"date", date, {}},
        {"stringList", QStringList{"a", "b"}, QVariantList{"a", "b"}},
        {"nested", nested, {}},
        {"emptyMap", QVariantMap{}, {}},
        {"slashed/key with space", 1.25, {}},
    };
    UserDefaults d(path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(d.setValue(c.key, c.value));
        // The types are compared as well, since QVariant equality holds between an int and a
        // qint64 of the same value.
        const QVariant expected = c.expected.isValid() ? c.expected : c.value;
        // Same type before the reload as after it.
        EXPECT_EQ(d.value(c.key).metaType(), expected.metaType());
        EXPECT_EQ(d.value(c.key), expected);
    }
    ASSERT_TRUE(d.synchronize());

    UserDefaults reloaded(path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QVariant expected = c.expected.isValid() ? c.expected : c.value;
        const QVariant got = reloaded.value(c.key);
        EXPECT_EQ(got.metaType(), expected.metaType());
        EXPECT_EQ(got, expected);
    }
    // Element 1 is the qint64(3) of the nested list; comparing the whole map would not notice
    // another integer type.
    EXPECT_EQ(reloaded.dictionaryForKey("nested").value("list").toList().at(1).metaType(),
              QMetaType::fromType<qint64>());
}

TEST_F(UserDefaultsTest, TypedReaders)
{
    UserDefaults d(path());
    d.registerDefaults({{"yes", "YES"},
                        {"zero", "0"},
                        {"real", 3.7},
                        {"count", 12},
                        {"text", "abc"},
                        {"list", QVariantList{1}},
                        {"map", QVariantMap{{"k", 1}}},
                        {"bytes", QByteArray("b")}});
    EXPECT_TRUE(d.boolForKey("yes"));
    EXPECT_FALSE(d.boolForKey("zero"));
    EXPECT_TRUE(d.boolForKey("real"));
    // 3.7 is cut to 3, not rounded to 4; text that holds no number gives 0.
    EXPECT_EQ(d.integerForKey("real"), 3);
    EXPECT_EQ(d.integerForKey("text"), 0);
    EXPECT_EQ(d.doubleForKey("count"), 12.0);
    EXPECT_EQ(d.stringForKey("count"), "12");
    EXPECT_EQ(d.stringForKey("real"), "3.7");
    // A value of the wrong kind gives the reader's empty result: a list is not turned into a
    // string, nor text into an array or bytes.
    EXPECT_TRUE(d.stringForKey("list").isNull());
    EXPECT_TRUE(d.arrayForKey("text").isEmpty());
    EXPECT_EQ(d.arrayForKey("list"), QVariantList{qint64(1)});
    EXPECT_EQ(d.dictionaryForKey("map").value("k"), QVariant(qint64(1)));
    EXPECT_TRUE(d.dictionaryForKey("list").isEmpty());
    EXPECT_EQ(d.dataForKey("bytes"), "b");
    EXPECT_TRUE(d.dataForKey("text").isNull());
}

TEST_F(UserDefaultsTest, RefusesWhatIsNoPropertyListValue)
{
    UserDefaults d(path());
    d.setValue("k", 1);
    // The refused write must leave the stored 1 in place.
    EXPECT_FALSE(d.setValue("k", QPoint(1, 2)));
    EXPECT_EQ(d.integerForKey("k"), 1);
    EXPECT_TRUE(d.setValue("k", QVariant()));  // nil removes
    EXPECT_FALSE(d.value("k").isValid());
}

TEST_F(UserDefaultsTest, ObserversHearEveryChangeOfTheirKey)
{
    UserDefaults d(path());
    QVariantList heard;
    const int id = d.addObserver("levelsOfUndo", [&](const QString& key, const QVariant& v) {
        EXPECT_EQ(key, "levelsOfUndo");
        heard << v;
    });
    d.addObserver("other", [&](const QString&, const QVariant&) { heard << "wrong key"; });

    // Observers hear the value a read would now give, and only when it differs. Of these eight
    // calls the second "50", the "10" equal to the registered one and the shadowed "100" stay
    // silent, which leaves the five expected below.
    d.registerDefaults({{"levelsOfUndo", "unlimited"}});
    d.setValue("levelsOfUndo", "50");
    d.setValue("levelsOfUndo", "50");  // no change
    d.removeValue("levelsOfUndo");     // back to the registered value
    d.registerDefaults({{"levelsOfUndo", "10"}});
    d.setValue("levelsOfUndo", "10");  // stored, but the value read is the same
    d.registerDefaults({{"levelsOfUndo", "100"}});  // shadowed by the stored value
    d.removeValue("levelsOfUndo");
    EXPECT_EQ(heard, (QVariantList{"unlimited", "50", "unlimited", "10", "100"}));

    d.removeObserver(id);
    d.setValue("levelsOfUndo", "500");
    EXPECT_EQ(heard.size(), 5);
}

TEST_F(UserDefaultsTest, ObserversRunOnTheChangingThreadAndMayRemoveThemselves)
{
    UserDefaults d(path());
    std::thread::id heardOn;
    int calls = 0;
    // Declared ahead so that the closure can capture it by reference; the real id is in place by
    // the time the closure runs.
    int id = 0;
    id = d.addObserver("k", [&](const QString&, const QVariant& v) {
        heardOn = std::this_thread::get_id();
        ++calls;
        d.removeObserver(id);
        d.setValue("echo", v);  // no deadlock on the defaults' lock
    });
    std::thread t([&] { d.setValue("k", 1); });
    // Taken before join, since a joined thread no longer has its id.
    const auto changer = t.get_id();
    t.join();
    EXPECT_EQ(heardOn, changer);
    EXPECT_EQ(d.integerForKey("echo"), 1);
    // The observer took itself off during its first call, so this change goes unheard.
    d.setValue("k", 2);
    EXPECT_EQ(calls, 1);
}

TEST_F(UserDefaultsTest, ConcurrentWritersAndReaders)
{
    UserDefaults d(path());
    std::vector<std::thread> threads;
    // Each thread writes a key of its own and reads its neighbour's, so thread 3 reads k0. With
    // one writer to a key, its final value is 99 in whatever order the threads run.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int j = 0; j < 100; ++j) {
                d.setValue(QString("k%1").arg(i), j);
                d.value(QString("k%1").arg((i + 1) % 4));
            }
        });
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(d.synchronize());
    UserDefaults reloaded(path());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reloaded.integerForKey(QString("k%1").arg(i)), 99);
}

TEST_F(UserDefaultsTest, ReadsAHandEditedFile)
{
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Plain text reads as a string even when it looks like a number, and a value in tag form reads
    // as its type. The unclosed dict can't be parsed and comes back as its own text.
    f.write("[General]\nlevelsOfUndo=50\nflag=<true/>\nlist=<array><integer>2</integer></array>\nbroken=<dict>\n");
    f.close();
    UserDefaults d(path());
    EXPECT_EQ(d.value("levelsOfUndo"), QVariant("50"));
    EXPECT_EQ(d.value("flag"), QVariant(true));
    EXPECT_EQ(d.arrayForKey("list"), QVariantList{qint64(2)});
    EXPECT_EQ(d.value("broken"), QVariant("<dict>"));
}

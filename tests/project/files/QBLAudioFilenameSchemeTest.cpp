/*
 * Checks how a naming expression matches the end of a file name and how an ordered list of such
 * schemes is kept in a defaults store. An expression mixes literal characters with the tokens
 * /abbr/ and /ext/, and whatever precedes the match is the base name. The list tests each open a
 * defaults file in a temporary directory of their own, and one reopens it to see what was saved.
 * The shared list uses the standard defaults instead, so the configuration folder is redirected
 * before the tests start.
 */
#include "project/files/QBLAudioFilenameScheme.h"
#include "project/files/QBLAudioFilenameSchemes.h"

#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The standard defaults live in a folder of this run, never the user's.
struct ConfigFolder {
    QTemporaryDir dir;
    // The member dir is constructed before this body runs, so its path exists by now. The variable
    // must be set before the standard defaults are first used, or they could already point
    // elsewhere.
    ConfigFolder() { qputenv("XDG_CONFIG_HOME", dir.path().toUtf8()); }
};
// Being static, it is constructed before main() runs the tests, and its folder is removed at exit.
ConfigFolder s_config;

// Keeps the list order, since that order decides which scheme wins and the tests compare it
// directly.
QStringList expressions(const QBLAudioFilenameSchemes& list)
{
    QStringList out;
    for (const auto& scheme : list.schemes())
        out.append(scheme->expression());
    return out;
}

// GoogleTest builds a new fixture for each test, so each one starts in an empty directory without
// a defaults file.
class FilenameSchemes : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("defaults.conf"); }
};

}  // namespace

TEST(QBLAudioFilenameScheme, ParsesNamesThatEndInTheWholeExpression)
{
    struct Case {
        const char* expression;
        const char* filename;
        const char* name;  // nullptr: no match
        const char* abbreviation;
        const char* extension;
    };
    // In the first case "wav" fits /ext/, "." and "-" fit literally, "L" fits /abbr/, and the
    // remaining "Take" is the name. "Take.L.wav" fails "./abbr/" because its end, ".wav", is no
    // abbreviation.
    const Case cases[] = {
        {"-/abbr/./ext/", "Take-L.wav", "Take", "L", "wav"},
        {"./abbr/./ext/", "Take.LFE.aiff", "Take", "LFE", "aiff"},
        {"./abbr/./ext/", "take.r.WAV", "take", "R", "wav"},  // the lists' letter case
        {"./abbr/./ext/", "Mix.RL.w64", "Mix", "RL", "w64"},  // RL before L
        {"./abbr/./ext/", "Mix.LF.aif", "Mix", "LF", "aif"},
        {"./ext/(/abbr/)", "Take.wav(L)", "Take", "L", "wav"},
        {"./abbr/", "Take.C", "Take", "C", nullptr},
        {"./abbr/", "Take.L.wav", nullptr, nullptr, nullptr},
        {"-/abbr/./ext/", "Take_L.wav", nullptr, nullptr, nullptr},
        {"-/abbr/./ext/", "Take-X.wav", nullptr, nullptr, nullptr},
        {"-/abbr/./ext/", "Take-L.mp3", nullptr, nullptr, nullptr},
        {"-/abbr/./ext/", "-L.wav", "", "L", "wav"},  // the whole expression, nothing before it
        // The file name runs out before the expression does: not a match.
        {"-/abbr/./ext/", "L.wav", nullptr, nullptr, nullptr},
        {"./abbr/./ext/", "L.wav", nullptr, nullptr, nullptr},
        {"./abbr/", "", nullptr, nullptr, nullptr},
        // A slash that ends no token, and a token cut short at the start.
        {"a/b", "xa/b", nullptr, nullptr, nullptr},
        {"ext/", "Take.ext/", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto scheme = QBLAudioFilenameScheme::schemeWithExpression(c.expression);
        const auto parsed = scheme->parseFilename(c.filename);
        // Added to each message, because one failing line in the loop could belong to many cases.
        const std::string what = std::string(c.filename) + " ~ " + c.expression;
        // A null name must not reach the comparisons below, and a refused case has no other fields
        // to check.
        if (!c.name) {
            EXPECT_FALSE(parsed) << what;
            continue;
        }
        // The lines below dereference the result, so a missing one has to end the test here.
        ASSERT_TRUE(parsed) << what;
        EXPECT_EQ(parsed->value("name").toString(), c.name) << what;
        EXPECT_EQ(parsed->value("abbreviation").toString(), c.abbreviation ? c.abbreviation : "") << what;
        // With no /ext/ in the expression the key must be absent altogether, not present with an
        // empty value.
        EXPECT_EQ(parsed->contains("extension"), c.extension != nullptr) << what;
        if (c.extension) {
            EXPECT_EQ(parsed->value("extension").toString(), c.extension) << what;
        }
    }
}

TEST(QBLAudioFilenameScheme, FormsNamesAndProperties)
{
    auto dash = QBLAudioFilenameScheme::schemeWithExpression("-/abbr/./ext/");
    EXPECT_EQ(dash->filenameForName("Take", "L", "wav"), "Take-L.wav");
    auto dots = QBLAudioFilenameScheme::schemeWithExpression("./abbr/./ext/");
    // Only the token is replaced, so the literal dot before a missing extension stays.
    EXPECT_EQ(dots->filenameForName("Take", "L", QString()), "Take.L.");
    // Tokens are replaced in the name as well: "a/ext/b" turns into "awavb" before ".L.wav"
    // follows.
    EXPECT_EQ(dots->filenameForName("a/ext/b", "L", "wav"), "awavb.L.wav");  // the base name too
    // The abbreviation is shown as * because it varies from file to file, while the given
    // extension is filled in.
    EXPECT_EQ(dots->descriptionWithExtension("wav"),
              QBLLocalizedString("QBLAudioFilenameScheme_descriptionFilename") + ".*.wav");
    EXPECT_EQ(dots->description(), "./abbr/./ext/");

    EXPECT_TRUE(dash->enabled());
    EXPECT_FALSE(dash->locked());
    auto restored = QBLAudioFilenameScheme::schemeWithProperties(
        {{"expression", "_/abbr/"}, {"enabled", false}, {"locked", true}});
    // The extra parentheses keep the macro from splitting the braced map at its commas.
    EXPECT_EQ(restored->properties(),
              (QVariantMap{{"expression", "_/abbr/"}, {"enabled", false}, {"locked", true}}));
    // Only enabled is given, so locked and the expression must keep the values restored above.
    restored->setProperties({{"enabled", true}});  // absent keys stay
    EXPECT_TRUE(restored->enabled());
    EXPECT_TRUE(restored->locked());
    EXPECT_EQ(restored->expression(), "_/abbr/");

    EXPECT_TRUE(dash->isEqual(*QBLAudioFilenameScheme::schemeWithExpression("-/abbr/./ext/")));
    // Equal schemes must hash alike, or hashed containers would treat them as different.
    EXPECT_EQ(dash->hash(), QBLAudioFilenameScheme::schemeWithExpression("-/abbr/./ext/")->hash());
    EXPECT_FALSE(dash->isEqual(*dots));

    // A scheme without an expression is saved with an empty one.
    auto empty = QBLAudioFilenameScheme::schemeWithProperties({});
    EXPECT_EQ(empty->properties().value("expression"), QVariant(QString("")));
}

TEST_F(FilenameSchemes, FirstLaunchHasTheBuiltInSchemes)
{
    // No file exists at this path yet, so the list has to supply its own schemes.
    UserDefaults defaults(path());
    QBLAudioFilenameSchemes list(defaults);
    EXPECT_EQ(expressions(list), (QStringList{"./abbr/", "-/abbr/./ext/", "./abbr/./ext/", "./ext/(/abbr/)"}));
    for (const auto& scheme : list.schemes()) {
        EXPECT_TRUE(scheme->enabled());
        EXPECT_TRUE(scheme->locked());
    }
    // The earliest scheme that fits, even when disabled.
    list.objectInSchemesAtIndex(1)->setEnabled(false);
    // Index 0 does not fit, since ".wav" is no abbreviation, so index 1 is the first match
    // although it was just disabled.
    EXPECT_EQ(list.schemeForFilename("Take-L.wav"), list.objectInSchemesAtIndex(1));
    EXPECT_EQ(list.schemeForFilename("Take.L.wav"), list.objectInSchemesAtIndex(2));
    EXPECT_EQ(list.schemeForFilename("Take.L"), list.objectInSchemesAtIndex(0));
    // Every built-in expression needs a separator before the abbreviation, and this name starts
    // with it.
    EXPECT_EQ(list.schemeForFilename("L.wav"), nullptr);
    EXPECT_EQ(list.schemeForFilename("Take_L.wav"), nullptr);
}

TEST_F(FilenameSchemes, EveryChangeIsStoredAndReloaded)
{
    {
        // The inner scope destroys this list and its defaults before the file is reopened, so the
        // second half sees only what reached the disk.
        UserDefaults defaults(path());
        QBLAudioFilenameSchemes list(defaults);
        QList<ToManyChange> changes;
        QObject::connect(&list, &QBLAudioFilenameSchemes::schemesChanged,
                         [&](const ToManyChange& change) { changes.append(change); });

        auto underscore = QBLAudioFilenameScheme::schemeWithExpression("_/abbr/./ext/");
        // The list grows from four to five, which makes 4 a valid index for the removal below.
        // That removal takes out "./ext/(/abbr/)".
        EXPECT_TRUE(list.insertObject(underscore, 0));
        EXPECT_FALSE(list.insertObject(underscore, 9));
        EXPECT_FALSE(list.insertObject(nullptr, 0));
        EXPECT_TRUE(list.removeObjectFromSchemesAtIndex(4));
        // Four schemes are left, so index 4 is now one past the end and is refused.
        EXPECT_FALSE(list.removeObjectFromSchemesAtIndex(4));
        // Five calls were made but two succeeded. Refused ones must not emit a change, or
        // observers would update for nothing.
        ASSERT_EQ(changes.size(), 2);
        EXPECT_EQ(changes[0], (ToManyChange{ToManyChange::Kind::Insertion, IndexSet(0)}));
        EXPECT_EQ(changes[1], (ToManyChange{ToManyChange::Kind::Removal, IndexSet(4)}));

        // Changes of a scheme in the list are written at once.
        list.objectInSchemesAtIndex(1)->setEnabled(false);
        underscore->setExpression("_/abbr/_/ext/");
        // Read from the live defaults before synchronize(), so the changes must already have been
        // passed on by the list.
        const QVariantList stored = defaults.arrayForKey("QBLAudioFilenameSchema");
        ASSERT_EQ(stored.size(), 4);
        EXPECT_EQ(stored[0].toMap().value("expression"), QVariant(QString("_/abbr/_/ext/")));
        EXPECT_EQ(stored[1].toMap().value("enabled"), QVariant(false));
        ASSERT_TRUE(defaults.synchronize());

        // A removed scheme is no longer heard.
        list.removeObjectFromSchemesAtIndex(0);
        // The list must have dropped its connection to this scheme. The three stored entries are
        // the schemes that remain.
        underscore->setExpression("changed");
        EXPECT_EQ(defaults.arrayForKey("QBLAudioFilenameSchema").size(), 3);
        // Inserting it again stores its current expression, "changed", which is what the reopened
        // list shows first.
        list.insertObject(underscore, 0);
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults reopened(path());
    QBLAudioFilenameSchemes list(reopened);
    // "_/abbr/_/ext/" became "changed", and "./ext/(/abbr/)" is gone for good: the built-in
    // schemes are not filled in again over a stored list.
    EXPECT_EQ(expressions(list), (QStringList{"changed", "./abbr/", "-/abbr/./ext/", "./abbr/./ext/"}));
    // A scheme made from an expression starts unlocked, and that survives storage, as does the
    // disabled state of "./abbr/" below.
    EXPECT_FALSE(list.objectInSchemesAtIndex(0)->locked());
    EXPECT_FALSE(list.objectInSchemesAtIndex(1)->enabled());
    EXPECT_TRUE(list.objectInSchemesAtIndex(2)->locked());
}

TEST_F(FilenameSchemes, EqualExpressionsFindTheFirst)
{
    UserDefaults defaults(path());
    QBLAudioFilenameSchemes list(defaults);
    auto copy = QBLAudioFilenameScheme::schemeWithExpression("-/abbr/./ext/");
    // An index equal to the count is valid and appends, here at 4.
    list.insertObject(copy, list.countOfSchemes());
    EXPECT_TRUE(copy->isEqual(*list.objectInSchemesAtIndex(1)));
    // This compares pointers, not contents, so it tells the built-in scheme from its equal copy at
    // the end.
    EXPECT_EQ(list.schemeWithExpression("-/abbr/./ext/"), list.objectInSchemesAtIndex(1));
    EXPECT_EQ(list.schemeWithExpression(""), nullptr);
    EXPECT_EQ(list.schemeWithExpression("nothing"), nullptr);
}

// A plain TEST without the fixture, since the shared instance keeps to the standard defaults and
// ignores the fixture's path.
TEST(QBLAudioFilenameSchemes, SharedInstanceUsesTheStandardDefaults)
{
    QBLAudioFilenameSchemes& shared = QBLAudioFilenameSchemes::sharedInstance();
    EXPECT_EQ(&shared, &QBLAudioFilenameSchemes::sharedInstance());
    EXPECT_EQ(shared.countOfSchemes(), 4);
    // Nothing was changed here, so the built-in schemes must be stored as soon as the list is set
    // up.
    EXPECT_EQ(UserDefaults::standard().arrayForKey("QBLAudioFilenameSchema").size(), 4);
}

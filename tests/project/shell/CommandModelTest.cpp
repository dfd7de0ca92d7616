// The command model: key equivalents as read from the command list, their
// glyph text, reserved shortcuts, groups, and the user's saved equivalents
// (checked with python3's plistlib, and against garbage files).

#include "platform/foundation/PropertyList.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/QBLCommandHierarchy.h"
#include "tests/support/TestProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace KeyEquivalents;

namespace {

// Builds commands, groups and whole hierarchies from property maps and checks how keys are parsed,
// shown, matched, saved and restored. The helper makes the map for one command, using the
// identifier for its title and action too, and leaves out the key or modifiers when they are not
// given. Trees go through loadDefaultCommands first; saved equivalents are then laid over those
// defaults, and saving writes just the commands that differ from them. Files live in temporary
// folders, so a user's own equivalents are never touched.
QVariantMap commandProperties(const QString& identifier, const QVariant& key, const QString& modifiers = {})
{
    QVariantMap map{{"identifier", identifier}, {"title", identifier}, {"action", identifier + ":"}};
    if (key.isValid())
        map.insert("defaultKeyEquivalent", key);
    if (!modifiers.isEmpty())
        map.insert("defaultKeyEquivalentModifiers", modifiers);
    return map;
}

}  // namespace

TEST(CommandModel, KeyEquivalentsFromProperties)
{
    struct Case {
        QVariant key;
        const char* modifiers;
        char16_t code;
        quint64 mask;
        const char16_t* glyphs;
    };
    // The key is either a one-character string or a numeric code. "A" with "command shift" is
    // lowered to 97 and gets 0x100000 + 0x20000 = 0x120000. Modifier names may be separated by
    // spaces or commas but are case-sensitive: "Command" with a capital sets no flag. In the text,
    // command shows as Ctrl, control as Meta and option as Alt.
    const Case cases[] = {
        {QStringLiteral("A"), "command shift", 97, 0x120000, u"Ctrl+Shift+A"},
        {qint64(63232), "", 0xF700, 0, u"Up"},
        {qint64(63232), "option", 0xF700, OptionFlag, u"Alt+Up"},
        {QStringLiteral("x"), "Command", u'x', 0, u"X"},
        {QStringLiteral("k"), "control, option", u'k', ControlFlag | OptionFlag, u"Meta+Alt+K"},
        {qint64(0xF704 + 4), "command", 0xF708, CommandFlag, u"Ctrl+F5"},
        {qint64(13), "", 13, 0, u"Return"},
        {QStringLiteral(" "), "", 32, 0, u"Space"},
        // Only ASCII letters change case: C's tolower on these is undefined.
        {QStringLiteral("É"), "", 0xC9, 0, u"É"},
        {QStringLiteral("ж"), "", 0x436, 0, u"Ж"},
        {QVariant(), "command", 0, CommandFlag, u""},
    };
    for (const Case& c : cases) {
        const auto command = QBLCommand::commandWithProperties(commandProperties("c", c.key, c.modifiers));
        SCOPED_TRACE(c.key.toString().toStdString() + " / " + c.modifiers);
        EXPECT_EQ(command->keyEquivalentCode(), c.code);
        // Right after loading, the current and the default code are the same; they part only when
        // a setter changes the current one.
        EXPECT_EQ(command->defaultKeyEquivalentCode(), c.code);
        EXPECT_EQ(command->keyEquivalentModifiers(), c.mask);
        // The menus' notation.
        EXPECT_EQ(command->displayString(), QString::fromUtf16(c.glyphs));
        EXPECT_EQ(command->displayString(), KeyEquivalents::menuText(c.code, c.mask));
    }
    // The numeric pad flag leaves no trace in the text, and a code of 0 gives an empty string
    // whatever the modifiers are.
    EXPECT_EQ(QBLCommand::displayStringForKeyCode(u'1', CommandFlag | NumericPadFlag), QStringLiteral("Ctrl+1"));
    EXPECT_EQ(QBLCommand::displayStringForKeyCode(0, CommandFlag | ShiftFlag), QString());
    // Accented letters pass through unchanged: in "ÀBc" only the B is lowered.
    EXPECT_EQ(asciiUpper(char16_t(0xE9)), char16_t(0xE9));
    EXPECT_EQ(asciiLower(QStringLiteral("ÀBc")), QStringLiteral("Àbc"));
}

TEST(CommandModel, ReservedShortcuts)
{
    struct Case {
        char16_t code;
        quint64 mask;
        bool reserved;
    };
    // The modifiers must match exactly once the ignored bits are masked off. Code 0xF70B is
    // reserved bare but not with Shift, and q is reserved with Command and Shift but not with
    // Command alone.
    const Case cases[] = {
        {32, CommandFlag, true},
        {32, CommandFlag | OptionFlag, true},
        {32, 0, false},
        {9, 0, false},
        {9, ShiftFlag, true},
        {9, ControlFlag | ShiftFlag, true},
        {9, OptionFlag, false},
        {13, 0, true},
        {27, CommandFlag | OptionFlag, true},
        {0xF708, CommandFlag, true},
        {0xF70B, 0, true},
        {0xF70B, ShiftFlag, false},
        {u'q', CommandFlag | ShiftFlag, true},
        {u'q', CommandFlag, false},
        {u'3', CommandFlag | ControlFlag | ShiftFlag, true},
        // Other bits (numeric pad, caps lock) do not count.
        {u'd', CommandFlag | OptionFlag | NumericPadFlag | CapsLockFlag, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QBLCommand::isReservedForKeyCode(c.code, c.mask), c.reserved) << int(c.code) << " " << c.mask;
}

TEST(CommandModel, SettersNotifyOnlyOnAChange)
{
    const auto command = QBLCommand::command();
    int codes = 0, masks = 0;
    QObject::connect(command.get(), &QBLCommand::keyEquivalentCodeChanged, [&] { ++codes; });
    QObject::connect(command.get(), &QBLCommand::keyEquivalentModifiersChanged, [&] { ++masks; });
    // The second call of each pair repeats the value already held, so it must not send the signal
    // again.
    command->setKeyEquivalentCode(u'p');
    command->setKeyEquivalentCode(u'p');
    command->setKeyEquivalentModifiers(CommandFlag);
    command->setKeyEquivalentModifiers(CommandFlag);
    EXPECT_EQ(codes, 1);
    EXPECT_EQ(masks, 1);
    // The numeric code reads back as a one-character string, the form in which a property list
    // gives a letter key.
    EXPECT_EQ(command->keyEquivalent(), QVariant(QStringLiteral("p")));
}

TEST(CommandModel, GroupsTheirEnabledStateAndLists)
{
    // Five entries go in: a command, a separator, a group with one command, an empty group and a
    // string. The string is neither a command nor a group and is dropped, which leaves four items.
    const auto group = QBLCommandGroup::groupWithProperties(
        {{"title", "Group"},
         {"isMenu", true},
         {"items", QVariantList{commandProperties("a", "a"), QVariantMap{{"isSeparatorItem", true}},
                                QVariantMap{{"title", "Sub"}, {"items", QVariantList{commandProperties("b", "b")}}},
                                QVariantMap{{"title", "Empty"}, {"items", QVariantList{}}}, QString("garbage")}}});
    ASSERT_EQ(group->countOfItems(), 4);
    // A separator is held as a null item, so code that walks the items has to check for null.
    EXPECT_EQ(group->objectInItemsAtIndex(1), nullptr);
    // The deep lists go down through sub-groups and skip separators: commands a and b, then groups
    // Sub and Empty.
    EXPECT_EQ(group->deepCommands().size(), 2);
    EXPECT_EQ(group->deepGroups().size(), 2);
    // The empty sub-group is left out.
    EXPECT_EQ(group->localCommandsAndGroups().size(), 2);
    // The state has three values: 1 when all commands below are enabled, 0 when all are disabled,
    // and -1 when they are mixed or there are none.
    EXPECT_EQ(group->enabled(), 1);
    group->deepCommands().first()->setEnabled(false);
    EXPECT_EQ(group->enabled(), -1);
    EXPECT_EQ(QBLCommandGroup::group()->enabled(), -1);
    const auto single = QBLCommandGroup::group();
    const auto off = QBLCommand::commandWithProperties(commandProperties("off", "o"));
    single->addItem(off);
    off->setEnabled(false);
    EXPECT_EQ(single->enabled(), 0);
    // Adding an item sets its link back to the group, and removing it clears the link, so a
    // removed command does not point at its old group.
    EXPECT_EQ(off->group(), single.get());
    single->removeObjectFromItemsAtIndex(0);
    EXPECT_EQ(off->group(), nullptr);
    // The predicate hides command a from the list, and the empty group is still left out, so only
    // Sub remains.
    group->setPredicate([](const QBLCommand& c) { return c.identifier() != "a"; });
    EXPECT_EQ(group->localCommandsAndGroups().size(), 1);
}

TEST(CommandModel, KeyMatchingTakesTheFirstEnabledCommand)
{
    QBLCommandHierarchy hierarchy;
    // Both commands claim the same key, so their order in the tree decides which one answers.
    ASSERT_TRUE(hierarchy.loadDefaultCommands(QVariantList{
        QVariantMap{{"title", "One"}, {"items", QVariantList{commandProperties("first", "k", "command")}}},
        QVariantMap{{"title", "Two"}, {"items", QVariantList{commandProperties("second", "k", "command")}}}}));
    const auto commands = hierarchy.commands();
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(hierarchy.commandForKey(u'k', CommandFlag), commands[0].get());
    commands[0]->setEnabled(false);
    EXPECT_EQ(hierarchy.commandForKey(u'k', CommandFlag), commands[1].get());
    // Modifiers are compared exactly: an extra Shift finds nothing until the second command is
    // given that mask.
    EXPECT_EQ(hierarchy.commandForKey(u'k', CommandFlag | ShiftFlag), nullptr);
    commands[1]->setKeyEquivalentModifiers(CommandFlag | ShiftFlag);
    EXPECT_EQ(hierarchy.commandForKey(u'k', CommandFlag | ShiftFlag), commands[1].get());
}

TEST(CommandModel, TheShippedCommandListLoads)
{
    QBLCommandHierarchy hierarchy;
    ASSERT_TRUE(hierarchy.loadDefaultCommands(QStringLiteral(":/resources/commands.plist")));
    EXPECT_GT(hierarchy.commands().size(), 10);
    const QBLCommand* save = hierarchy.commandForKey(u's', CommandFlag);
    // Fatal when the command is missing, because the pointer is used on the next lines.
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->action(), QStringLiteral("saveDocument:"));
    EXPECT_EQ(save->title(), QStringLiteral("Save"));
    // The Edit menu's keys, one command each.
    const struct {
        char16_t code;
        quint64 mask;
        const char* action;
    } edits[] = {{u'x', CommandFlag, "cut:"},
                 {u'c', CommandFlag, "copy:"},
                 {u'v', CommandFlag, "paste:"},
                 {127, 0, "delete:"},
                 {127, OptionFlag, "remove:"},
                 {u'a', CommandFlag, "selectAll:"},
                 {LeftArrow, OptionFlag, "nudgeSelectedSmartEditsLeft:"}};
    // Code 127 appears twice in the table, bare and with Option, and each form has to reach its
    // own action.
    for (const auto& edit : edits) {
        const QBLCommand* command = hierarchy.commandForKey(edit.code, edit.mask);
        ASSERT_NE(command, nullptr) << edit.action;
        EXPECT_EQ(command->action(), QLatin1String(edit.action));
    }
    EXPECT_EQ(hierarchy.commandForKey(127, 0)->title(), QStringLiteral("Delete"));
    // A reserved shortcut in the shipped list would make this fail, so check isReservedForKeyCode
    // before giving a command a new default key.
    for (const auto& command : hierarchy.commands())
        EXPECT_FALSE(QBLCommand::isReservedForKeyCode(command->keyEquivalentCode(), command->keyEquivalentModifiers()))
            << command->identifier().toStdString();
}

TEST(CommandModel, ModifiedEquivalentsAreSavedApartAndReadBack)
{
    QTemporaryDir support;
    // Builds the same tree for both hierarchies. Two commands share the identifier "twin" but
    // start with different keys, t and u, which later shows that an equivalent is applied by
    // identifier.
    const auto load = [](QBLCommandHierarchy& h) {
        h.loadDefaultCommands(QVariantList{QVariantMap{
            {"title", "File"},
            {"isMenu", true},
            {"items", QVariantList{commandProperties("save", "s", "command"), commandProperties("open", "o", "command"),
                                   commandProperties("twin", "t"), commandProperties("twin", "u")}}}});
    };
    QBLCommandHierarchy hierarchy;
    load(hierarchy);
    auto commands = hierarchy.commands();
    // One command changes only its code and the other only its modifiers; either change is enough
    // to count as modified.
    commands[0]->setKeyEquivalentCode(u'w');
    commands[1]->setKeyEquivalentModifiers(CommandFlag | ShiftFlag);
    ASSERT_TRUE(hierarchy.saveModifiedCommands(support.path()));

    const QString path = QBLCommandHierarchy::modifiedCommandsPath(support.path());
    int code = -1;
    // Python's plistlib reads the file independently of PropertyList, so an error shared by its
    // reader and writer would still show up.
    const QByteArray output = runToolForOutput("python3",
                                               {"-c",
                                                "import plistlib,sys\n"
                                                "for e in plistlib.load(open(sys.argv[1],'rb')):\n"
                                                "  print(e['identifier'], e['keyEquivalentCode'], e['keyEquivalentModifiers'])",
                                                path},
                                               &code);
    ASSERT_EQ(code, 0);
    // An entry holds both values even if only one changed: save has the new code 119 (w) with its
    // default mask 1048576, and open keeps 111 (o) with 1048576 + 131072 = 1179648 for Command and
    // Shift. The unchanged twins are absent.
    EXPECT_EQ(QString::fromUtf8(output), QStringLiteral("save 119 1048576\nopen 111 1179648\n"));

    // Read into a fresh tree; every command with that identifier takes it.
    QBLCommandHierarchy again;
    load(again);
    // Written under another name, so the load below does not pick it up. Besides the twins it has
    // an identifier that no command uses and a code that is not a number.
    PropertyList::writeFile(QVariantList{QVariantMap{{"identifier", "twin"}, {"keyEquivalentCode", 0x78}, {"keyEquivalentModifiers", 0}},
                                         QVariantMap{{"identifier", "nobody"}, {"keyEquivalentCode", 0x79}, {"keyEquivalentModifiers", 0}},
                                         QVariantMap{{"identifier", "open"}, {"keyEquivalentCode", "garbage"}, {"keyEquivalentModifiers", 0}}},
                            support.path() + "/twins.plist");
    again.loadCommandEquivalents(support.path());
    commands = again.commands();
    EXPECT_EQ(commands[0]->keyEquivalentCode(), u'w');
    EXPECT_EQ(commands[1]->keyEquivalentModifiers(), CommandFlag | ShiftFlag);

    // Back at its default, a command drops out of the file.
    commands[0]->setKeyEquivalentCode(u's');
    commands[1]->setKeyEquivalentModifiers(CommandFlag);
    ASSERT_TRUE(again.saveModifiedCommands(support.path()));
    // With nothing modified, the file is still written, as an empty array, so old equivalents
    // cannot come back at the next load.
    EXPECT_EQ(PropertyList::readFile(path), QVariant(QVariantList{}));

    // Code 0x78 is x and reaches both twins. The unknown identifier is passed over, and the entry
    // with the bad code leaves open at its default o.
    again.applyCommandEquivalents(PropertyList::readFile(support.path() + "/twins.plist"));
    commands = again.commands();
    EXPECT_EQ(commands[2]->keyEquivalentCode(), u'x');
    EXPECT_EQ(commands[3]->keyEquivalentCode(), u'x');
    EXPECT_EQ(commands[1]->keyEquivalentCode(), u'o');
}

TEST(CommandModel, GarbageFilesGiveAnEmptyTreeOrTheDefaults)
{
    QTemporaryDir dir;
    QFile garbage(dir.path() + "/commands.plist");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("\x01\x02not a property list<<<");
    garbage.close();
    QBLCommandHierarchy hierarchy;
    // A file that cannot be parsed answers false and leaves an empty tree, and a missing file
    // answers false as well.
    EXPECT_FALSE(hierarchy.loadDefaultCommands(garbage.fileName()));
    EXPECT_TRUE(hierarchy.commandHierarchy().isEmpty());
    EXPECT_FALSE(hierarchy.loadDefaultCommands(dir.path() + "/missing.plist"));

    hierarchy.loadDefaultCommands(QVariantList{QVariantMap{{"items", QVariantList{commandProperties("save", "s", "command")}}}});
    // QFile creates no folders when it opens a file for writing, so Commands has to exist first.
    QDir().mkpath(dir.path() + "/Commands");
    QFile modified(QBLCommandHierarchy::modifiedCommandsPath(dir.path()));
    ASSERT_TRUE(modified.open(QIODevice::WriteOnly));
    modified.write("<plist><dict><key>identifier</key></plist>");
    modified.close();
    // Moves the key off its default so that the reset is visible: after the unreadable file is
    // loaded the command is back at s, not left at z.
    hierarchy.commands().first()->setKeyEquivalentCode(u'z');
    hierarchy.loadCommandEquivalents(dir.path());
    EXPECT_EQ(hierarchy.commands().first()->keyEquivalentCode(), u's');
}

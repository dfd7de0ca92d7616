#include "DocumentTestSupport.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/document/DocumentScripting.h"

#include <gtest/gtest.h>

using namespace DocumentTest;

TEST(Scripting, DictionaryNamesRegisteredClassesAndChannelCommandsHaveHandlers)
{
    const auto dictionary = DocumentScripting::dictionary();
    ASSERT_TRUE(dictionary);
    for (const auto& cls : dictionary->classes())
        EXPECT_TRUE(ClassRegistry::shared().contains(cls.className)) << cls.className.toStdString();
    for (const auto& cls : dictionary->classes())
        for (auto it = cls.respondsTo.begin(); it != cls.respondsTo.end(); ++it) {
            EXPECT_TRUE(dictionary->command(it.key())) << it.key().toStdString();
            if (cls.className == QLatin1String("Channel")) {
                EXPECT_TRUE(ScriptHandlers::shared().handler(cls.className, it.key())) << it.key().toStdString();
            }
        }
}

TEST(Scripting, ChannelHandlersRunOnTheirReceiverAndReportArgumentErrors)
{
    const auto dictionary = DocumentScripting::dictionary();
    ASSERT_TRUE(dictionary);
    WorkspaceFixture f;
    auto layer = f.addLayer(1);
    auto channel = layer->objectInChannelsAtIndex(0);
    channel->insertEdits({makeEdit(0, 2), makeEdit(3, 2)}, IndexSet(IndexSet::Range{0, 2}));
    endTurn();
    ScriptApplication application(QStringLiteral("Sonavel"), dictionary, f.document, &ScriptHandlers::shared());
    auto run = [&](const char* term, QHash<QString, ScriptValue> arguments) {
        auto command = std::make_shared<ScriptCommand>();
        command->configure(dictionary->command(QString::fromLatin1(term)), &application, channel, {}, std::move(arguments));
        command->performDefaultImplementation();
        return command;
    };
    auto failed = run("location of zero cross", {});
    EXPECT_EQ(failed->scriptErrorNumber(), 1301);
    run("delete audio from", {{"from", ScriptValue::real(1)}, {"to", ScriptValue::real(2)}});
    EXPECT_EQ(channel->range(), (_NSDoubleRange{0, 4}));
    endTurn();
    f.undo().undo();
    EXPECT_EQ(channel->range(), (_NSDoubleRange{0, 5}));

    // Properties and elements by key.
    QVariant value;
    f.workspace->setCurrentLayer(layer);
    ASSERT_TRUE(f.workspace->scriptingValue(QStringLiteral("currentLayer"), &value));
    EXPECT_EQ(value.value<ScriptableObjectPtr>(), layer);
    EXPECT_EQ(layer->scriptingCount(QStringLiteral("channels")), 1);
    EXPECT_EQ(channel->scriptingCount(QStringLiteral("edits")), 2);
    EXPECT_TRUE(f.workspace->setScriptingValue(QStringLiteral("selectionRangeEnd"), 4.0));
    EXPECT_EQ(f.workspace->selectionRange().end(), 4.0);
}

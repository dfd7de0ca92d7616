// Every instructions key: which row it matches, what the row sets, and which
// keys log.

#include "project/document/PlaybackInstructions.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

QStringList g_messages;

void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message) { g_messages.append(message); }

struct MessageCapture {
    QtMessageHandler previous;
    MessageCapture() : previous(qInstallMessageHandler(captureMessages)) { g_messages.clear(); }
    ~MessageCapture() { qInstallMessageHandler(previous); }
};

// The fields a key sets; everything else keeps its default.
struct KeyCase {
    QString key = {};
    QVariant start = {};
    bool preRoll = false;
    bool postRoll = false;
    bool stopAtSelectionStart = false;
    bool stopAtSelectionEnd = false;
    QString selectionStartJump = {};
    QString selectionEndJump = {};
    QString endContentJump = {};
    bool stopAtEndContent = true;
    bool logs = false;
};

PlaybackInstructions expected(const KeyCase& c)
{
    PlaybackInstructions i;
    i.setStartIdentifier(c.start);
    i.setStartWithPreRoll(c.preRoll);
    i.setStopWithPostRoll(c.postRoll);
    i.setStopAtSelectionStart(c.stopAtSelectionStart);
    i.setStopAtSelectionEnd(c.stopAtSelectionEnd);
    i.setSelectionStartJumpToIdentifier(c.selectionStartJump);
    i.setSelectionEndJumpToIdentifier(c.selectionEndJump);
    i.setEndContentJumpToIdentifier(c.endContentJump);
    i.setStopAtEndContent(c.stopAtEndContent);
    return i;
}

QString describe(const PlaybackInstructions& i)
{
    return QStringLiteral("start=%1(%2) pre=%3 post=%4 stopSS=%5 stopSE=%6 jumpSS=%7 jumpSE=%8 jumpEnd=%9 stopEnd=%10")
        .arg(i.startIdentifier().toString(), QString::fromLatin1(i.startIdentifier().typeName()))
        .arg(i.startWithPreRoll())
        .arg(i.stopWithPostRoll())
        .arg(i.stopAtSelectionStart())
        .arg(i.stopAtSelectionEnd())
        .arg(i.selectionStartJumpToIdentifier().isNull() ? QStringLiteral("-") : i.selectionStartJumpToIdentifier(),
             i.selectionEndJumpToIdentifier().isNull() ? QStringLiteral("-") : i.selectionEndJumpToIdentifier(),
             i.endContentJumpToIdentifier().isNull() ? QStringLiteral("-") : i.endContentJumpToIdentifier())
        .arg(i.stopAtEndContent());
}

}  // namespace

TEST(PlaybackInstructions, DefaultsPlayFromThePlayheadToTheEndOfContent)
{
    const PlaybackInstructions i = PlaybackInstructions::instructions();
    EXPECT_FALSE(i.startIdentifier().isValid());
    EXPECT_TRUE(i.stopAtEndContent());
    EXPECT_FALSE(i.stopAtStopLocation());
    EXPECT_EQ(i.stopLocation(), 0.0);
    EXPECT_EQ(i.midiVarispeedCents(), 0.0f);
    EXPECT_TRUE(i.onStopJumpToIdentifier().isNull());
    EXPECT_TRUE(i.endContentJumpToIdentifier().isNull());
}

TEST(PlaybackInstructions, EveryKey)
{
    const QString selStart = QStringLiteral("selectionStart");
    const QString selEnd = QStringLiteral("selectionEnd");
    const QVariant zero(0.0);
    const std::vector<KeyCase> cases = {
        {.key = "startAtSelectionStart", .start = selStart},
        {.key = "startAtSelectionStartWithPreRoll", .start = selStart, .preRoll = true},
        // Row 1 takes no post-roll, whatever the suffix says.
        {.key = "startAtSelectionStartWithPostRoll", .start = selStart},
        {.key = "startAtSelectionStartWithRoll", .start = selStart},
        {.key = "startAtSelectionEnd", .start = selEnd},
        {.key = "startAtSelectionEndWithPreRoll", .start = selEnd, .preRoll = true},
        {.key = "selectionOnly", .start = selStart, .stopAtSelectionEnd = true},
        {.key = "selectionOnlyWithPreRoll", .start = selStart, .preRoll = true, .stopAtSelectionEnd = true},
        {.key = "selectionOnlyWithPostRoll", .start = selStart, .postRoll = true, .stopAtSelectionEnd = true},
        {.key = "selectionOnlyWithRoll", .start = selStart, .preRoll = true, .postRoll = true, .stopAtSelectionEnd = true},
        // A number, not the playhead.
        {.key = "toSelectionStart", .start = zero, .stopAtSelectionStart = true},
        {.key = "toSelectionStartWithPostRoll", .start = zero, .postRoll = true, .stopAtSelectionStart = true},
        {.key = "toSelectionStartWithPreRoll", .start = zero, .stopAtSelectionStart = true},
        {.key = "toSelectionEnd", .stopAtSelectionEnd = true},
        {.key = "toSelectionEndWithPostRoll", .postRoll = true, .stopAtSelectionEnd = true},
        {.key = "toSelectionEndWithRoll", .stopAtSelectionEnd = true},
        {.key = "skipSelection", .selectionStartJump = selEnd},
        // An exact row: any suffix makes it unknown.
        {.key = "skipSelectionWithPreRoll", .logs = true},
        {.key = "skipSelectionWithRoll", .logs = true},
        {.key = "loopSelection", .start = selStart, .selectionEndJump = selStart},
        {.key = "loopSelectionWithPreRoll", .start = selStart, .preRoll = true, .selectionEndJump = selStart},
        {.key = "loopSelectionWithPostRoll", .start = selStart, .selectionEndJump = selStart},
        {.key = "loopContent", .endContentJump = "beginning", .stopAtEndContent = false},
        {.key = "loopContentWithRoll", .logs = true},
        {.key = "startAtBeginning", .start = zero},
        {.key = "startAtBeginningWithPreRoll", .logs = true},
        {.key = "startAtPreviousStart", .start = QStringLiteral("previousStart")},
        {.key = "startAtPreviousStartWithPostRoll", .logs = true},
        {.key = "play", .logs = true},
        // Prefixes are case-sensitive.
        {.key = "SelectionOnly", .logs = true},
        {.key = QString()},
        {.key = ""},
    };
    for (const KeyCase& c : cases) {
        MessageCapture capture;
        const PlaybackInstructions got = PlaybackInstructions::instructionsForKey(c.key);
        EXPECT_EQ(describe(got), describe(expected(c))) << c.key.toStdString();
        EXPECT_TRUE(got == expected(c)) << c.key.toStdString();
        // A number start is a number, not its text.
        if (c.start.typeId() == QMetaType::Double) {
            EXPECT_EQ(got.startIdentifier().typeId(), QMetaType::Double) << c.key.toStdString();
        }
        if (c.logs) {
            ASSERT_EQ(g_messages.size(), 1) << c.key.toStdString();
            EXPECT_EQ(g_messages.front(),
                      QStringLiteral("unrecognized playback instruction key: %1. Using defaults.").arg(c.key));
        } else {
            EXPECT_TRUE(g_messages.isEmpty()) << c.key.toStdString();
        }
    }
}

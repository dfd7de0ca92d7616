// 100,000 key presses (each with its shortcut override, as the window
// system sends them) through QBLApplication::notify over the real command
// tree plus 1,000 commands, beside Qt's own dispatch of the same keys as
// QKeySequences on 1,000 QActions of the window. Same run, same events.

#include "project/shell/KeyEquivalents.h"
#include "project/shell/interface/QBLApplication.h"

#include <QAction>
#include <QTest>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times the same 100,000 synthetic key presses on one widget through two ways of dispatch:
// commands in the application's hierarchy, and QActions with shortcuts. main first collects key
// combinations that the shipped commands leave free and fills s_host and s_keys, which both
// benchmarks read. Each benchmark registers one target per key, sends the presses through
// pressAll, publishes how many actions ran as the "performed" counter, and then removes its
// targets so that the next run starts without them.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// Claims the one action that the added commands carry, so performed counts the presses that got
// all the way through the command path.
class Host : public QWidget, public Responder {
public:
    bool respondsToAction(const QString& action) const override { return action == QLatin1String("benchAction:"); }
    void performAction(const QString&, const ActionSender&) override { ++performed; }
    long performed = 0;
};

// Keys none of the shipped commands uses.
std::vector<Key> keys(size_t count, const QBLCommandHierarchy& shipped)
{
    std::vector<int> plain;
    for (int k = Qt::Key_A; k <= Qt::Key_Z; ++k)
        plain.push_back(k);
    for (int k = Qt::Key_0; k <= Qt::Key_9; ++k)
        plain.push_back(k);
    for (int k = Qt::Key_F1; k <= Qt::Key_F12; ++k)
        plain.push_back(k);
    for (int k = Qt::Key_F13; k <= Qt::Key_F24; ++k)
        plain.push_back(k);
    for (int k : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape,
                  Qt::Key_Backspace, Qt::Key_Space, Qt::Key_QuoteLeft, Qt::Key_Comma, Qt::Key_Period, Qt::Key_Slash, Qt::Key_Semicolon, Qt::Key_Apostrophe,
                  Qt::Key_BracketLeft, Qt::Key_BracketRight, Qt::Key_Minus, Qt::Key_Equal, Qt::Key_Backslash,
                  Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Insert, Qt::Key_Delete})
        plain.push_back(k);
    std::vector<Key> found;
    // Every key with Ctrl or Alt held (plain letters would be typing), in
    // the sixteen modifier combinations that include one of them.
    for (int combination = 0; combination < 16 && found.size() < count; ++combination) {
        // Each bit of combination stands for one modifier: 5 is 1 + 4, Shift with Alt.
        Qt::KeyboardModifiers modifiers;
        if (combination & 1) modifiers |= Qt::ShiftModifier;
        if (combination & 2) modifiers |= Qt::ControlModifier;
        if (combination & 4) modifiers |= Qt::AltModifier;
        if (combination & 8) modifiers |= Qt::MetaModifier;
        // Twelve of the sixteen values pass, as 0, 1, 8 and 9 hold neither Ctrl nor Alt. With the
        // 85 keys in plain that makes at most 1,020 pairs, so asking for 1,000 leaves room for 20
        // that shipped commands use.
        if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier)))
            continue;
        for (int k : plain) {
            // The same conversions as BM_ShellDispatch uses to register its commands, so the pair
            // checked here is the pair added there.
            const char16_t code = KeyEquivalents::codeForQtKey(k);
            const quint64 mask = KeyEquivalents::flagsForQtModifiers(modifiers);
            if (found.size() < count && !shipped.commandForKey(code, mask))
                found.push_back({Qt::Key(k), modifiers});
        }
    }
    return found;
}

constexpr int kEvents = 100000;

// Not owned: points to the Host in main, which outlives the benchmark runs.
Host* s_host;
std::vector<Key> s_keys;

void pressAll(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i) {
            // Wraps round the list, so with 1,000 keys each is pressed 100 times, and press 1,234
            // uses key 234. The list must not be empty, or the remainder would divide by zero.
            const Key& k = s_keys[size_t(i) % s_keys.size()];
            QTest::sendKeyEvent(QTest::Press, s_host, k.key, QString(), k.modifiers);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_ShellDispatch(benchmark::State& state)
{
    QBLApplication* app = QBLApplication::instance();
    // Loaded on every run, because the end of this function empties the hierarchy again.
    app->loadDefaultCommands();
    auto group = QBLCommandGroup::group();
    for (const Key& k : s_keys) {
        auto command = QBLCommand::command();
        command->setAction(QStringLiteral("benchAction:"));
        command->setKeyEquivalentCode(KeyEquivalents::codeForQtKey(k.key));
        command->setKeyEquivalentModifiers(KeyEquivalents::flagsForQtModifiers(k.modifiers));
        group->addItem(command);
    }
    app->commandHierarchy().addCommandGroup(group);
    // The host is shared by all repetitions, so the count has to start afresh; it reaches 100,000
    // if each press runs the action once.
    s_host->performed = 0;
    pressAll(state);
    state.counters["performed"] = double(s_host->performed);
    // Otherwise the next repetition would add a second set of commands, and the presses meant for
    // the QActions could still find commands here.
    app->commandHierarchy().removeAllGroups();
}

void BM_QtShortcutDispatch(benchmark::State& state)
{
    long triggered = 0;
    std::vector<QAction*> actions;
    for (const Key& k : s_keys) {
        auto* action = new QAction(s_host);
        action->setShortcut(QKeySequence(QKeyCombination(k.modifiers, k.key)));
        // Not bound to the window being active (the offscreen platform has
        // no window manager to activate it).
        action->setShortcutContext(Qt::ApplicationShortcut);
        // Refers to the local counter, which is sound as the actions are deleted before this
        // function returns.
        QObject::connect(action, &QAction::triggered, [&triggered] { ++triggered; });
        s_host->addAction(action);
        actions.push_back(action);
    }
    pressAll(state);
    state.counters["performed"] = double(triggered);
    // The host would only delete them at its own end; left in place, they would make the next
    // repetition's equal shortcuts ambiguous, and Qt does not trigger an action for an ambiguous
    // shortcut.
    for (QAction* action : actions)
        delete action;
}

// One iteration is already 100,000 presses, so the count is fixed at one and the spread comes from
// three repetitions, each calling the function anew with its own set-up.
BENCHMARK(BM_ShellDispatch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_QtShortcutDispatch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plug-in while the application object is constructed, so this has to
    // come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SONAVEL_AUDIO_BACKEND", "null");
    qputenv("SONAVEL_MIDI_BACKEND", "loopback");
    QBLApplication app(argc, argv);
    Host host;
    host.resize(200, 100);
    host.show();
    host.activateWindow();
    host.setFocus();
    QCoreApplication::processEvents();
    s_host = &host;
    // A separate hierarchy, used only to find free keys; the application's own is left for
    // BM_ShellDispatch to fill.
    QBLCommandHierarchy shipped;
    shipped.loadDefaultCommands(QStringLiteral(":/resources/commands.plist"));
    s_keys = keys(1000, shipped);
    // Stops the program rather than measuring with fewer targets than the 1,000 the comparison is
    // meant to have.
    if (s_keys.size() < 1000)
        qFatal("only %d keys", int(s_keys.size()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

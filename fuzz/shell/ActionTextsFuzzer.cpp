// Bytes as the texts the action library reads. First byte even: the rest
// as a custom action's script, coloured as the popover colours it; every
// range must lie inside the text, in order and without overlap. Odd: the
// rest as a property list stored as each sheet's "<Class>_settings"; a
// sheet that would let OK run must hand only numbers, "true" or "false"
// (the label type and processor name come from the sheet's own popups).

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UiClock.h"
#include "project/shell/actions/ActionSheets.h"
#include "project/shell/actions/ScriptHighlighter.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void setUp()
{
    static int argc = 1;
    static char name[] = "fuzz_action_texts";
    static char* argv[] = {name, nullptr};
    static QTemporaryDir* home = [] {
        auto* dir = new QTemporaryDir;
        qputenv("HOME", QFile::encodeName(dir->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->path() + QStringLiteral("/.config")));
        return dir;
    }();
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        UiClock::setDurationsZeroed(true);
        qInstallMessageHandler(quiet);
        return new QApplication(argc, argv);
    }();
    (void)home;
    (void)app;
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

const QStringList& sheets()
{
    static const QStringList names{"ChangeGainActionViewController",
                                   "NormalizeActionViewController",
                                   "TrimActionViewController",
                                   "InsertSilenceActionViewController",
                                   "AddLabelsAtBeatsActionViewController",
                                   "AddMarkerAtFirstAndLastThresholdActionViewController",
                                   "SpeedPitchActionViewController"};
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        const QString script = QString::fromUtf8(bytes);
        if (const auto ranges = ScriptHighlighter::rangesForScript(script)) {
            qsizetype end = 0;
            for (const auto& range : *ranges) {
                check(range.length > 0 && range.start >= end && range.start + range.length <= script.size());
                end = range.start + range.length;
            }
        }
        QTextDocument document(script);
        ScriptHighlighter highlighter(&document);
        highlighter.refresh();
        return 0;
    }
    const QVariant read = PropertyList::read(bytes);
    static const QRegularExpression numberText(QStringLiteral("^-?[0-9]+\\.[0-9]{6}$"));
    for (const QString& name : sheets()) {
        UserDefaults::standard().setValue(name + QStringLiteral("_settings"), read.isValid() ? read : QVariant(bytes));
        const auto sheet = std::dynamic_pointer_cast<SettingsActionViewController>(ViewController::create(name));
        check(sheet != nullptr);
        sheet->view();
        if (!sheet->canProcess())
            continue;
        const QVariantMap arguments = sheet->arguments();
        for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
            if (it.key() == QLatin1String("type") || it.key() == QLatin1String("processorName"))
                continue;
            const QString value = it->toString();
            check(value == QLatin1String("true") || value == QLatin1String("false") || numberText.match(value).hasMatch());
        }
    }
    return 0;
}

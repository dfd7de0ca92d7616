/*
 * Collects the settings of a signal to generate and runs them as an AppleScript command. The form
 * starts from the stored instructions; edits are gathered by instructions() and judged by
 * acceptsInstructions(), which decides whether the Generate button is enabled. generate() gathers
 * them once more, has scriptText() check them and write the source, stores them for the next time,
 * starts the script and closes the popover. The script may finish after that, so its completion
 * handler uses the window and the static hooks but no member.
 */
#include "project/popovers/GeneratePopoverContent.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/ui/AlertPresenter.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/GenerateOperation.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

QBL_REGISTER_CLASS(GeneratePopoverContent, ToolbarButtonPopoverContent);

namespace {

const QString instructionsKey = QStringLiteral("Generate_instructions");
// Suspended generate commands wait for their job; a long signal outlasts
// the default two minutes by far.
constexpr double scriptTimeout = 43200;

QString generateText(const char* key) { return QBLLocalizedString(QStringLiteral("GeneratePopoverContent_") + QLatin1String(key)); }

// "White Noise" -> "whiteNoise": the job's name of a script's waveform.
QString jobWaveform(const QString& name)
{
    QString job = name;
    job.remove(QLatin1Char(' '));
    // Only the first letter is lowered, so the capital N of "whiteNoise" stays. A missing waveform
    // arrives as an empty string, which has no first character to index.
    if (!job.isEmpty())
        job[0] = job[0].toLower();
    return job;
}

// A number given as a number; nothing for anything else.
std::optional<double> number(const QVariant& value)
{
    // The type is tested because QVariant would also convert a bool or a string such as "48000",
    // and those are to count as values of the wrong form.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

// A number typed into a field: the C form or the user's; empty reads as 0
// (what an empty field always sent); anything else as NaN.
double typedNumber(const QString& typed)
{
    const QString trimmed = typed.trimmed();
    if (trimmed.isEmpty())
        return 0;
    bool ok = false;
    // The C form goes first, so "1.5" is one and a half even where the user's locale groups digits
    // with a point. Only text it cannot read is tried in that locale.
    double value = QLocale::c().toDouble(trimmed, &ok);
    if (!ok)
        value = QLocale().toDouble(trimmed, &ok);
    return ok ? value : std::nan("");
}

// Whole numbers appear without decimals, 48000.0 as "48000". typedNumber() tries the same locale
// first, so the text reads back as the number.
QString shown(double value) { return QLocale::c().toString(value, 'g', 15); }

}  // namespace

GeneratePopoverContent::GeneratePopoverContent() { registerDefaults(); }

GeneratePopoverContent::~GeneratePopoverContent() = default;

GeneratePopoverContent::Hooks& GeneratePopoverContent::hooks()
{
    // One set of hooks serves all popovers and outlives each of them; the script's completion
    // handler still reads it after its popover has closed.
    static Hooks hooks;
    return hooks;
}

void GeneratePopoverContent::registerDefaults()
{
    // The constructor calls this for each popover, but the values are registered once per process.
    // readDefaults() repeats them as its fallbacks, so a change here needs the same change there.
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults::standard().registerDefaults(
            {{instructionsKey, QVariantMap{{QStringLiteral("waveform"), QStringLiteral("Sine")},
                                           {QStringLiteral("frequency"), 1000.0},
                                           {QStringLiteral("level"), -6.0},
                                           {QStringLiteral("sampleRate"), 48000.0},
                                           {QStringLiteral("numberOfChannels"), 1},
                                           {QStringLiteral("length"), 10.0}}}});
    });
}

const QList<double>& GeneratePopoverContent::sampleRates()
{
    static const QList<double> rates{8000, 11025, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    return rates;
}

const QStringList& GeneratePopoverContent::waveforms()
{
    // These names are what the script and the stored instructions contain, so they are not
    // translated. "Sine" has to stay first, because readDefaults() falls back to index 0, and
    // update() recognises the noises by their last word.
    static const QStringList names{QStringLiteral("Sine"),     QStringLiteral("Square"),      QStringLiteral("Sawtooth"),
                                   QStringLiteral("Triangle"), QStringLiteral("White Noise"), QStringLiteral("Pink Noise")};
    return names;
}

const QList<int>& GeneratePopoverContent::channelCounts()
{
    static const QList<int> counts{1, 2, 3, 4, 5, 6, 7, 8};
    return counts;
}

QWidget* GeneratePopoverContent::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int row = 0;
    // Appends one row with label, control and an optional unit. The order of the calls below is
    // thus the order on screen.
    auto add = [&](const char* key, QWidget* control, const char* unit = nullptr) {
        auto* label = new QLabel(generateText(key), view);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, row, 0);
        grid->addWidget(control, row, 1);
        if (unit)
            grid->addWidget(new QLabel(generateText(unit), view), row, 2);
        ++row;
    };
    m_waveformPopup = new QComboBox(view);
    // The label is translated, while the item data keeps the plain name that the other methods
    // read and search for. "White Noise" takes its label from the key ending in whiteNoise.
    for (const QString& name : waveforms())
        m_waveformPopup->addItem(QBLLocalizedString(QStringLiteral("GeneratePopoverContent_waveform_") + jobWaveform(name)),
                                 name);
    m_frequencyText = new QLineEdit(view);
    m_levelText = new QLineEdit(view);
    m_sampleRateText = new QComboBox(view);
    m_sampleRateText->setEditable(true);
    // By default Qt adds text entered in an editable combo box to its list. A typed rate is valid
    // without that, since instructions() reads the text and not the chosen item.
    m_sampleRateText->setInsertPolicy(QComboBox::NoInsert);
    for (double rate : sampleRates())
        m_sampleRateText->addItem(shown(rate), rate);
    m_channelsPopup = new QComboBox(view);
    for (int count : channelCounts())
        m_channelsPopup->addItem(QString::number(count), count);
    m_lengthText = new TimeField(view);
    add("waveform", m_waveformPopup);
    add("frequency", m_frequencyText, "hertz");
    add("level", m_levelText, "dBFS");
    add("sampleRate", m_sampleRateText, "hertz");
    add("channels", m_channelsPopup);
    add("length", m_lengthText);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    m_closeButton = new QPushButton(generateText("cancel"), view);
    m_generateButton = new QPushButton(generateText("generate"), view);
    m_closeButton->setAutoDefault(false);
    m_generateButton->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_generateButton);
    column->addLayout(buttons);
    view->adjustSize();
    return view;
}

void GeneratePopoverContent::awakeFromNib()
{
    // A length: bars and beats count from 0.
    m_lengthText->formatter().setIsPosition(false);
    // Registered first, so that the setDocument() call below reaches this field. The document may
    // have been set before the view existed, which is why it is set again here.
    m_timeFields.addField(m_lengthText);
    setDocument(m_document);
    // Filled before the signals are connected, so the button is not judged on a half-filled form.
    readDefaults();
    connect(m_waveformPopup, &QComboBox::currentIndexChanged, this, [this] { update(); });
    // textChanged comes with each keystroke, so the button follows text that is not committed yet.
    // The casts give the list a single pointer type.
    for (QLineEdit* field : {m_frequencyText.data(), m_levelText.data(), static_cast<QLineEdit*>(m_lengthText.data())})
        connect(field, &QLineEdit::textChanged, this, &GeneratePopoverContent::updateGenerateButton);
    connect(m_sampleRateText, &QComboBox::currentTextChanged, this, &GeneratePopoverContent::updateGenerateButton);
    connect(m_generateButton, &QPushButton::clicked, this, &GeneratePopoverContent::generate);
    connect(m_closeButton, &QPushButton::clicked, this, &PopoverContent::close);
}

void GeneratePopoverContent::setDocument(const std::shared_ptr<Document>& document)
{
    ToolbarButtonPopoverContent::setDocument(document);
    m_timeFields.setDocument(document);
    // Each step may be missing: no document means no workspace, and no workspace means no layer.
    // Without a layer the sample rate stays as it was.
    const auto workspace = document ? document->currentWorkspace() : nullptr;
    m_timeFields.setWorkspace(workspace);
    const auto layer = workspace ? workspace->currentLayer() : nullptr;
    if (layer)
        m_timeFields.setSampleRate(layer->sampleRate());
}

void GeneratePopoverContent::readDefaults()
{
    // Stored values of the wrong form read as the factory ones.
    const QVariantMap stored = UserDefaults::standard().dictionaryForKey(instructionsKey);
    auto value = [&](const char* key, double fallback) {
        const std::optional<double> v = number(stored.value(QString::fromLatin1(key)));
        return v ? *v : fallback;
    };
    // An unknown name gives -1, which the next line turns into index 0, the sine.
    const int waveform = m_waveformPopup->findData(stored.value(QStringLiteral("waveform")).toString());
    m_waveformPopup->setCurrentIndex(std::max(0, waveform));
    m_frequencyText->setText(shown(value("frequency", 1000)));
    m_levelText->setText(shown(value("level", -6)));
    // Set as text and not by index, so a stored rate outside the list, such as 12345, is shown as
    // well.
    m_sampleRateText->setEditText(shown(value("sampleRate", 48000)));
    const double channels = value("numberOfChannels", 1);
    // Converting a double that does not fit into an int is undefined, so only whole numbers of
    // modest size are converted. 2.0 finds index 1; 2.5 or NaN gives -1 and so falls back to one
    // channel.
    const int channelsIndex = channels == std::floor(channels) && std::abs(channels) < 1e6
                                  ? m_channelsPopup->findData(int(channels))
                                  : -1;
    m_channelsPopup->setCurrentIndex(std::max(0, channelsIndex));
    m_lengthText->setDoubleValue(value("length", 10));
}

void GeneratePopoverContent::update()
{
    if (!isViewLoaded())
        return;
    const QString waveform = m_waveformPopup->currentData().toString();
    // Covers both noises. The field is disabled but keeps its text, which instructions() still
    // sends and acceptsInstructions() still wants to be finite.
    m_frequencyText->setEnabled(!waveform.endsWith(QLatin1String("Noise")));
    updateGenerateButton();
}

QVariantMap GeneratePopoverContent::instructions() const
{
    // loadView() creates the controls together, so this one pointer answers for all of them.
    if (!m_waveformPopup)
        return {};
    // Typed, uncommitted length text counts as what Generate would send.
    double length = m_lengthText->doubleValue();
    // Text that differs from the formatted committed value has been typed since, and is parsed
    // here; if that fails, the length is NaN. An untouched field keeps its full value, which its
    // text may show with fewer digits.
    if (m_lengthText->text() != m_lengthText->formatter().stringForObjectValue(length)) {
        QVariant parsed;
        length = m_lengthText->formatter().getObjectValue(&parsed, m_lengthText->text()) ? parsed.toDouble() : std::nan("");
    }
    // The keys and the waveform name are the ones readDefaults() expects, so generate() can store
    // this map as it is.
    return {{QStringLiteral("waveform"), m_waveformPopup->currentData().toString()},
            {QStringLiteral("frequency"), typedNumber(m_frequencyText->text())},
            {QStringLiteral("level"), typedNumber(m_levelText->text())},
            {QStringLiteral("sampleRate"), typedNumber(m_sampleRateText->currentText())},
            {QStringLiteral("numberOfChannels"), m_channelsPopup->currentData().toInt()},
            {QStringLiteral("length"), length}};
}

bool GeneratePopoverContent::acceptsInstructions(const QVariantMap& instructions)
{
    // A copy, because the operation wants the waveform as "whiteNoise" while the caller's map
    // keeps "White Noise" for the script and the defaults.
    QVariantMap job = instructions;
    job.insert(QStringLiteral("waveform"), jobWaveform(instructions.value(QStringLiteral("waveform")).toString()));
    // The result is a refusal code, and 0 means accepted. The limits belong to the operation, so
    // the button and the script text follow the same rules as the job.
    if (GenerateOperation::refusalOfInstructions(job) != 0)
        return false;
    // The noises ignore the frequency, but it is written all the same.
    return std::isfinite(instructions.value(QStringLiteral("frequency")).toDouble());
}

std::optional<QString> GeneratePopoverContent::scriptText(const QVariantMap& instructions, bool addToNewLayer)
{
    if (!acceptsInstructions(instructions))
        return std::nullopt;
    const auto frequency = appleScriptNumber(instructions.value(QStringLiteral("frequency")).toDouble());
    const auto level = appleScriptNumber(instructions.value(QStringLiteral("level")).toDouble());
    const auto rate = appleScriptNumber(instructions.value(QStringLiteral("sampleRate")).toDouble());
    const auto length = appleScriptNumber(instructions.value(QStringLiteral("length")).toDouble());
    // Each conversion may give nothing, so all four are checked before they are dereferenced
    // below.
    if (!frequency || !level || !rate || !length)
        return std::nullopt;
    // Written as an integer, so a count held as 2.0 becomes 2 in the script.
    const qlonglong channels = qlonglong(instructions.value(QStringLiteral("numberOfChannels")).toDouble());
    // The variables aDocument and anAsset are used again by the lines for the new layer, so
    // renaming one means changing both strings.
    QString text = QStringLiteral("set aDocument to front document\nset anAsset to generate waveform ") +
                   appleScriptQuoted(instructions.value(QStringLiteral("waveform")).toString()) +
                   QStringLiteral(" frequency ") + *frequency + QStringLiteral(" level ") + *level +
                   QStringLiteral(" sample rate ") + *rate + QStringLiteral(" channels ") + QString::number(channels) +
                   QStringLiteral(" length ") + *length + QStringLiteral(" to aDocument\n");
    if (addToNewLayer)
        text += QStringLiteral("set theNewLayer to add anAsset to current workspace of aDocument\n"
                               "set current layer of current workspace of aDocument to theNewLayer\n");
    return text;
}

void GeneratePopoverContent::updateGenerateButton()
{
    if (m_generateButton)
        m_generateButton->setEnabled(acceptsInstructions(instructions()));
}

void GeneratePopoverContent::generate()
{
    if (!isViewLoaded())
        return;
    // The values as shown, typed text included (what the fields would commit).
    const QVariantMap values = instructions();
    const auto source = scriptText(values, UserDefaults::standard().boolForKey(QStringLiteral("addNewAssetToNewLayer")));
    // Refused values are neither stored nor run. The popover stays open, and the button is brought
    // in line with them.
    if (!source)
        return updateGenerateButton();
    // Stored only after scriptText() has accepted them, so the next popover opens with values that
    // can be generated.
    UserDefaults::standard().setValue(instructionsKey, values);
    Script::Options options;
    options.defaultTimeout = scriptTimeout;
    options.environment = hooks().environment;
    if (const auto script = Script::scriptWithSource(*source, options)) {
        // The window the popover was shown on; the popover closes now.
        QPointer<QWidget> window = popover() ? popover()->positioningWindow() : nullptr;
        // The popover closes right after this starts, so the handler captures the window and not
        // this. The QPointer turns null if the window is destroyed before the script ends.
        script->executeAsynchronously([window](const ScriptValue&, const ScriptError& error) {
            // Alerts belong on the main thread, and the handler may be called on another. The
            // error is copied because the reference need not outlive the call.
            dispatchToMainThread([window, error] {
                // A script the user cancelled has not failed, so it raises no alert; the hook
                // below is still told of it.
                if (!error.isNull() && error.number != ScriptErrorNumber::userCancelled) {
                    Alert alert;
                    alert.messageText = generateText("failed");
                    alert.informativeText = error.message.isEmpty() ? ScriptError::defaultMessage(error.number) : error.message;
                    AlertPresenter::shared().present(alert, window, [](int) {});
                }
                if (hooks().scriptFinished)
                    hooks().scriptFinished(error);
            });
        });
    }
    // Does not wait for the script, whose failure is reported later by the alert.
    close();
}

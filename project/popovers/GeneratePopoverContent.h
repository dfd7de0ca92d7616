#pragma once
// The form that makes a test signal as a new asset: waveform, frequency,
// level, rate, channels and length, sent as one "generate" script to the
// front document (and, with "addNewAssetToNewLayer", added as a new
// current layer). The last values generated stay in "Generate_instructions".
// Generate is enabled only while the values pass the generate job's own
// check; the script runs asynchronously and a failure is alerted on the
// document's window.

#include "platform/foundation/ObservationSet.h"
#include "platform/scripting/ScriptError.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"
#include "project/window/ToolbarButton.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>

#include <functional>
#include <optional>

class ScriptingEnvironment;

class GeneratePopoverContent : public ToolbarButtonPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(GeneratePopoverContent)
    GeneratePopoverContent();
    ~GeneratePopoverContent() override;

    // Registers "Generate_instructions" (once).
    static void registerDefaults();
    static const QList<double>& sampleRates();
    static const QStringList& waveforms();
    static const QList<int>& channelCounts();

    // The values of the form, in the stored form ("waveform" a script name).
    QVariantMap instructions() const;
    // Whether the job would take the values: the job's own check.
    static bool acceptsInstructions(const QVariantMap& instructions);
    // The script for the values; none when they do not pass.
    static std::optional<QString> scriptText(const QVariantMap& instructions, bool addToNewLayer);

    void setDocument(const std::shared_ptr<Document>& document) override;
    void update() override;
    // Stores the values, runs the script and closes.
    void generate();

    struct Hooks {
        ScriptingEnvironment* environment = nullptr;
        std::function<void(const ScriptError&)> scriptFinished;
    };
    static Hooks& hooks();

    QComboBox* waveformPopup() const { return m_waveformPopup; }
    QLineEdit* frequencyText() const { return m_frequencyText; }
    QLineEdit* levelText() const { return m_levelText; }
    QComboBox* sampleRateText() const { return m_sampleRateText; }
    QComboBox* channelsPopup() const { return m_channelsPopup; }
    TimeField* lengthText() const { return m_lengthText; }
    QPushButton* generateButton() const { return m_generateButton; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void readDefaults();
    void updateGenerateButton();

    ObservationSet m_observations;
    TimeFieldBinding m_timeFields{m_observations};

    QPointer<QComboBox> m_waveformPopup;
    QPointer<QLineEdit> m_frequencyText;
    QPointer<QLineEdit> m_levelText;
    QPointer<QComboBox> m_sampleRateText;
    QPointer<QComboBox> m_channelsPopup;
    QPointer<TimeField> m_lengthText;
    QPointer<QPushButton> m_generateButton;
    QPointer<QPushButton> m_closeButton;
};

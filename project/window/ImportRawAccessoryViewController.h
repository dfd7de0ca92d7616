#pragma once
// The accessory of the raw-import open panel: bit depth, byte order and
// sample kind pop-ups and fields for channels, sample rate and byte offset.
// The last choice is remembered under "ImportRaw_instructions"; the caller
// reads instructions() when the panel is confirmed. Main thread only.

#include "platform/ui/ViewController.h"

#include <QVariantMap>

class QComboBox;
class QLineEdit;

class ImportRawAccessoryViewController : public ViewController {
    Q_OBJECT

public:
    QBL_CLASS(ImportRawAccessoryViewController)

    static constexpr const char* DefaultsKey = "ImportRaw_instructions";
    enum SignIndex { Signed = 0, Unsigned = 1, FloatingPoint = 2 };
    static constexpr int LittleEndian = 1;
    static constexpr int BigEndian = 2;

    ImportRawAccessoryViewController();

    // What registration gives "ImportRaw_instructions" ("isFloatingPoint"
    // is not among them).
    static QVariantMap defaultInstructions();

    void setView(QWidget* view) override;
    // The sign rules, then the choice is stored in the user defaults.
    void update();
    // "bitDepth", "endian", "isSigned", "isFloatingPoint",
    // "numberOfChannels", "sampleRate" and "offset" as the controls stand.
    Q_INVOKABLE QVariantMap instructions();

    QComboBox* bitDepthPopup() const { return m_bitDepthPopup; }
    QComboBox* endianPopup() const { return m_endianPopup; }
    QComboBox* signPopup() const { return m_signPopup; }
    QLineEdit* channelsText() const { return m_channelsText; }
    QLineEdit* sampleRateText() const { return m_sampleRateText; }
    QLineEdit* offsetText() const { return m_offsetText; }

protected:
    QWidget* loadView() override;

private:
    void bitDepthChanged();
    void setSignItemEnabled(int index, bool enabled);

    QComboBox* m_bitDepthPopup = nullptr;
    QComboBox* m_endianPopup = nullptr;
    QComboBox* m_signPopup = nullptr;
    QLineEdit* m_channelsText = nullptr;
    QLineEdit* m_sampleRateText = nullptr;
    QLineEdit* m_offsetText = nullptr;
};

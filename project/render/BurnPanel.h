#pragma once
// The burn sheet: a disc step (the CD writer, the disc it holds, speed,
// write mode and CD-TEXT) and, only when a layer plays at another rate
// than a CD's, a sample-rate step choosing the converter. The steps slide
// sideways in 0.5 s. Next on the last step ends the sheet with 1 and the
// merged burn instructions; the opener starts the burn with them once the
// sheet has let go of the drive. The disc pane holds the current drive
// reserved, so nothing else writes to it while the user decides.

#include "platform/disc/DiscDevices.h"
#include "platform/ui/QBLSlider.h"
#include "platform/ui/ViewController.h"
#include "project/window/FrameView.h"
#include "project/window/WindowController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>

#include <memory>

class BurnPanel;
class ViewAnimation;
class Workspace;

class BurnDiscPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(BurnDiscPane)
    BurnDiscPane();
    ~BurnDiscPane() override;

    BurnPanel* panel() const { return m_panel; }
    void setPanel(BurnPanel* panel) { m_panel = panel; }
    // Only while the current drive holds a blank CD-R or CD-RW with room
    // for the workspace.
    bool canBurn() const { return m_canBurn; }
    std::shared_ptr<DiscDevice> currentDevice() const { return m_current; }
    // Switches the reservation to `device` (none: gives the drive up).
    void setCurrentDevice(const std::shared_ptr<DiscDevice>& device);

    void updateDevicesPopup();
    void updateCurrentDeviceStatus();
    void deviceAppeared(const std::shared_ptr<DiscDevice>& device);
    void deviceDisappeared(const std::shared_ptr<DiscDevice>& device);
    void deviceChanged();
    void deviceControl();
    // "device", "speed", "strategy", "includeCDTEXT".
    QVariantMap instructions() const;
    // Sectors a workspace of `seconds` takes, the first track's pregap included.
    static quint64 sectorsNeeded(double seconds);
    // "%.0fx" of the speed over 1×, halves away from zero.
    static QString speedTitle(int speed);

    QComboBox* devicePopup() { view(); return m_devicePopup; }
    QPushButton* deviceControlButton() { view(); return m_deviceControlButton; }
    QLabel* deviceText() { view(); return m_deviceText; }
    QComboBox* speedPopup() { view(); return m_speedPopup; }
    QComboBox* strategyPopup() { view(); return m_strategyPopup; }
    QCheckBox* cdTextButton() { view(); return m_cdTextButton; }

signals:
    void canBurnChanged(bool canBurn);

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void setCanBurn(bool canBurn);
    std::shared_ptr<DiscDevice> firstWriter() const;

    QPointer<BurnPanel> m_panel;
    std::shared_ptr<DiscDevice> m_current;
    std::unique_ptr<DiscDevices::Watch> m_watch;
    QMetaObject::Connection m_statusConnection;
    bool m_canBurn = false;
    QPointer<QComboBox> m_devicePopup;
    QPointer<QPushButton> m_deviceControlButton;
    QPointer<QLabel> m_deviceText;
    QPointer<QComboBox> m_speedPopup;
    QPointer<QComboBox> m_strategyPopup;
    QPointer<QCheckBox> m_cdTextButton;
};

class BurnSampleRatePane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(BurnSampleRatePane)
    BurnPanel* panel() const { return m_panel; }
    void setPanel(BurnPanel* panel) { m_panel = panel; }
    // "converter", "srcQuality".
    QVariantMap instructions();

    QComboBox* converterPopup() { view(); return m_converterPopup; }
    QBLSlider* qualitySlider() { view(); return m_qualitySlider; }

protected:
    QWidget* loadView() override;

private:
    QPointer<BurnPanel> m_panel;
    QPointer<QComboBox> m_converterPopup;
    QPointer<QBLSlider> m_qualitySlider;
};

class BurnPanel : public ViewController, public BurnSheet {
    Q_OBJECT
public:
    QBL_CLASS(BurnPanel)
    static constexpr double Width = 560;
    static constexpr double Height = 360;
    static constexpr double SlideDuration = 0.5;

    BurnPanel();
    ~BurnPanel() override;

    std::shared_ptr<Workspace> workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace) override;
    QDialog* sheet() override;
    // Filled once, when the sheet finishes.
    QVariantMap instructions() const override { return m_instructions; }
    void releaseDevice() override;

    // A layer plays at another rate than 44100 Hz (an empty one at 0).
    bool needsSRC() const;
    void next();
    void previous();
    void cancel();

    BurnDiscPane* discPane() { view(); return m_discPane.get(); }
    BurnSampleRatePane* sampleRatePane() { view(); return m_sampleRatePane.get(); }
    bool isDiscPaneInFront() { view(); return m_frontPane == m_discPane.get(); }
    FrameView* paneBox() { view(); return m_paneBox; }
    QLabel* discPaneLabel() { view(); return m_discPaneLabel; }
    QLabel* sampleRateLabel() { view(); return m_sampleRateLabel; }
    QPushButton* previousButton() { view(); return m_previousButton; }
    QPushButton* nextButton() { view(); return m_nextButton; }
    QPushButton* cancelButton() { view(); return m_cancelButton; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void slide(ViewController* coming, QLabel* comingLabel, bool forward);

    std::shared_ptr<Workspace> m_workspace;
    QVariantMap m_instructions;
    std::shared_ptr<BurnDiscPane> m_discPane;
    std::shared_ptr<BurnSampleRatePane> m_sampleRatePane;
    ViewController* m_frontPane = nullptr;
    QLabel* m_frontLabel = nullptr;
    QPointer<FrameView> m_contentView;
    QPointer<FrameView> m_paneBox;
    QPointer<QLabel> m_discPaneLabel;
    QPointer<QLabel> m_sampleRateLabel;
    QPointer<QPushButton> m_previousButton;
    QPointer<QPushButton> m_nextButton;
    QPointer<QPushButton> m_cancelButton;
    std::unique_ptr<ViewAnimation> m_animation;
};

#pragma once
// The playback device, the ties of playback channels (rows) to the device's
// output channels (columns), the device's configuration program and the
// anti-click fades of playback. Everything is a user default.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>

class QBLAudioDevice;
class QBLAudioRouter;
class QCheckBox;
class QComboBox;
class QPushButton;
class QTableView;
class OutputRouterModel;

class OutputPreferencesPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(OutputPreferencesPane)
    static constexpr int numberOfRows = 48;

    // Starts a device's configuration program by its identifier; true when
    // it started. Replaced by tests.
    using Launcher = std::function<bool(const QString& identifier)>;

    OutputPreferencesPane();
    ~OutputPreferencesPane() override;

    QComboBox* outputDevicesPopup = nullptr;
    QPushButton* configureButton = nullptr;
    QTableView* routerTable = nullptr;
    QCheckBox* antiClickOnStartButton = nullptr;
    QCheckBox* antiClickOnStopButton = nullptr;

    const std::shared_ptr<QBLAudioRouter>& router() const { return m_router; }
    // The device named by "outputDeviceUID"; none when unknown.
    static std::shared_ptr<QBLAudioDevice> device();
    // Its output columns: none when the count cannot be read.
    static int numberOfOutputColumns(const QBLAudioDevice* device);

    void devicesChanged();
    void updateDevicesPopup();
    void updateRouter();
    void updateRouterTable();
    void updateControls();
    void itemChanged(QObject* sender);
    void configure();
    void routerTieDidChange(int inputChannel, int outputChannel, bool tied);

protected:
    QWidget* loadView() override;

private:
    std::shared_ptr<QBLAudioRouter> m_router;
    OutputRouterModel* m_model = nullptr;
    ScopedObserver m_devicesObserver;
    ScopedObserver m_deviceObserver;
};

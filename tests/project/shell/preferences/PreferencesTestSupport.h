#pragma once
// Helpers of the preferences tests: every default change recorded by key,
// and a presenter that answers alerts as a test says.

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

// Records which of the watched keys change and to what.
class DefaultsRecorder {
public:
    explicit DefaultsRecorder(const QStringList& keys)
    {
        for (const QString& key : keys)
            m_ids.push_back(UserDefaults::standard().addObserver(
                key, [this](const QString& k, const QVariant& value) { changes.insert(k, value); }));
    }
    ~DefaultsRecorder()
    {
        for (int id : m_ids)
            UserDefaults::standard().removeObserver(id);
    }
    QVariantMap changes;

private:
    std::vector<int> m_ids;
};

// Answers every alert with the button the test chose, and keeps them.
class ScriptedAlerts : public AlertPresenter {
public:
    ScriptedAlerts() { AlertPresenter::setShared(this); }
    ~ScriptedAlerts() override { AlertPresenter::setShared(nullptr); }
    void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
    {
        alerts.push_back(alert);
        completion(NSAlertFirstButtonReturn + answer);
    }
    std::vector<Alert> alerts;
    int answer = 0;
};

class ScriptedFilePanel : public FilePanel {
public:
    ScriptedFilePanel() { FilePanel::setShared(this); }
    ~ScriptedFilePanel() override { FilePanel::setShared(nullptr); }
    void run(const FilePanelRequest& request, QWidget*,
             std::function<void(int, const QList<QUrl>&)> completion) override
    {
        requests.push_back(request);
        if (chosen.isEmpty())
            completion(NSModalResponseCancel, {});
        else
            completion(NSModalResponseOK, {QUrl::fromLocalFile(chosen)});
    }
    std::vector<FilePanelRequest> requests;
    QString chosen;
};


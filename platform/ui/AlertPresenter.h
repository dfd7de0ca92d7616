#pragma once
// Alerts through one replaceable presenter, so tests answer them: the default
// shows a QMessageBox as a sheet on the window (application-modal without
// one) and never runs a nested loop.

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

inline constexpr int NSAlertFirstButtonReturn = 1000;
inline constexpr int NSAlertSecondButtonReturn = 1001;
inline constexpr int NSAlertThirdButtonReturn = 1002;

struct Alert {
    enum class Style { Warning, Informational, Critical };
    Style style = Style::Warning;
    QString messageText;
    QString informativeText;
    QStringList buttons;  // left to right in reading order; none: one "OK"
};

class AlertPresenter {
public:
    virtual ~AlertPresenter();
    // Calls `completion` once with NSAlertFirstButtonReturn + the index of
    // the button chosen.
    virtual void present(const Alert& alert, QWidget* window, std::function<void(int)> completion);

    static AlertPresenter& shared();
    // Not owned; nullptr restores the default.
    static void setShared(AlertPresenter* presenter);
};

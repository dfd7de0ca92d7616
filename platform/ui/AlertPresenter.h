#pragma once
// Alerts through one replaceable presenter, so tests answer them: the default
// shows a QMessageBox as a sheet on the window (application-modal without
// one) and never runs a nested loop. Both texts are shown as plain text:
// they carry names and scripts from files and other programs.

#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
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
    // The button Return presses: a question that runs or installs what
    // another program sent makes it Cancel.
    int defaultButton = 0;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter();
    // Calls `completion` once with NSAlertFirstButtonReturn + the index of
    // the button chosen.
    virtual void present(const Alert& alert, QWidget* window, std::function<void(int)> completion);

    static AlertPresenter& shared();
    // Both texts of a message box as plain text, whatever they hold.
    static void showPlainText(QMessageBox& box);
    // Not owned; nullptr restores the default.
    static void setShared(AlertPresenter* presenter);
};

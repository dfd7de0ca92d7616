#include "project/shell/interface/ShellUserInterface.h"

#include "platform/ui/AlertPresenter.h"
#include "project/core/QBLError.h"
#include "project/core/QBLLocalizedString.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <utility>
#include <vector>

namespace {

bool s_loopRunning = false;
std::vector<std::pair<QString, QString>> s_held;

}  // namespace

int ShellUserInterface::runModalAlert(const QString& message, const QString& informativeText, const QStringList& buttons)
{
    QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, QApplication::activeWindow());
    box.setInformativeText(informativeText);
    box.setWindowModality(Qt::ApplicationModal);
    QList<QAbstractButton*> made;
    for (const QString& title : buttons)
        made.append(static_cast<QAbstractButton*>(box.addButton(title, made.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole)));
    if (made.isEmpty())
        made.append(static_cast<QAbstractButton*>(box.addButton(QMessageBox::Ok)));
    box.exec();
    return int(made.indexOf(box.clickedButton()));
}

void ShellUserInterface::presentError(const PlatformError& error)
{
    showAlert(error.localizedDescription(), QString());
}

void ShellUserInterface::alert(const QBLError& error)
{
    showAlert(error.localizedDescription(), QString());
}

void ShellUserInterface::showAlert(const QString& message, const QString& informativeText)
{
    if (!s_loopRunning) {
        s_held.emplace_back(message, informativeText);
        return;
    }
    Alert alert;
    alert.style = Alert::Style::Critical;
    alert.messageText = message;
    alert.informativeText = informativeText;
    AlertPresenter::shared().present(alert, QApplication::activeWindow(), [](int) {});
}

void ShellUserInterface::loopStarted()
{
    s_loopRunning = true;
    const auto held = std::exchange(s_held, {});
    for (const auto& [message, informative] : held)
        showAlert(message, informative);
}

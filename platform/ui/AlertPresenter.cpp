/*
 * Shows an alert as a message box and reports the button chosen through a callback. shared() gives
 * the presenter set with setShared(), or else a built-in one that lasts for the whole program.
 * present() builds the box, makes its texts plain, then hands it with a completion to beginSheet()
 * or, without a window, to beginModalForm().
 */
#include "platform/ui/AlertPresenter.h"

#include "platform/ui/Sheets.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {
AlertPresenter* s_presenter = nullptr;
}

AlertPresenter::~AlertPresenter() = default;

AlertPresenter& AlertPresenter::shared()
{
    static AlertPresenter standard;
    return s_presenter ? *s_presenter : standard;
}

void AlertPresenter::setShared(AlertPresenter* presenter) { s_presenter = presenter; }

void AlertPresenter::showPlainText(QMessageBox& box)
{
    // Qt guesses rich text from a leading tag; the informative label is
    // made by setInformativeText and set here as well.
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>())
        if (label->objectName() == QLatin1String("qt_msgbox_label")
            || label->objectName() == QLatin1String("qt_msgbox_informativelabel"))
            label->setTextFormat(Qt::PlainText);
}

void AlertPresenter::present(const Alert& alert, QWidget* window, std::function<void(int)> completion)
{
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(alert.style == Alert::Style::Critical        ? QMessageBox::Critical
                 : alert.style == Alert::Style::Informational ? QMessageBox::Information
                                                              : QMessageBox::Warning);
    box->setText(alert.messageText);
    box->setInformativeText(alert.informativeText);
    showPlainText(*box);
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    QList<QAbstractButton*> buttons;
    for (qsizetype i = 0; i < titles.size(); ++i)
        buttons << box->addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    // An index outside the list falls back to the first button.
    box->setDefaultButton(static_cast<QPushButton*>(buttons.value(alert.defaultButton, buttons.front())));
    auto done = [box, buttons, completion = std::move(completion)](int) {
        // Read from the box, so this has to run before the box is deleted. The third button has
        // index 2 and gives 1002; with no button clicked indexOf() gives -1, which is raised to 0
        // and reported as the first button.
        const qsizetype index = std::max<qsizetype>(0, buttons.indexOf(box->clickedButton()));
        if (completion)
            completion(NSAlertFirstButtonReturn + int(index));
    };
    if (window)
        beginSheet(window, box, done);
    else
        beginModalForm(box, done);
}

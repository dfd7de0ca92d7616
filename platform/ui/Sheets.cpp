#include "platform/ui/Sheets.h"

#include <QDialog>
#include <QWidget>

SheetAnnouncer* SheetAnnouncer::forWindow(QWidget* window)
{
    if (!window)
        return nullptr;
    window = window->window();
    if (auto* existing = window->findChild<SheetAnnouncer*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new SheetAnnouncer(window);
}

namespace {

// QDialog::open() makes the dialog window-modal; an application-modal form is
// shown instead (neither runs a loop).
void openWithCompletion(QDialog* dialog, std::function<void(int)> completion)
{
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [completion = std::move(completion)](int code) {
                         if (completion)
                             completion(code);
                     },
                     Qt::SingleShotConnection);
    if (dialog->windowModality() == Qt::ApplicationModal)
        dialog->show();
    else
        dialog->open();
}

} // namespace

void beginSheet(QWidget* window, QDialog* sheet, std::function<void(int)> completion)
{
    if (!sheet)
        return;
    if (window) {
        window = window->window();
        emit SheetAnnouncer::forWindow(window)->willBeginSheet(sheet);
        if (sheet->parentWidget() != window)
            sheet->setParent(window, sheet->windowFlags() | Qt::Dialog);
    }
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);  // no window: a modal form
    openWithCompletion(sheet, std::move(completion));
}

void endSheet(QDialog* sheet, int returnCode)
{
    if (sheet)
        sheet->done(returnCode);
}

void beginModalForm(QDialog* form, std::function<void(int)> completion)
{
    if (!form)
        return;
    form->setWindowModality(Qt::ApplicationModal);
    openWithCompletion(form, std::move(completion));
}

#include "platform/ui/FilePanel.h"

#include "platform/ui/Sheets.h"

#include <QFileDialog>

namespace {
FilePanel* s_panel = nullptr;
}

FilePanel::~FilePanel() = default;

FilePanel& FilePanel::shared()
{
    static FilePanel standard;
    return s_panel ? *s_panel : standard;
}

void FilePanel::setShared(FilePanel* panel) { s_panel = panel; }

void FilePanel::run(const FilePanelRequest& request, QWidget* window,
                    std::function<void(int, const QList<QUrl>&)> completion)
{
    auto* dialog = new QFileDialog(window, request.title, request.directory);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    switch (request.mode) {
    case FilePanelRequest::Mode::Open:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        break;
    case FilePanelRequest::Mode::Save:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(request.nameFieldValue);
        break;
    case FilePanelRequest::Mode::ChooseDirectory:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        break;
    }
    if (!request.allowedFileTypes.isEmpty()) {
        QStringList patterns;
        for (const QString& type : request.allowedFileTypes)
            patterns << QStringLiteral("*.") + type;
        dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    auto done = [dialog, completion = std::move(completion)](int result) {
        const bool ok = result == QDialog::Accepted;
        if (completion)
            completion(ok ? NSModalResponseOK : NSModalResponseCancel, ok ? dialog->selectedUrls() : QList<QUrl>());
    };
    if (window)
        beginSheet(window, dialog, done);
    else
        beginModalForm(dialog, done);
}

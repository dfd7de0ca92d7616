#include "platform/ui/FilePanel.h"

#include "platform/ui/Sheets.h"
#include "platform/ui/ViewController.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

FilePanel* s_panel = nullptr;

// Qt's own dialog lays its controls out in a grid: the accessory takes a
// row of its own under them, across every column. The dialog grows by the
// accessory's height, so the file list keeps the rows it shows without one
// (squeezed, it showed a few empty rows and no files).
void addAccessory(QFileDialog& dialog, ViewController& accessory)
{
    const QSize without = dialog.sizeHint();
    QWidget* view = accessory.view();
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(view, grid->rowCount(), 0, 1, grid->columnCount());
    } else {
        view->setParent(&dialog);
        if (dialog.layout())
            dialog.layout()->addWidget(view);
    }
    const int spacing = dialog.layout() ? std::max(0, dialog.layout()->spacing()) : 0;
    dialog.resize(std::max(without.width(), view->sizeHint().width()),
                  without.height() + view->sizeHint().height() + spacing);
}

// Qt's list of files opens with its size, type and date columns too narrow
// for their texts ("59....KiB"). Each folder's entries, as they are read,
// widen them to fit (never narrower than the user left them).
void fitDetailColumns(QFileDialog& dialog)
{
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!view || !model)
        return;
    const auto fit = [view] {
        QHeaderView* header = view->header();
        int others = 0;
        for (int column = 1; column < header->count(); ++column) {
            const int fitting = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column);
            header->resizeSection(column, std::max(header->sectionSize(column), fitting));
            others += header->sectionSize(column);
        }
        // The names give up what the others took, down to a short name's
        // width, so the dates stay in sight.
        const int shortest = view->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 12;
        const int room = view->viewport()->width() - others;
        if (header->sectionSize(0) > room)
            header->resizeSection(0, std::max(shortest, room));
    };
    // Entries arrive in batches and are sorted after; one fit follows each
    // burst of them.
    auto pending = std::make_shared<bool>(false);
    const auto soon = [view, fit, pending] {
        if (std::exchange(*pending, true))
            return;
        QTimer::singleShot(0, view, [fit, pending] {
            *pending = false;
            fit();
        });
    };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, view, soon);
    QObject::connect(model, &QAbstractItemModel::dataChanged, view, soon);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, view, soon);
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, soon);
    // Qt's first size leaves the names little room beside those columns.
    const int wanted = view->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 72;
    const QSize laidOut = dialog.testAttribute(Qt::WA_Resized) ? dialog.size() : dialog.sizeHint();
    QSize size = laidOut.expandedTo(QSize(wanted, wanted * 6 / 10));
    if (const QWidget* parent = dialog.parentWidget())
        size = size.boundedTo(parent->window()->size() - QSize(40, 40)).expandedTo(laidOut);
    dialog.resize(size);
}

// A dialog that takes a package as one item: choosing it (Open, Return or
// a double click) ends the dialog with it instead of entering it.
class PackageFileDialog final : public QFileDialog {
public:
    PackageFileDialog(QWidget* parent, const QString& title, const QString& directory, const QStringList& extensions)
        : QFileDialog(parent, title, directory), m_extensions(extensions)
    {
        // A double click enters the folder first: step back out and choose it.
        connect(this, &QFileDialog::directoryEntered, this, [this](const QString& path) {
            if (!isPackage(path))
                return;
            const QFileInfo package(path);
            setDirectory(package.absolutePath());
            selectFile(package.fileName());
            QMetaObject::invokeMethod(this, [this] { accept(); }, Qt::QueuedConnection);
        });
    }

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (!files.isEmpty() && std::all_of(files.begin(), files.end(), [this](const QString& f) { return isPackage(f); }))
            return QDialog::accept();
        QFileDialog::accept();
    }

private:
    bool isPackage(const QString& path) const
    {
        const QFileInfo info(path);
        return info.isDir() && m_extensions.contains(info.suffix(), Qt::CaseInsensitive);
    }

    QStringList m_extensions;
};

}  // namespace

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
    auto* dialog = request.mode == FilePanelRequest::Mode::OpenPackages
                       ? new PackageFileDialog(window, request.title, request.directory, request.allowedFileTypes)
                       : new QFileDialog(window, request.title, request.directory);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    switch (request.mode) {
    case FilePanelRequest::Mode::Open:
    case FilePanelRequest::Mode::OpenPackages:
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
        // Files listed beside folders look choosable; the panel takes folders only.
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    if (!request.allowedFileTypes.isEmpty()) {
        QStringList patterns;
        for (const QString& type : request.allowedFileTypes)
            patterns << QStringLiteral("*.") + type;
        const QString joined = patterns.join(QLatin1Char(' '));
        QStringList filters{request.fileTypesName.isEmpty() ? joined
                                                            : QStringLiteral("%1 (%2)").arg(request.fileTypesName, joined)};
        if (!request.otherFilesName.isEmpty())
            filters << request.otherFilesName + QStringLiteral(" (*)");
        dialog->setNameFilters(filters);
    }
    if (!request.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, request.prompt);
    if (request.accessory)
        addAccessory(*dialog, *request.accessory);
    fitDetailColumns(*dialog);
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

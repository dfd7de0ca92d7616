#pragma once
// Open and save panels through one replaceable presenter, so tests answer
// them. The default is a non-native QFileDialog, as a sheet on the window
// (application-modal without one), never a nested loop.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;
class ViewController;

inline constexpr int NSModalResponseCancel = 0;
inline constexpr int NSModalResponseOK = 1;

struct FilePanelRequest {
    // OpenPackages: folders named with one of allowedFileTypes are
    // documents, listed beside the other folders and chosen as one item,
    // never entered; other folders are browsed as usual.
    enum class Mode { Open, Save, ChooseDirectory, OpenPackages };
    Mode mode = Mode::Open;
    QString title;
    QString directory;
    QString nameFieldValue;      // save panels
    QStringList allowedFileTypes;  // extensions without dot; empty: any
    // The name of the allowed types' filter; with `otherFilesName` too, a
    // second filter of that name admits any file.
    QString fileTypesName;
    QString otherFilesName;
    bool allowsMultipleSelection = false;
    // A view shown below the panel's own controls; the caller keeps the
    // controller to read it when the panel ends.
    std::shared_ptr<ViewController> accessory;
    QString prompt;  // the accept button's text; empty: the panel's own
};

class FilePanel {
public:
    virtual ~FilePanel();
    // Calls `completion` once with NSModalResponseOK and the chosen files,
    // or NSModalResponseCancel and none.
    virtual void run(const FilePanelRequest& request, QWidget* window,
                     std::function<void(int response, const QList<QUrl>& urls)> completion);

    static FilePanel& shared();
    // Not owned; nullptr restores the default.
    static void setShared(FilePanel* panel);
};

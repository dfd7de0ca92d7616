#pragma once
// Sheets and modal forms without nested event loops: a dialog is opened with
// open() (never exec()) and its completion runs when it finishes. A window
// announces each sheet before it begins, so the window's controller can close
// its popover.

#include <QObject>

#include <functional>

class QDialog;
class QWidget;

class SheetAnnouncer : public QObject {
    Q_OBJECT

public:
    // The announcer of `window` (made on first use, a child of the window).
    static SheetAnnouncer* forWindow(QWidget* window);

signals:
    void willBeginSheet(QDialog* sheet);

private:
    using QObject::QObject;
};

// Window-modal on `window`: announces the sheet, opens the dialog and calls
// `completion` once with the code it ended with. Over a window shown but
// not yet exposed, the dialog opens once the window has painted.
void beginSheet(QWidget* window, QDialog* sheet, std::function<void(int)> completion);
// Whether a sheet begun waits for its window's first paint to open.
bool sheetsWaitForFirstPaint();
void endSheet(QDialog* sheet, int returnCode);
// Application-modal form (a dialog asked for from a popover): opened the
// same way, without a nested loop.
void beginModalForm(QDialog* form, std::function<void(int)> completion);

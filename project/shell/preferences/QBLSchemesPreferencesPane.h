#pragma once
// The shared list of file-name schemes: switch any on or off, add schemes,
// edit and remove the ones that are not built in. The list saves itself.

#include "platform/ui/ViewController.h"

class QPushButton;
class QTableView;
class SchemesModel;
class QLabel;
class SchemeEditDelegate;

class QBLSchemesPreferencesPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(QBLSchemesPreferencesPane)
    enum Column { EnabledColumn, ExpressionColumn, LockedColumn };

    QTableView* table = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* removeButton = nullptr;
    // Why the last edit was refused; hidden after one that was taken.
    QLabel* refusalLabel = nullptr;

    // An expression whose file name for a sample name is one file name: no
    // "/" or NUL, and not "." or "..", so renders stay in their folder.
    static bool isAcceptableExpression(const QString& expression);
    // Empty for an acceptable expression; else why it is refused, with the
    // name it would make.
    static QString refusalForExpression(const QString& expression);

    void updateRemoveButton();
    void add();
    // Ends any editing without saving it, then removes the selected scheme.
    void remove();

protected:
    QWidget* loadView() override;

private:
    SchemesModel* m_model = nullptr;
    SchemeEditDelegate* m_delegate = nullptr;
};

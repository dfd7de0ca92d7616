/*
 * Shows the shared list of file-name schemes as a table with a check box, an expression and a
 * padlock for locked schemes. The table model holds no rows of its own but asks the shared list on
 * each call, so a change in the number of schemes must be followed by reload(). An edited
 * expression goes from the cell editor to setData(), which tries it on a sample name and then
 * either stores it or sends the reason to the label under the table. Adding and removing change
 * the shared list first, then reset the model and bring the selection and the remove button into
 * line.
 */
#include "project/shell/preferences/QBLSchemesPreferencesPane.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLAudioFilenameSchemes.h"
#include "project/shell/preferences/PreferencesControls.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <functional>

QBL_REGISTER_CLASS(QBLSchemesPreferencesPane, ViewController);

namespace {

QBLAudioFilenameSchemes& schemes()
{
    return QBLAudioFilenameSchemes::sharedInstance();
}

// A padlock drawn in the text colour, sharp at any ratio.
QIcon lockIcon(const QColor& color)
{
    QIcon icon;
    for (qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(16, 16) * ratio);
        // The pixmap is 16 or 32 pixels wide; the ratio scales the painter, so the same 16-unit
        // coordinates fill both.
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, 1.6));
        QPainterPath shackle;
        shackle.moveTo(5, 8);
        shackle.lineTo(5, 5.5);
        // The arc starts at the left end of its box, (5, 5.5), where the line stopped, and the
        // negative sweep takes it clockwise over the top to (11, 5.5).
        shackle.arcTo(QRectF(5, 2.5, 6, 6), 180, -180);
        shackle.lineTo(11, 8);
        painter.drawPath(shackle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(3.5, 7.5, 9, 7), 1.5, 1.5);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// Adapter between the table and the shared list: a row number is the scheme's index in that list.
class SchemesModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The reset brackets nothing because the list has already changed by the time this is called;
    // it makes the view ask for the rows again and drops its selection and open editors.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

    // Told of every edited expression: why it was refused, or empty.
    std::function<void(const QString&)> refused;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(schemes().countOfSchemes()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Looked up anew for each call; a null scheme gives an empty value here, a refused edit in
        // setData() and no flags in flags().
        const auto scheme = schemes().objectInSchemesAtIndex(index.row());
        if (!scheme)
            return {};
        switch (index.column()) {
        case QBLSchemesPreferencesPane::EnabledColumn:
            // Answering only the check-state role leaves the cell with a box and no text.
            return role == Qt::CheckStateRole ? QVariant(scheme->enabled() ? Qt::Checked : Qt::Unchecked) : QVariant();
        case QBLSchemesPreferencesPane::ExpressionColumn:
            return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(scheme->expression()) : QVariant();
        case QBLSchemesPreferencesPane::LockedColumn:
            if (role == Qt::DecorationRole && scheme->locked())
                return lockIcon(QApplication::palette().color(QPalette::Text));
            return {};
        }
        return {};
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        const auto scheme = schemes().objectInSchemesAtIndex(index.row());
        if (!scheme)
            return false;
        if (index.column() == QBLSchemesPreferencesPane::EnabledColumn && role == Qt::CheckStateRole) {
            scheme->setEnabled(value.toInt() == Qt::Checked);
        } else if (index.column() == QBLSchemesPreferencesPane::ExpressionColumn && role == Qt::EditRole) {
            const QString expression = value.toString();
            // flags() already keeps the view from editing a locked scheme; this also stops a
            // direct call, and leaves the refusal label as it was.
            if (scheme->locked())
                return false;
            const QString refusal = QBLSchemesPreferencesPane::refusalForExpression(expression);
            // Called for accepted expressions too, with an empty text, which is what hides an
            // earlier refusal.
            if (refused)
                refused(refusal);
            // Returning before setExpression() keeps the old expression, and the cell goes on
            // showing it.
            if (!refusal.isEmpty())
                return false;
            scheme->setExpression(expression);
        } else {
            return false;
        }
        emit dataChanged(index, index);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const auto scheme = schemes().objectInSchemesAtIndex(index.row());
        if (!scheme)
            return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == QBLSchemesPreferencesPane::EnabledColumn)
            flags |= Qt::ItemIsUserCheckable;
        if (index.column() == QBLSchemesPreferencesPane::ExpressionColumn && !scheme->locked())
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case QBLSchemesPreferencesPane::EnabledColumn:
            return QBLLocalizedString(QStringLiteral("QBLSchemesPreferencesPane_enabled"));
        case QBLSchemesPreferencesPane::ExpressionColumn:
            return QBLLocalizedString(QStringLiteral("QBLSchemesPreferencesPane_expression"));
        default:
            return QString();
        }
    }
};

// Remembers the open editor, so removing a row can drop it unsaved.
class SchemeEditDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // The view calls createEditor() as a const method, hence the mutable member. The QPointer
        // turns null by itself when the view deletes the editor after a normal edit.
        m_editor = editor;
        return editor;
    }

    QWidget* editor() const { return m_editor; }

    // Emits closeEditor without commitData, so the view shuts the editor and setData() is never
    // called with the typed text. Does nothing if no editor is open.
    void discardEditing()
    {
        if (QWidget* editor = m_editor)
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        m_editor = nullptr;
    }

private:
    mutable QPointer<QWidget> m_editor;
};

bool QBLSchemesPreferencesPane::isAcceptableExpression(const QString& expression)
{
    return refusalForExpression(expression).isEmpty();
}

QString QBLSchemesPreferencesPane::refusalForExpression(const QString& expression)
{
    // A temporary scheme that never enters the shared list; the test is on the name it produces,
    // not on the characters of the expression.
    const auto scheme = QBLAudioFilenameScheme::schemeWithExpression(expression);
    const QString filename = scheme->filenameForName(QStringLiteral("Sample"), QStringLiteral("L"), QStringLiteral("wav"));
    const char* key = nullptr;
    // The first match decides the message: a produced name of "../a" is reported for its slash,
    // while ".." alone reaches the last test. A name such as "a..b" passes all three.
    if (filename.contains(QLatin1Char('/')))
        key = "QBLSchemesPreferencesPane_refusedSlash";
    else if (filename.contains(QChar(0)))
        key = "QBLSchemesPreferencesPane_refusedNul";
    else if (filename == QLatin1String(".") || filename == QLatin1String(".."))
        key = "QBLSchemesPreferencesPane_refusedDots";
    if (!key)
        return {};
    QString shown = filename;
    shown.replace(QChar(0), QChar(0x2400));  // the NUL symbol: the text would end there
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), shown);
}

QWidget* QBLSchemesPreferencesPane::loadView()
{
    QWidget* view = PreferencesControls::paneView(QStringLiteral("Preferences_fileNames"));
    auto* column = new QVBoxLayout(view);
    table = new QTableView(view);
    m_model = new SchemesModel(table);
    m_delegate = new SchemeEditDelegate(table);
    table->setModel(m_model);
    table->setItemDelegate(m_delegate);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table->horizontalHeader()->setSectionResizeMode(EnabledColumn, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(ExpressionColumn, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(LockedColumn, QHeaderView::Fixed);
    table->setColumnWidth(LockedColumn, 28);
    table->setMinimumSize(420, 240);
    column->addWidget(table, 1);
    refusalLabel = new QLabel(view);
    refusalLabel->setWordWrap(true);
    refusalLabel->setTextFormat(Qt::PlainText);
    refusalLabel->hide();
    column->addWidget(refusalLabel);
    m_model->refused = [this](const QString& refusal) {
        refusalLabel->setText(refusal);
        refusalLabel->setVisible(!refusal.isEmpty());
    };
    auto* buttons = new QHBoxLayout;
    addButton = new QPushButton(QStringLiteral("+"), view);
    removeButton = new QPushButton(QStringLiteral("−"), view);
    for (QPushButton* button : {addButton, removeButton}) {
        // A click must not take the focus from an open editor, which would save it.
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedWidth(std::max(32, button->sizeHint().height()));
        buttons->addWidget(button);
    }
    buttons->addStretch();
    column->addLayout(buttons);
    connect(addButton, &QPushButton::clicked, this, [this] { add(); });
    connect(removeButton, &QPushButton::clicked, this, [this] { remove(); });
    // Must come after setModel(), which gives the table a new selection model; a connection made
    // earlier would listen to the old one.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateRemoveButton(); });
    // A model reset clears the selection without emitting selectionChanged, so the button needs
    // this second trigger.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { updateRemoveButton(); });
    updateRemoveButton();
    return view;
}

void QBLSchemesPreferencesPane::updateRemoveButton()
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    const auto scheme = rows.isEmpty() ? nullptr : schemes().objectInSchemesAtIndex(rows.first().row());
    // Disabled with no selection or a locked scheme. A disabled button sends no clicks, and
    // remove() itself does not look at the lock, so this state has to be kept current.
    removeButton->setEnabled(scheme && !scheme->locked());
}

void QBLSchemesPreferencesPane::add()
{
    // The index equals the current count, which appends: with 5 schemes the new one goes in at 5,
    // and after the reload the row count is 6 and the last row is 5.
    schemes().insertObject(QBLAudioFilenameScheme::schemeWithExpression(QStringLiteral("./ext/")), schemes().countOfSchemes());
    // The view has to learn of the new row before it can be selected or edited. The reset also
    // empties the selection, so selecting comes after it.
    m_model->reload();
    const int last = m_model->rowCount() - 1;
    table->selectRow(last);
    const QModelIndex expression = m_model->index(last, ExpressionColumn);
    table->setCurrentIndex(expression);
    // The line editor opens with its text selected.
    table->edit(expression);
}

void QBLSchemesPreferencesPane::remove()
{
    // Comes first, while the editor still belongs to the row about to go, so its text cannot be
    // written to the scheme that moves up into that row.
    m_delegate->discardEditing();
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // The row is read from the selection before the reload, because the reset clears it.
    schemes().removeObjectFromSchemesAtIndex(rows.first().row());
    m_model->reload();
    table->clearSelection();
    updateRemoveButton();
}

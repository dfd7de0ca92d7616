#pragma once
// What the shape, label and effect libraries list and how their rows are
// made. A row is a model object, a label-library entry or a header; its
// identity is the LibraryItem object, which a library keeps while the row
// stands for the same thing, so the animated refresh moves it instead of
// fading it. Row widgets are made by class name ("ShapeLibraryCellView",
// ...): a row class registers its factory; a name without one gets a plain
// text row. "groupCell" is the libraries' own header row.

#include "platform/ui/RowTableView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class EffectsCollection;
class Shape;

struct LibraryItem {
    // A header's text; empty for the other rows.
    QString header;
    std::shared_ptr<Shape> shape;
    std::shared_ptr<EffectsCollection> collection;
    // A label-library entry's index in the file, else -1, and the entry.
    int entry = -1;
    QVariantMap description;
    bool isHeader() const { return !shape && !collection && entry < 0; }
};
using LibraryItemPtr = std::shared_ptr<LibraryItem>;

// Items by what they stand for: the same key gives the same item while it
// is asked for at every refresh (`sweep` drops the others).
class LibraryItemCache {
public:
    LibraryItemPtr item(const void* key, const std::function<void(LibraryItem&)>& fill);
    // A header tied to `opener` (the row it opens): kept while the text is.
    LibraryItemPtr header(const void* opener, const QString& text);
    // Forgets every item not asked for since the last sweep.
    void sweep();
    void clear();

private:
    struct Entry {
        LibraryItemPtr item;
        bool used = false;
    };
    std::map<const void*, Entry> m_items;
    std::map<const void*, Entry> m_headers;
};

// A library's refresh: the animated row update by identity, unless more
// than a screenful of rows (256) would fade or move, where a reload shows
// as much and costs far less; without animation a reload.
bool isLargeChange(const QList<LibraryItemPtr>& displayed, const QList<LibraryItemPtr>& result);
void applyRows(QList<LibraryItemPtr>& displayed, const QList<LibraryItemPtr>& result, RowTableView& table,
               bool animated);

// The interface of a library row widget.
class LibraryRow {
public:
    virtual ~LibraryRow() = default;
    // Each row is given the one its item holds; none when it leaves its row.
    virtual void setShape(const std::shared_ptr<Shape>& shape) { (void)shape; }
    virtual void setLabelDescription(const QVariantMap& description) { (void)description; }
    virtual void setCollection(const std::shared_ptr<EffectsCollection>& collection) { (void)collection; }
    // The name's field, sized to the name: a shape drag's picture ends at
    // its right edge. An editable field calls `titleChanged` when an edit ends.
    virtual QLineEdit* textField() const = 0;
    // The row's picture (a label type's icon); null without one.
    virtual QPixmap image() const { return {}; }
    // Ends an edit of the name without a change.
    virtual void abortEditing();

    std::function<void()> titleChanged;
};

namespace LibraryRows {

inline const QString groupIdentifier = QStringLiteral("groupCell");
void registerRowClass(const QString& className, std::function<QWidget*()> factory);
// The registered row, else a plain text row.
QWidget* make(const QString& className);
// What `make` gives for one of the libraries' row classes.
std::function<QWidget*()> factory(const QString& className);
// Gives a row widget what its item holds (a header its text); nullptr
// empties a row leaving its place.
void show(QWidget* view, const LibraryItem* item);
// The platform's drag of what the drag pasteboard holds, from the rows.
void runDrag(RowTableView& table, const IndexSet& rows);
// The library's search field and table, one above the other, on `view`.
QLineEdit* addSearchField(QWidget* view, const QString& placeholderKey);
// A row's height for a line in `font`: the designed height, or the line
// and a point above and below where a larger system font needs more.
int rowHeight(const QFont& font, int designed);

}  // namespace LibraryRows

// A header: its text in small bold capitals on a band a shade off the list.
class LibraryGroupRow : public QWidget, public RowTableCell {
    Q_OBJECT
public:
    explicit LibraryGroupRow(QWidget* parent = nullptr);
    QLabel* textField() const { return m_text; }
    void setText(const QString& text);
    void setBackgroundStyle(qint64) override {}
    // The band's colour in a palette.
    static QColor backgroundColor(const QPalette& palette);
    // The header's bold, smaller text in a row whose font is `font`.
    static QFont textFont(QFont font);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_text;
};

// The stand-in row: the icon (label types) and the name, drawn; a custom
// effects collection's name is edited in a field shown on a double-click.
class PlainLibraryRow : public QWidget, public LibraryRow, public RowTableCell {
    Q_OBJECT
public:
    explicit PlainLibraryRow(QWidget* parent = nullptr);
    void setShape(const std::shared_ptr<Shape>& shape) override;
    void setLabelDescription(const QVariantMap& description) override;
    void setCollection(const std::shared_ptr<EffectsCollection>& collection) override;
    QLineEdit* textField() const override;
    QPixmap image() const override { return m_imageView->pixmap(); }
    QLabel* imageView() const { return m_imageView; }
    void setBackgroundStyle(qint64 style) override;
    void abortEditing() override;
    // Shows the field over the name of an editable row.
    void beginEditing();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void setName(const QString& name, bool editable);
    void endEditing();
    void layoutFields();
    // The name shown and whether it may be edited: the field's, or the ones
    // it has yet to take.
    QString name() const;
    bool isEditable() const;
    // Gives the field the name it has yet to take.
    void updateField() const;

    QLabel* m_imageView;
    QLineEdit* m_field;
    // Reloads fill thousands of rows whose field is hidden: setting its text
    // lays the text out, so it waits until the field is asked for.
    mutable std::optional<std::pair<QString, bool>> m_pendingName;
    std::shared_ptr<EffectsCollection> m_collection;
    QMetaObject::Connection m_nameConnection;
    qint64 m_style = 0;
    bool m_aborting = false;
};

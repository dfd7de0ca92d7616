#pragma once
// The metadata pane's rows: the item's title, its value in a control that
// suits the item's value type, and the popover button that opens the item
// in the metadata popover. One class per value type, registered as
// "MetadataPaneTable_<type>CellView"; an unknown type gets the base, which
// shows the title alone. Each row follows its item's value.

#include "platform/foundation/ObservationSet.h"
#include "project/popovers/PopoverRowView.h"
#include "platform/ui/RowTableView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <memory>

class MetadataItem;

class MetadataPaneTableCellView : public PopoverRowView, public RowTableCell {
    Q_OBJECT
public:
    static constexpr int TitleWidth = 130;
    static constexpr int Left = 6;
    static constexpr int PopupWidthLimit = 160;

    explicit MetadataPaneTableCellView(QWidget* parent = nullptr);
    ~MetadataPaneTableCellView() override;

    // The cell registered for a value type, the base for an unknown one.
    static MetadataPaneTableCellView* cellForValueType(const QString& valueType);
    static QString classNameForValueType(const QString& valueType);

    std::shared_ptr<MetadataItem> item() const { return m_item; }
    // Follows the item's value; nullptr ends the observation.
    void setItem(const std::shared_ptr<MetadataItem>& item);
    // Shows the value.
    virtual void update() {}
    // The control showing the value, none in the base.
    virtual QWidget* valueControl() const { return nullptr; }
    QLabel* titleText() const { return m_titleText; }
    void openPopover() override;
    void setBackgroundStyle(qint64 style) override;
    std::size_t observationCount() const { return m_observations.count(); }

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;
    // The title fits its column again.
    void resizeEvent(QResizeEvent* event) override;
    // A palette change applies the style's colours again.
    void changeEvent(QEvent* event) override;
    // Whether the value control narrows while the button shows.
    virtual bool narrowsForButton() const { return false; }
    // At most TitleWidth, less in a narrow pane.
    int titleWidth() const;
    // The value control's frame with the button hidden.
    QRect valueFrame() const;
    // A pop-up's width: its title in the regular font plus 27, at most 160
    // (its "fittedWidth", which layout reads).
    static void fitPopup(QWidget& popup, const QString& title);

private:
    // The item's title in the title column, cut with an ellipsis where it
    // does not fit.
    void fitTitle();
    std::shared_ptr<MetadataItem> m_item;
    ObservationSet m_observations;
    QLabel* m_titleText = nullptr;
    qint64 m_style = 0;
};

// A value shown (and for the simple types edited) in a line field.
class MetadataPaneTableFieldCellView : public MetadataPaneTableCellView {
    Q_OBJECT
public:
    explicit MetadataPaneTableFieldCellView(bool editable, QWidget* parent = nullptr);
    ~MetadataPaneTableFieldCellView() override;
    QLineEdit* valueText() const { return m_valueText; }
    QWidget* valueControl() const override { return m_valueText; }
    void update() override;
    // The field's action: writes the typed value.
    void valueTextChanged();

protected:
    bool narrowsForButton() const override { return true; }
    // The value as the field shows it.
    virtual QString textForValue(const QVariant& value) const = 0;
    // What the typed text stores; editable cells only.
    virtual QVariant valueForText(const QString& text) const { (void)text; return {}; }

private:
    QLineEdit* m_valueText = nullptr;
    bool m_editable;
};

class MetadataPaneTableBooleanCell : public MetadataPaneTableCellView {
    Q_OBJECT
public:
    explicit MetadataPaneTableBooleanCell(QWidget* parent = nullptr);
    QCheckBox* valueButton() const { return m_valueButton; }
    QWidget* valueControl() const override { return m_valueButton; }
    void update() override;

private:
    QCheckBox* m_valueButton = nullptr;
};

// musicalKey, musicalScale, playbackType and genreCode.
class MetadataPaneTablePopupCell : public MetadataPaneTableCellView {
    Q_OBJECT
public:
    explicit MetadataPaneTablePopupCell(const QString& valueType, QWidget* parent = nullptr);
    QComboBox* valuePopup() const { return m_valuePopup; }
    QWidget* valueControl() const override { return m_valuePopup; }
    void update() override;
    void valuePopupChanged();

private:
    QString m_valueType;
    QComboBox* m_valuePopup = nullptr;
};

// A pull-down of categories, those with instruments holding a submenu.
class MetadataPaneTableInstrumentCell : public MetadataPaneTableCellView {
    Q_OBJECT
public:
    explicit MetadataPaneTableInstrumentCell(QWidget* parent = nullptr);
    QToolButton* valuePopup() const { return m_valuePopup; }
    QWidget* valueControl() const override { return m_valuePopup; }
    void update() override;
    // The chosen action of the menu tree.
    void valuePopupChanged(QAction* chosen);

private:
    QToolButton* m_valuePopup = nullptr;
};

class MetadataPaneTableImageCell : public MetadataPaneTableCellView {
    Q_OBJECT
public:
    // The image's side: an image row's height less the margins.
    static constexpr int ImageSide = 80;
    explicit MetadataPaneTableImageCell(QWidget* parent = nullptr);
    QLabel* imageView() const { return m_imageView; }
    QWidget* noImageView() const { return m_noImageView; }
    QWidget* valueControl() const override { return m_imageView; }
    void update() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_imageView = nullptr;
    QWidget* m_noImageView = nullptr;
};

#pragma once
// The popover of one metadata item: a header naming the item, what it is
// and which file formats carry it (and that it is read-only), over an
// editor made by class name from the item's value type
// ("MetadataPopoverContent_<type>Accessory"); a type without an editor
// shows the header alone. Editors write each change straight to the item,
// as one undoable step, and follow its value.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/ViewController.h"
#include "project/window/PopoverContent.h"

#include <QLabel>
#include <QPointer>

#include <memory>

class FrameView;
class MetadataItem;

class MetadataPopoverHeaderView : public QWidget {
    Q_OBJECT
public:
    static constexpr double TextWidth = 303;
    explicit MetadataPopoverHeaderView(QWidget* parent = nullptr);
    // The title, the description text and the height for the item; nothing
    // for nullptr.
    void setItem(const MetadataItem* item);
    QString descriptionText() const { return m_description; }
    QLabel* titleText() const { return m_titleText; }
    // The height the item's text needs: text + 29, at least 54.
    double preferredHeight() const { return m_height; }
    // The description: the item's, then the formats and the read-only note.
    static QString descriptionFor(const MetadataItem& item);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_titleText = nullptr;
    QString m_description;
    double m_height = 54;
};

class MetadataPopoverContentAccessory : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(MetadataPopoverContentAccessory)
    std::shared_ptr<MetadataItem> item() const { return m_item; }
    // Follows the item's value; nullptr ends the observation.
    void setItem(const std::shared_ptr<MetadataItem>& item);
    // Shows the value in the controls.
    virtual void show() {}
    std::size_t observationCount() const { return m_observations.count(); }

protected:
    // Writes a new value (one undo step); nothing without an item.
    void write(const QVariant& value);

private:
    std::shared_ptr<MetadataItem> m_item;
    ObservationSet m_observations;
};

class MetadataPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(MetadataPopoverContent)
    static constexpr double Width = 362;

    MetadataPopoverContent();
    ~MetadataPopoverContent() override;

    std::shared_ptr<MetadataItem> item() const { return m_item; }
    void setItem(const std::shared_ptr<MetadataItem>& item);
    MetadataPopoverContentAccessory* accessory() const { return m_accessory.get(); }
    MetadataPopoverHeaderView* headerView() { view(); return m_header; }
    FrameView* contentView() { view(); return m_content; }

    static QString accessoryClassName(const QString& valueType);

protected:
    QWidget* loadView() override;

private:
    void layoutContent();

    std::shared_ptr<MetadataItem> m_item;
    std::shared_ptr<MetadataPopoverContentAccessory> m_accessory;
    FrameView* m_content = nullptr;
    MetadataPopoverHeaderView* m_header = nullptr;
};

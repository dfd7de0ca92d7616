#pragma once
// A row of icon tabs centred in a strip, one shown selected. The owner
// keeps the selection (setSelected); while a press is held the selection
// follows the pointer along the row and the pressed icon is drawn darker;
// the release calls the action. A press on no tab changes nothing.

#include "project/window/DrawnWidget.h"

#include <QImage>
#include <QList>

#include <functional>
#include <memory>

class TabBarItem {
public:
    static std::shared_ptr<TabBarItem> item() { return std::make_shared<TabBarItem>(); }

    QString identifier;
    QImage normalImage;    // its size (in points) sets the item's width
    QImage selectedImage;
    QRectF frame;          // in the bar, y-up; set by the bar
    int toolTipTag = -1;   // set by the bar
    bool isSelected() const { return selected; }
    bool selected = false;
};

class TabBar : public DrawnWidget {
    Q_OBJECT
public:
    explicit TabBar(QWidget* parent = nullptr);
    ~TabBar() override;

    void addItem(const std::shared_ptr<TabBarItem>& item);
    const QList<std::shared_ptr<TabBarItem>>& items() const { return m_items; }
    std::shared_ptr<TabBarItem> itemForIdentifier(const QString& identifier) const;
    void setSelected(bool selected, const std::shared_ptr<TabBarItem>& item);
    // Sent on the release after a press on a tab.
    void setAction(std::function<void(TabBar&)> action) { m_action = std::move(action); }
    bool isClicking() const { return m_clicking; }

    void recalculateItemFrames();
    // The tool tip of the item with the tag; empty for none.
    QString stringForToolTip(int tag) const;
    // The size of an image in points.
    static QSizeF pointSize(const QImage& image);

protected:
    void mouseDown(const MouseEvent& event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void draw(Painter& painter, const QRectF& bounds);
    void selectAlong(double x);

    QList<std::shared_ptr<TabBarItem>> m_items;
    std::function<void(TabBar&)> m_action;
    bool m_clicking = false;
};

#pragma once
// The details panes that list what the current workspace holds (analyses,
// burns, renders, metadata): what they do alike as they join a details
// area and hide, and coming forward when their records change.

#include "project/panes/CurrentWorkspaceFollower.h"
#include "project/window/Panes.h"

class RecordListPane : public DetailsPane {
    Q_OBJECT
public:
    // A record's row: its name over a details line.
    static constexpr double RowHeight = 36;

    // The rows let go first; then the pane follows the document of the
    // area's window and lists it afresh.
    void setDetailsArea(DetailsArea* area) override;
    // Hidden, the pane closes the popover one of its rows opened.
    void setHidden(bool hidden) override;
    // Lists the records, fading rows in and out when animated.
    virtual void updateWithAnimation(bool animated) = 0;

protected:
    // The follower is the subclass's member, used only once it is made.
    explicit RecordListPane(CurrentWorkspaceFollower& follower) : m_follower(follower) {}
    // Every row lets its object go, and the pane what it keeps of the old
    // document.
    virtual void detachAll() = 0;
    // Lists the document afresh.
    virtual void listAfresh() { updateWithAnimation(false); }
    // Closes the window's popover when one of the pane's rows opened it.
    virtual void closeRowPopover() = 0;
    // The pane's records changed: it comes to the front as `identifier`
    // and lists them, animated.
    void comeForward(const QString& identifier);

private:
    CurrentWorkspaceFollower& m_follower;
};

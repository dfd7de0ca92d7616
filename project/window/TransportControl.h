#pragma once
// The toolbar's transport: previous, play/stop and next side by side, and an
// arrow opening the kinds of locations previous and next jump between. It
// does no playback itself: it sends the document its actions by name (play
// and stop directly) and shows stop while the stream plays.

#include "project/window/ToolbarButton.h"

#include <QCheckBox>
#include <QList>

class TransportControlView : public DrawnWidget, public PopoverDelegate {
    Q_OBJECT
public:
    static constexpr QRectF PreviousRect{12, 1, 30, 22};
    static constexpr QRectF PlayStopRect{41, 1, 28, 22};
    static constexpr QRectF NextRect{68, 1, 30, 22};
    static constexpr QRectF PopoverRect{100, 0, 11, 23};

    explicit TransportControlView(class TransportControl* control);
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    void setDocument(const std::shared_ptr<Document>& document) { m_document = document; }
    bool isStopButton() const { return m_stopButton; }
    void setStopButton(bool stop);
    bool isPreviousHighlighted() const { return m_previousHighlighted; }
    bool isPlayStopHighlighted() const { return m_playStopHighlighted; }
    bool isNextHighlighted() const { return m_nextHighlighted; }
    void popoverWillClose(Popover& popover) override;

protected:
    void mouseDown(const MouseEvent& event) override;

private:
    void track(const QRectF& rect, bool* flag, std::function<void()> act);
    void draw(Painter& painter, const QRectF& bounds);
    void send(const QString& action);
    void togglePopover();

    QPointer<TransportControl> m_control;
    std::weak_ptr<Document> m_document;
    bool m_previousHighlighted = false;
    bool m_playStopHighlighted = false;
    bool m_nextHighlighted = false;
    bool m_stopButton = false;
};

class TransportControl : public ViewController, public ToolbarControl {
    Q_OBJECT
public:
    QBL_CLASS(TransportControl)
    ToolbarArea* toolbarArea() const { return m_toolbarArea; }
    void setToolbarArea(ToolbarArea* area) override;
    TransportControlView* transportView() { return static_cast<TransportControlView*>(view()); }

protected:
    QWidget* loadView() override;

private:
    void playingChanged();
    QPointer<ToolbarArea> m_toolbarArea;
    QMetaObject::Connection m_playing;
};

// The fourteen kinds of interesting locations, ticked as the document's set.
class TransportControlPopoverContent : public ToolbarButtonPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(TransportControlPopoverContent)
    void setDocument(const std::shared_ptr<Document>& document) override;
    void update() override;
    const QList<QCheckBox*>& buttons() const { return m_buttons; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void itemChanged(QCheckBox* button);
    QList<QCheckBox*> m_buttons;
    QMetaObject::Connection m_observation;
};

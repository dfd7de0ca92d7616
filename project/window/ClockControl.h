#pragma once
// The toolbar's clock: the playhead as text in the document's time format,
// refreshed 30 times a second while playing and on every move; a typed time
// moves the playhead; an arrow opens the choice of time format. TimeField is
// the time text field the clock and the workspace settings share.

#include "project/core/QBLTimeFormatter.h"
#include "project/window/ToolbarButton.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>

#include <array>

// A line edit showing seconds through a time formatter. Keys that no time
// text holds are refused as typed; an edit commits on Return or focus loss,
// and text the formatter cannot read beeps and commits nothing.
class TimeField : public QLineEdit {
    Q_OBJECT
public:
    explicit TimeField(QWidget* parent = nullptr);
    QBLTimeFormatter& formatter() { return m_formatter; }
    double doubleValue() const { return m_value; }
    // Shows the value; an edit in progress is dropped.
    void setDoubleValue(double seconds);
    // Formats the value again (after a formatter change).
    void refresh() { setDoubleValue(m_value); }
    // Commits an edit in progress now; false when the text did not read.
    bool commit();

signals:
    void valueCommitted(double seconds);

private:
    QBLTimeFormatter m_formatter;
    double m_value = 0;
    // What the text was last formatted from, bit for bit: the same value in
    // the same settings formats to the same text, and inspectors set every
    // field again at each opening.
    std::array<quint64, 6> m_formattedFrom{};
    QString m_formattedText;
    bool m_hasFormatted = false;
};

class ClockControlView : public DrawnWidget, public PopoverDelegate {
    Q_OBJECT
public:
    static constexpr QRectF ArrowRect{121, 0, 11, 23};
    explicit ClockControlView(class ClockControl* control);
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    void setDocument(const std::shared_ptr<Document>& document) { m_document = document; }
    void popoverWillClose(Popover& popover) override;

protected:
    void mouseDown(const MouseEvent& event) override;

private:
    QPointer<ClockControl> m_control;
    std::weak_ptr<Document> m_document;
};

class ClockControl : public ViewController, public ToolbarControl {
    Q_OBJECT
public:
    QBL_CLASS(ClockControl)
    static constexpr double RefreshInterval = 1.0 / 30;
    ~ClockControl() override;
    ToolbarArea* toolbarArea() const { return m_toolbarArea; }
    void setToolbarArea(ToolbarArea* area) override;
    void updateClock();
    TimeField* clockText() { view(); return m_clockText; }
    ClockControlView* clockView() { return static_cast<ClockControlView*>(view()); }
    bool hasRefreshTimer() const { return m_updateTimer != 0; }
    // How many refreshes have run (tests count them).
    quint64 refreshCount() const { return m_refreshes; }

protected:
    QWidget* loadView() override;

private:
    void stopTimer();
    void playingChanged();
    void clockChanged(double seconds);

    QPointer<ToolbarArea> m_toolbarArea;
    quint64 m_updateTimer = 0;
    QPointer<TimeField> m_clockText;
    std::vector<QMetaObject::Connection> m_observations;
    quint64 m_refreshes = 0;
};

// The time formats in eight groups (a pop-up over pages of radio buttons,
// each button's id a format number).
class ClockControlPopoverContent : public ToolbarButtonPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(ClockControlPopoverContent)
    void setDocument(const std::shared_ptr<Document>& document) override;
    void update() override;
    QComboBox* groupPopup() const { return m_groupPopup; }
    QStackedWidget* groupTabView() const { return m_groupTabView; }
    const QList<QButtonGroup*>& matrices() const { return m_matrices; }
    // The groups, each a title key and its format numbers.
    static const std::vector<std::pair<QString, std::vector<int>>>& groups();

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    QPointer<QComboBox> m_groupPopup;
    QPointer<QStackedWidget> m_groupTabView;
    QList<QButtonGroup*> m_matrices;
    QMetaObject::Connection m_observation;
};

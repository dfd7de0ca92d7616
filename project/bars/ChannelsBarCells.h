#pragma once
// The cells of a channels bar row and the bar's settings popover. Each
// cell follows its channel by observation and writes the user's change
// straight into the channel, whose setters register undo.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/RowTableView.h"
#include "project/window/BarPopoverContent.h"

#include <QWidget>

#include <memory>

class Channel;
class Layer;
class QCheckBox;
class QComboBox;
class QLineEdit;
class Workspace;

class ChannelsBarTableEnabledCellView : public QWidget {
    Q_OBJECT
public:
    explicit ChannelsBarTableEnabledCellView(QWidget* parent = nullptr);
    std::shared_ptr<Channel> channel() const { return m_channel; }
    void setChannel(const std::shared_ptr<Channel>& channel);
    QCheckBox* enabledButton() const { return m_enabledButton; }
    // The box was clicked with these modifiers (Option: this channel alone;
    // Command: every channel of the layer as the box says).
    void enabledChanged(Qt::KeyboardModifiers modifiers);

private:
    void update();
    std::shared_ptr<Channel> m_channel;
    ObservationSet m_observations;
    QCheckBox* m_enabledButton = nullptr;
};

// A line edit writing its text on Return or when it loses the focus, only
// when edited; "name" or "abbreviation" by the key given.
class ChannelsBarTableTextCellView : public QWidget {
    Q_OBJECT
public:
    ChannelsBarTableTextCellView(const char* key, QWidget* parent = nullptr);
    std::shared_ptr<Channel> channel() const { return m_channel; }
    void setChannel(const std::shared_ptr<Channel>& channel);
    QLineEdit* textField() const { return m_textField; }
    void update();
    void textChanged();

private:
    const char* m_key;
    std::shared_ptr<Channel> m_channel;
    ObservationSet m_observations;
    QLineEdit* m_textField = nullptr;
};

class ChannelsBarTableNameCellView : public ChannelsBarTableTextCellView {
    Q_OBJECT
public:
    explicit ChannelsBarTableNameCellView(QWidget* parent = nullptr) : ChannelsBarTableTextCellView("name", parent) {}
};

class ChannelsBarTableAbbreviationCellView : public ChannelsBarTableTextCellView {
    Q_OBJECT
public:
    explicit ChannelsBarTableAbbreviationCellView(QWidget* parent = nullptr)
        : ChannelsBarTableTextCellView("abbreviation", parent)
    {
    }
};

class ChannelsBarTableOutputCellView : public QWidget {
    Q_OBJECT
public:
    explicit ChannelsBarTableOutputCellView(QWidget* parent = nullptr);
    std::shared_ptr<Channel> channel() const { return m_channel; }
    void setChannel(const std::shared_ptr<Channel>& channel);
    std::shared_ptr<Layer> sonavelLayer() const { return m_layer; }
    void setSonavelLayer(const std::shared_ptr<Layer>& layer);
    std::shared_ptr<Workspace> workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    QComboBox* outputPopup() const { return m_outputPopup; }
    // Rebuilds the menu: "None", "Channel 1" ... "Channel n", and for a
    // one-channel layer "Channels 1-2"; selects the item of the routing.
    void update();
    void outputChanged();
    // Element by element, whole non-negative numbers only: a routing that is
    // anything else equals no item.
    static bool sameRouting(const QVariant& routing, const QVariantList& item);

private:
    std::shared_ptr<Channel> m_channel;
    std::shared_ptr<Layer> m_layer;
    std::shared_ptr<Workspace> m_workspace;
    ObservationSet m_observations;
    QComboBox* m_outputPopup = nullptr;
};

// One row: the four cells side by side.
class ChannelsBarRowView : public QWidget, public RowTableCell {
    Q_OBJECT
public:
    static constexpr int EnabledWidth = 26;
    static constexpr int AbbreviationWidth = 90;
    static constexpr int OutputWidth = 140;

    explicit ChannelsBarRowView(QWidget* parent = nullptr);
    ChannelsBarTableEnabledCellView* enabledCell() const { return m_enabled; }
    ChannelsBarTableNameCellView* nameCell() const { return m_name; }
    ChannelsBarTableAbbreviationCellView* abbreviationCell() const { return m_abbreviation; }
    ChannelsBarTableOutputCellView* outputCell() const { return m_output; }
    // Every cell given the channel (the output cell its layer and workspace
    // too); none ends their observations.
    void setChannel(const std::shared_ptr<Channel>& channel, const std::shared_ptr<Layer>& layer,
                    const std::shared_ptr<Workspace>& workspace);
    void setBackgroundStyle(qint64 style) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChannelsBarTableEnabledCellView* m_enabled = nullptr;
    ChannelsBarTableNameCellView* m_name = nullptr;
    ChannelsBarTableAbbreviationCellView* m_abbreviation = nullptr;
    ChannelsBarTableOutputCellView* m_output = nullptr;
    qint64 m_style = 0;
};

// The bar's settings: whether a click on channels selects their content.
class ChannelsBarPopoverContent : public BarPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(ChannelsBarPopoverContent)
    QCheckBox* setSelectionButton() { view(); return m_setSelectionButton; }
    void update() override;
    void itemChanged();

protected:
    QWidget* loadView() override;

private:
    QCheckBox* m_setSelectionButton = nullptr;
};

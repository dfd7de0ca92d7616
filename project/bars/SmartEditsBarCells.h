#pragma once
// The cells of the smart-edits bar's table, one class per column, made by
// the name "SmartEditsBarTableCellView_<column>". The bar gives each cell
// its row's objects through six setters (document, workspace, arrangement,
// channel, edit, bar, in that order) and takes them back with none. A cell
// follows its edit by observation and writes the user's change through the
// edit's own setters; with the bar's "edit all channels" on, a change
// reaches the matching edits of the other channels too (the matching set
// taken before anything is written).

#include "platform/foundation/ObservationSet.h"
#include "platform/foundation/ClassRegistry.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QMetaObject>

class Asset;
class Channel;
class Document;
class Edit;
class QBLAudioArrangement;
class QBLAudioArrangementChannel;
class QBLAudioArrangementEdit;
class QCheckBox;
class QComboBox;
class QLineEdit;
class SmartEditsBar;
class SmartEditsChannelFollower;
class TimeField;
class TimeFieldBinding;
class Workspace;

class SmartEditsBarTableCellView : public QWidget, public RegisteredObject {
    Q_OBJECT
public:
    QBL_CLASS(SmartEditsBarTableCellView)
    using Arrangement = std::shared_ptr<QBLAudioArrangement>;

    // The cell of the column ("<column>Cell" names the class
    // "SmartEditsBarTableCellView_<column>"); none for another name.
    static SmartEditsBarTableCellView* makeCell(const QString& identifier);
    template <class T>
    static void registerCellClass();

    explicit SmartEditsBarTableCellView(QWidget* parent = nullptr);
    ~SmartEditsBarTableCellView() override;

    virtual void setDocument(const std::shared_ptr<Document>& document) { m_document = document; }
    virtual void setWorkspace(const std::shared_ptr<Workspace>& workspace) { m_workspace = workspace; }
    virtual void setArrangement(const Arrangement& arrangement) { m_arrangement = arrangement; }
    virtual void setChannel(const std::shared_ptr<Channel>& channel) { m_channel = channel; }
    virtual void setEdit(const std::shared_ptr<Edit>& edit) { m_edit = edit; }
    virtual void setBar(SmartEditsBar* bar) { m_bar = bar; }

    std::shared_ptr<Document> document() const { return m_document; }
    std::shared_ptr<Workspace> workspace() const { return m_workspace; }
    Arrangement arrangement() const { return m_arrangement; }
    std::shared_ptr<Channel> channel() const { return m_channel; }
    std::shared_ptr<Edit> edit() const { return m_edit; }
    SmartEditsBar* bar() const { return m_bar; }
    // Observations in force, for tests: none once the cell holds nothing.
    virtual std::size_t observationCount() const { return m_observations.count() + m_followed.size(); }

    // The other edits of the row edit's arrangement with its location,
    // length, fade lengths and fade types, in channel and edit order.
    QList<std::shared_ptr<Edit>> matchingEdits() const;
    // The last edit of E's channel starting after E's start, at or before
    // its end, and ending after it; none when no edit does.
    static std::shared_ptr<Edit> editFollowingEdit(const std::shared_ptr<Edit>& edit);
    // The bar's flag (off without a bar).
    bool editAllChannels() const;
    // Refreshes the control from the model.
    virtual void update() {}
    // A double click on the cell: its text field takes the focus, all
    // selected; false for a cell without one. Clicks otherwise go through
    // text fields to the row, which they select.
    virtual bool beginEditing() { return false; }
    // Lets every setter go (none for all six).
    void clear();

protected:
    // Follows a key of the object (the row edit) until unfollow().
    void follow(QObject* object, const char* key);
    // Takes the row's edit, follows it at `keys` and shows it; the same edit
    // again changes nothing.
    void followEdit(const std::shared_ptr<Edit>& edit, const QList<const char*>& keys);
    // Takes the row's channel and shows again at every change of its edits.
    void followChannel(SmartEditsChannelFollower& follower, const std::shared_ptr<Channel>& channel);
    void unfollow();
    ObservationSet m_observations;

private slots:
    void modelChanged() { update(); }

private:
    std::vector<QMetaObject::Connection> m_followed;
    std::shared_ptr<Document> m_document;
    std::shared_ptr<Workspace> m_workspace;
    Arrangement m_arrangement;
    std::shared_ptr<Channel> m_channel;
    std::shared_ptr<Edit> m_edit;
    QPointer<SmartEditsBar> m_bar;
};

template <class T>
void SmartEditsBarTableCellView::registerCellClass()
{
    ClassRegistration<T, SmartEditsBarTableCellView>([](ClassDescriptor& d) {
        // Widgets belong to their parents, never to a shared pointer.
        d.factory = {};
        d.hooks.insert(QStringLiteral("makeCell"),
                       std::function<SmartEditsBarTableCellView*()>([] { return new T; }));
    });
}

// A check box showing one of the edit's boolean properties.
class SmartEditsBarButtonTableCellView : public SmartEditsBarTableCellView {
public:
    QBL_CLASS(SmartEditsBarButtonTableCellView)
    explicit SmartEditsBarButtonTableCellView(const char* key, QWidget* parent = nullptr);
    QCheckBox* button() const { return m_button; }
    const char* key() const { return m_key; }
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void update() override;
    // A click with these modifiers: Option turns this edit on and its
    // siblings off, Command sets them all to the opposite of this edit,
    // plain toggles this edit (and its matching edits).
    void buttonChanged(Qt::KeyboardModifiers modifiers);

private:
    const char* m_key;
    QCheckBox* m_button = nullptr;
};

// A time field on one of the edit's times, formatted as the document says.
class SmartEditsBarTimeTableCellView : public SmartEditsBarTableCellView {
public:
    QBL_CLASS(SmartEditsBarTimeTableCellView)
    explicit SmartEditsBarTimeTableCellView(const char* key, QWidget* parent = nullptr);
    TimeField* textField() const { return m_field; }
    const char* key() const { return m_key; }
    bool beginEditing() override;
    // The field joins the bar's time binding (the document's format, the
    // layer's rate, the workspace's tempo and meter), which every time
    // cell shares.
    void setBar(SmartEditsBar* bar) override;
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void update() override;
    // A committed value: clamped below at 0 unless a column says otherwise.
    virtual void timeValueChanged(double value);
    // The value under the key, to the matching edits, then the row edit.
    void setTimeValue(double value);

protected:
    // The edit keys that change what the field shows.
    virtual QList<const char*> observedKeys() const { return {m_key}; }
    // Shown, when the row edit has one.
    virtual std::optional<double> shownValue() const;

private:
    const char* m_key;
    TimeField* m_field = nullptr;
};

// A column's cell: the class made by the column's name, on its kind of cell
// and the edit key it shows. The class stays open for what the column adds.
#define SONAVEL_SMART_EDITS_CELL(Kind, Column, Key)                                                      \
    class SmartEditsBarTableCellView_##Column : public Kind {                                              \
    public:                                                                                                \
        QBL_CLASS(SmartEditsBarTableCellView_##Column)                                                     \
        explicit SmartEditsBarTableCellView_##Column(QWidget* parent = nullptr) : Kind(Key, parent) {}
#define SONAVEL_SMART_EDITS_TIME_CELL(Column, Key) SONAVEL_SMART_EDITS_CELL(SmartEditsBarTimeTableCellView, Column, Key)

SONAVEL_SMART_EDITS_TIME_CELL(location, "location")
};
SONAVEL_SMART_EDITS_TIME_CELL(length, "length")
};
SONAVEL_SMART_EDITS_TIME_CELL(start, "location")
    void timeValueChanged(double value) override;
};
SONAVEL_SMART_EDITS_TIME_CELL(end, "end")
    void timeValueChanged(double value) override;

protected:
    QList<const char*> observedKeys() const override { return {"location", "length"}; }
    std::optional<double> shownValue() const override;
};
SONAVEL_SMART_EDITS_TIME_CELL(assetStart, "assetStart")
    void timeValueChanged(double value) override;
};
SONAVEL_SMART_EDITS_TIME_CELL(startFadeLength, "startFadeLength")
    void timeValueChanged(double value) override;
};
SONAVEL_SMART_EDITS_TIME_CELL(endFadeLength, "endFadeLength")
    void timeValueChanged(double value) override;
};

// The edits of one channel as the crossfade and channels cells see them:
// every edit's times and fade types, and the edit list, observed once for
// all the cells that follow the channel (a cell per row would observe every
// edit again), told to them by `changed`.
class SmartEditsChannelWatcher : public QObject {
    Q_OBJECT
public:
    // The channel's watcher, shared while someone holds it (main thread).
    static std::shared_ptr<SmartEditsChannelWatcher> forChannel(const std::shared_ptr<QBLAudioArrangementChannel>& channel);
    explicit SmartEditsChannelWatcher(const std::shared_ptr<QBLAudioArrangementChannel>& channel);
    ~SmartEditsChannelWatcher() override;

    // What the cells compare, read once per change for all of them (each
    // getter of an edit takes its lock).
    struct Values {
        QBLAudioArrangementEdit* edit;
        double location, length, startFadeLength, endFadeLength;
        QString startFadeType, endFadeType;
        double end() const { return location + length; }
        bool matches(const Values& other) const;
    };
    const std::vector<Values>& values();
    // The edit following `edit` (see editFollowingEdit), from the values.
    std::shared_ptr<Edit> following(const Edit& edit);
    // Whether an edit's values match `row`.
    bool containsMatch(const Values& row);

signals:
    void changed();

private:
    void observeEdit(QObject* edit);
    void noteChange();
    // One edit's entry read again (the others stand).
    void refresh(QBLAudioArrangementEdit* edit);
    const void* m_key;
    ObservationSet m_observations;
    ToManyMirror<QBLAudioArrangementEdit> m_edits;
    std::vector<Values> m_values;
    std::unordered_map<const void*, std::size_t> m_index;
    bool m_valuesCurrent = false;
    // Indexes of m_values by location, for following(); none while a
    // location is not a number.
    std::vector<std::size_t> m_byLocation;
    bool m_byLocationCurrent = false;
    void sortByLocation();
};

// A cell's hold on a channel's watcher; none lets go.
class SmartEditsChannelFollower {
public:
    SmartEditsChannelFollower() = default;
    SmartEditsChannelFollower(const SmartEditsChannelFollower&) = delete;
    SmartEditsChannelFollower& operator=(const SmartEditsChannelFollower&) = delete;
    ~SmartEditsChannelFollower() { follow(nullptr, {}); }
    void follow(const std::shared_ptr<QBLAudioArrangementChannel>& channel, std::function<void()> changed);
    std::size_t count() const { return m_watcher ? 1 : 0; }
    SmartEditsChannelWatcher* watcher() const { return m_watcher.get(); }

private:
    std::shared_ptr<SmartEditsChannelWatcher> m_watcher;
    QMetaObject::Connection m_connection;
};

// The crossfade with the following edit: every edit of the row's channel
// is followed, since the following edit may change with any of them.
class SmartEditsBarCrossfadeTimeTableCellView : public SmartEditsBarTimeTableCellView {
public:
    QBL_CLASS(SmartEditsBarCrossfadeTimeTableCellView)
    explicit SmartEditsBarCrossfadeTimeTableCellView(QWidget* parent = nullptr);
    void setChannel(const std::shared_ptr<Channel>& channel) override;
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void update() override;
    std::size_t observationCount() const override
    {
        return SmartEditsBarTableCellView::observationCount() + m_follower.count();
    }
    // A..B, the span the two fades cover: A = min(E's end − its end fade,
    // N's start), B = max(N's start + its start fade, E's end).
    static std::pair<double, double> span(const Edit& edit, const Edit& following);

protected:
    QList<const char*> observedKeys() const override { return {}; }
    std::shared_ptr<Edit> following() const;
    // The span of the row's crossfade; none without a following edit.
    std::optional<std::pair<double, double>> shownSpan() const;

private:
    SmartEditsChannelFollower m_follower;
};

class SmartEditsBarTableCellView_crossfadeCenter : public SmartEditsBarCrossfadeTimeTableCellView {
public:
    QBL_CLASS(SmartEditsBarTableCellView_crossfadeCenter)
    using SmartEditsBarCrossfadeTimeTableCellView::SmartEditsBarCrossfadeTimeTableCellView;
    void timeValueChanged(double value) override;

protected:
    std::optional<double> shownValue() const override;
};

class SmartEditsBarTableCellView_crossfadeLength : public SmartEditsBarCrossfadeTimeTableCellView {
public:
    QBL_CLASS(SmartEditsBarTableCellView_crossfadeLength)
    using SmartEditsBarCrossfadeTimeTableCellView::SmartEditsBarCrossfadeTimeTableCellView;
    void timeValueChanged(double value) override;

protected:
    std::optional<double> shownValue() const override;
};

SONAVEL_SMART_EDITS_CELL(SmartEditsBarButtonTableCellView, enabled, "enabled")
};

SONAVEL_SMART_EDITS_CELL(SmartEditsBarButtonTableCellView, locked, "locked")
};

SONAVEL_SMART_EDITS_CELL(SmartEditsBarButtonTableCellView, phaseInverted, "phaseInverted")
};

SONAVEL_SMART_EDITS_CELL(SmartEditsBarButtonTableCellView, reversed, "reversed")
};

// A plain text field: Return or focus loss writes edited text only.
class SmartEditsBarTextTableCellView : public SmartEditsBarTableCellView {
public:
    QBL_CLASS(SmartEditsBarTextTableCellView)
    explicit SmartEditsBarTextTableCellView(QWidget* parent = nullptr);
    QLineEdit* textField() const { return m_field; }
    bool beginEditing() override;

protected:
    virtual void textChanged() {}

private:
    QLineEdit* m_field = nullptr;
};

class SmartEditsBarTableCellView_name : public SmartEditsBarTextTableCellView {
public:
    QBL_CLASS(SmartEditsBarTableCellView_name)
    using SmartEditsBarTextTableCellView::SmartEditsBarTextTableCellView;
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void update() override;

protected:
    void textChanged() override;
};

// The abbreviations of the channels holding an edit like the row's, by "/".
class SmartEditsBarTableCellView_channels : public SmartEditsBarTextTableCellView {
public:
    QBL_CLASS(SmartEditsBarTableCellView_channels)
    explicit SmartEditsBarTableCellView_channels(QWidget* parent = nullptr);
    void setArrangement(const Arrangement& arrangement) override;
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void update() override;
    std::size_t observationCount() const override
    {
        return SmartEditsBarTableCellView::observationCount() + m_followers.size();
    }

private:
    void observeChannel(const std::shared_ptr<QBLAudioArrangementChannel>& channel);
    ToManyMirror<QBLAudioArrangementChannel> m_channels;
    std::map<const void*, std::unique_ptr<SmartEditsChannelFollower>> m_followers;
};

// Decibels; "-∞" for a gain of 0, and read back as 0.
class SmartEditsBarTableCellView_gain : public SmartEditsBarTextTableCellView {
public:
    QBL_CLASS(SmartEditsBarTableCellView_gain)
    using SmartEditsBarTextTableCellView::SmartEditsBarTextTableCellView;
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void update() override;
    static QString text(float gain);
    static std::optional<float> gain(const QString& text);

protected:
    void textChanged() override;
};

// A pop-up cell.
class SmartEditsBarPopupTableCellView : public SmartEditsBarTableCellView {
public:
    QBL_CLASS(SmartEditsBarPopupTableCellView)
    explicit SmartEditsBarPopupTableCellView(QWidget* parent = nullptr);
    QComboBox* popup() const { return m_popup; }

protected:
    virtual void popupChanged() {}

private:
    QComboBox* m_popup = nullptr;
};

class SmartEditsBarTableCellView_color : public SmartEditsBarPopupTableCellView {
public:
    QBL_CLASS(SmartEditsBarTableCellView_color)
    explicit SmartEditsBarTableCellView_color(QWidget* parent = nullptr);
    ~SmartEditsBarTableCellView_color() override;
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void update() override;

protected:
    void popupChanged() override;

private:
    int m_titlesObserver = 0;
};

// The fade types we offer, in our order, each item carrying its name.
class SmartEditsBarFadeTypeTableCellView : public SmartEditsBarPopupTableCellView {
public:
    QBL_CLASS(SmartEditsBarFadeTypeTableCellView)
    explicit SmartEditsBarFadeTypeTableCellView(const char* key, QWidget* parent = nullptr);
    static QStringList fadeTypes();
    // The width a fade type column needs to show its pop-up's longest title
    // whole in the cells' font.
    static int columnWidth();
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void update() override;

protected:
    void popupChanged() override;

private:
    const char* m_key;
};

SONAVEL_SMART_EDITS_CELL(SmartEditsBarFadeTypeTableCellView, startFadeType, "startFadeType")
};

SONAVEL_SMART_EDITS_CELL(SmartEditsBarFadeTypeTableCellView, endFadeType, "endFadeType")
};

// The asset channels of the row edit's rate, "name" or "name (abbreviation)".
class SmartEditsBarTableCellView_asset : public SmartEditsBarPopupTableCellView {
public:
    QBL_CLASS(SmartEditsBarTableCellView_asset)
    using SmartEditsBarPopupTableCellView::SmartEditsBarPopupTableCellView;
    void setDocument(const std::shared_ptr<Document>& document) override;
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void update() override;

protected:
    void popupChanged() override;

private:
    void observeAsset(const std::shared_ptr<Asset>& asset);
    // The asset and channel index holding an edit with the key (last hit).
    std::pair<std::shared_ptr<Asset>, qsizetype> assetHoldingKey(const QString& key) const;
    ToManyMirror<Asset> m_assets;
};

class SmartEditsBarTableCellView_crossfadeFadeType : public SmartEditsBarPopupTableCellView {
public:
    QBL_CLASS(SmartEditsBarTableCellView_crossfadeFadeType)
    explicit SmartEditsBarTableCellView_crossfadeFadeType(QWidget* parent = nullptr);
    void setChannel(const std::shared_ptr<Channel>& channel) override;
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void update() override;
    std::size_t observationCount() const override
    {
        return SmartEditsBarTableCellView::observationCount() + m_follower.count();
    }

protected:
    void popupChanged() override;

private:
    SmartEditsChannelFollower m_follower;
};

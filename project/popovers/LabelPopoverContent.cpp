/*
 * Builds the editor for one label and keeps it in step with that label. setLabel subscribes to the
 * label and its metadata items, update fills the controls, and itemChanged writes a user's edit
 * back to the label. The label's signals then refresh the controls, so the label stays the one
 * source of the values shown. Below the common fields sits at most one accessory box, picked by
 * the label's type, and the view's height follows it. Methods that touch the controls in response
 * to the label check that the view is loaded, since signals may come earlier.
 */
#include "project/popovers/LabelPopoverContent.h"

#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/PopoverFields.h"
#include "project/window/FrameView.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>

QBL_REGISTER_CLASS(LabelPopoverContent, ViewController);

namespace {

QString labelText(const QString& key)
{
    return QBLLocalizedString(key);
}

// The item whose data equals `value`, else none.
void selectData(QComboBox* popup, const QVariant& value)
{
    // Index -1 leaves the popup without a selection. The validity test matters because an item
    // without data holds an invalid QVariant, which would otherwise match an absent value.
    int index = -1;
    for (int i = 0; i < popup->count(); ++i)
        if (value.isValid() && popup->itemData(i) == value)
            index = i;
    popup->setCurrentIndex(index);
}

// The heights of the accessory boxes.
constexpr double LoopBoxHeight = 104;
// Each height follows from the rows loadView puts in the box. Here the last of seven text rows
// starts at 74 + 6 * 22 = 206 and is 20 high, so it ends at 226 and leaves 6 below. Adding a row
// means raising the height as well.
constexpr double TrackBoxHeight = 232;
constexpr double NoteBoxHeight = 78;
constexpr double SyncBoxHeight = 78;

}  // namespace

LabelPopoverContent::LabelPopoverContent() = default;

LabelPopoverContent::~LabelPopoverContent() = default;

// fillTypeMenu offers either this list or pointTypes, depending on the label, so a choice in the
// menu stays within the label's own kind.
QStringList LabelPopoverContent::rangeTypes()
{
    return {QStringLiteral("region"), QStringLiteral("loop"), QStringLiteral("track"), QStringLiteral("take"),
            QStringLiteral("event")};
}

QStringList LabelPopoverContent::pointTypes()
{
    return {QStringLiteral("marker"), QStringLiteral("slice"), QStringLiteral("cue"), QStringLiteral("chapter"),
            QStringLiteral("index"), QStringLiteral("note"), QStringLiteral("sync")};
}

// As in the other value lists, each string is both the data stored in the label and the ending of
// the menu item's localization key, and the order is that of the menu.
QStringList LabelPopoverContent::loopTypes()
{
    return {QStringLiteral("forward"), QStringLiteral("forwardBackward"), QStringLiteral("backward")};
}

QStringList LabelPopoverContent::loopPhases()
{
    return {QStringLiteral("sustain"), QStringLiteral("release")};
}

// iXML's SYNC_POINT_TYPE and SYNC_POINT_FUNCTION values.
QStringList LabelPopoverContent::syncLocationTypes()
{
    return {QStringLiteral("RELATIVE"), QStringLiteral("ABSOLUTE")};
}

QStringList LabelPopoverContent::syncFunctions()
{
    return {QStringLiteral("PRE_RECORD_SAMPLECOUNT"), QStringLiteral("SLATE_GENERIC"), QStringLiteral("SLATE_START"),
            QStringLiteral("SLATE_END"), QStringLiteral("SLATE_CLAP"), QStringLiteral("MARK_GENERIC"),
            QStringLiteral("MARK_START"), QStringLiteral("MARK_END"), QStringLiteral("MARK_MUSIC_START"),
            QStringLiteral("MARK_MUSIC_END"), QStringLiteral("MARK_CLAP")};
}

// The time fields get the same document through m_timeFields, so the two are changed together.
void LabelPopoverContent::setDocument(const std::shared_ptr<Document>& document)
{
    if (document == m_document)
        return;
    m_document = document;
    m_timeFields.setDocument(document);
}

void LabelPopoverContent::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == m_workspace)
        return;
    m_workspace = workspace;
    m_timeFields.setWorkspace(workspace);
}

// Moves the observations from the old label to the new one, or just ends them for nullptr. The
// controls are not refilled here; update does that and has to be called separately.
void LabelPopoverContent::setLabel(const std::shared_ptr<Label>& label)
{
    if (label == m_label)
        return;
    if (m_label)
        m_observations.removeAll(m_label.get());
    // Items are held weakly, so those already destroyed are skipped.
    for (const auto& weak : std::as_const(m_items))
        if (const auto item = weak.lock())
            m_observations.removeAll(item.get());
    m_items.clear();
    m_label = label;
    if (!label)
        return;
    // The sample rate is read once, as the formatters are set up.
    if (const auto layer = label->layer())
        m_timeFields.setSampleRate(layer->sampleRate());
    // A new type changes both the selected menu item and the accessory box that belongs to it.
    m_observations.connect(label.get(), &Label::typeChanged, [this] {
        selectType();
        updateAccessory();
    });
    // The end field depends on location and length alike, so either signal refreshes the three
    // time fields together.
    m_observations.connect(label.get(), &Label::locationChanged, [this] { updateLocationTexts(); });
    m_observations.connect(label.get(), &Label::lengthChanged, [this] { updateLocationTexts(); });
    m_observations.connect(label.get(), &Label::metadataChanged, [this](const ToManyChange&) {
        // Items carry no index of their own: observe the list as it now stands.
        const auto label = m_label;
        // Dropping the old items first keeps an item that remains in the list from being observed
        // a second time.
        for (const auto& weak : std::as_const(m_items))
            if (const auto item = weak.lock())
                m_observations.removeAll(item.get());
        m_items.clear();
        for (const auto& item : label->metadata())
            observeItem(item);
        // "locked" is not among the keys of updateMetadataControls, so its box is set here.
        if (isViewLoaded())
            m_lockedButton->setChecked(value(QStringLiteral("locked")).toBool());
        // The lock decides whether the time fields can be edited, so they follow a change of it.
        updateLocationTexts();
        // An item added or removed (a value set or cleared) shows in its
        // control too, not only a changed value of a kept item.
        if (isViewLoaded())
            updateMetadataControls();
    });
    for (const auto& item : label->metadata())
        observeItem(item);
}

// Takes any QObject from the metadata list but watches only a LabelMetadataItem. The key is copied
// into the connection, so the handler needs no pointer to the item and reads the current value
// from the label.
void LabelPopoverContent::observeItem(const std::shared_ptr<QObject>& item)
{
    const auto labelItem = std::dynamic_pointer_cast<LabelMetadataItem>(item);
    if (!labelItem)
        return;
    m_items.append(item);
    m_observations.connect(labelItem.get(), &LabelMetadataItem::valueChanged,
                           [this, key = labelItem->key()] { itemValueChanged(key); });
}

// Without a label the result is an invalid QVariant, which callers see as false or as an empty
// text.
QVariant LabelPopoverContent::value(const QString& key) const
{
    return m_label ? m_label->valueForUndefinedKey(key) : QVariant();
}

// Creates the controls without values or connections; awakeFromNib and update add those. The
// common fields are placed from the top of the view, the accessory boxes are prepared but hidden,
// and the close button is held at the bottom.
QWidget* LabelPopoverContent::loadView()
{
    auto* view = new FrameView;
    m_frameView = view;
    // Sized first: frames below are given against this height.
    view->setBoundsSize({Width, PlainHeight});
    view->resize(int(Width), int(PlainHeight));
    // The fields stay at the top as the view grows for an accessory.
    const unsigned top = kCALayerMinYMargin;
    // Frames in the view count upward from its bottom edge, while the layout is easier to give
    // from the top. A field 40 from the top and 22 high gets y = PlainHeight - 62. The flexible
    // margin below then keeps it at the top when the view grows.
    auto place = [&](QWidget* w, double x, double yFromTop, double width, double height = 22) {
        view->setFrame(w, QRectF(x, PlainHeight - yFromTop - height, width, height));
        view->setAutoresizingMask(w, top);
    };
    // Captions end at x = 84, which leaves 6 before the fields at 90.
    auto caption = [&](const QString& key, double yFromTop) {
        auto* l = new QLabel(labelText(key), view);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        place(l, 0, yFromTop, 84);
    };
    m_lockedButton = new QCheckBox(labelText(QStringLiteral("LabelPopoverContent_locked")), view);
    place(m_lockedButton, 90, 10, 200);
    caption(QStringLiteral("LabelPopoverContent_nameLabel"), 40);
    m_nameText = new QLineEdit(view);
    place(m_nameText, 90, 40, 200);
    caption(QStringLiteral("LabelPopoverContent_typeLabel"), 70);
    m_typePopup = new QComboBox(view);
    place(m_typePopup, 90, 70, 140, 24);
    m_locationText = new TimeField(view);
    m_lengthText = new TimeField(view);
    m_endText = new TimeField(view);
    const std::pair<const char*, TimeField*> times[] = {{"LabelPopoverContent_locationLabel", m_locationText},
                                                        {"LabelPopoverContent_lengthLabel", m_lengthText},
                                                        {"LabelPopoverContent_endLabel", m_endText}};
    // The three rows lie at 104, 134 and 164 from the top.
    double y = 104;
    for (const auto& [key, field] : times) {
        caption(QString::fromLatin1(key), y);
        field->setAlignment(Qt::AlignRight);
        place(field, 90, y, 140);
        y += 30;
    }
    // Nothing is written from the end: it shows location + length.
    m_endText->setEnabled(false);

    // A box starts hidden and without a parent; updateAccessory decides later which one shows.
    auto box = [&](const char* key) {
        auto* b = new QGroupBox(labelText(QString::fromLatin1(key)));
        b->hide();
        return b;
    };
    // The parent is set before the geometry because the frame is in the parent's coordinates.
    // Inside a box these are plain Qt coordinates, counted down from the top, unlike those of
    // `place`. The box also takes ownership of the control.
    auto field = [](QWidget* parent, const QRectF& frame, QWidget* w) {
        w->setParent(parent);
        w->setGeometry(frame.toRect());
        return w;
    };
    auto label = [](QWidget* parent, const QString& key, const QRectF& frame) {
        auto* l = new QLabel(QBLLocalizedString(key), parent);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setGeometry(frame.toRect());
    };
    // The visible text is localized and the raw value is kept as item data. Selecting and writing
    // back go through the data, so neither depends on the language.
    auto menu = [](const QString& prefix, const QStringList& values) {
        auto* popup = new QComboBox;
        for (const QString& v : values)
            popup->addItem(QBLLocalizedString(prefix + v), v);
        // A label without the value (or with one outside the menu) selects
        // no item; say so rather than show a blank button.
        popup->setPlaceholderText(QBLLocalizedString(QStringLiteral("LabelPopoverContent_notSet")));
        return popup;
    };

    m_loopBox = box("LabelPopoverContent_loopBox");
    m_loopBox->setFixedSize(283, int(LoopBoxHeight));
    // This box shows the opposite of the stored "skip" value, both when it is filled and when it
    // is written.
    m_loopEnabledButton = new QCheckBox(labelText(QStringLiteral("LabelPopoverContent_loopEnabled")));
    field(m_loopBox, {86, 22, 185, 22}, m_loopEnabledButton);
    m_loopTypePopup = menu(QStringLiteral("LabelPopoverContent_loopType_"), loopTypes());
    label(m_loopBox, QStringLiteral("LabelPopoverContent_loopTypeLabel"), {0, 48, 80, 24});
    field(m_loopBox, {86, 48, 185, 24}, m_loopTypePopup);
    m_loopPhasePopup = menu(QStringLiteral("LabelPopoverContent_loopPhase_"), loopPhases());
    label(m_loopBox, QStringLiteral("LabelPopoverContent_loopPhaseLabel"), {0, 74, 80, 24});
    field(m_loopBox, {86, 74, 185, 24}, m_loopPhasePopup);

    m_trackBox = box("LabelPopoverContent_trackBox");
    m_trackBox->setFixedSize(283, int(TrackBoxHeight));
    m_isrcText = new QLineEdit;
    label(m_trackBox, QStringLiteral("LabelPopoverContent_isrcLabel"), {0, 22, 80, 22});
    field(m_trackBox, {86, 22, 185, 22}, m_isrcText);
    m_scmsButton = new QCheckBox(labelText(QStringLiteral("LabelPopoverContent_scms")));
    field(m_trackBox, {86, 48, 80, 22}, m_scmsButton);
    m_preEmphasisButton = new QCheckBox(labelText(QStringLiteral("LabelPopoverContent_preEmphasis")));
    field(m_trackBox, {170, 48, 110, 22}, m_preEmphasisButton);
    // Holds pointers to the members, so the loop can create each field and store it in its member
    // in one pass. The key just forms the caption; itemChanged and itemValueChanged have their own
    // tables from field to stored key, which a new field needs too.
    const std::pair<const char*, QPointer<QLineEdit>*> trackFields[] = {
        {"performer", &m_performerText}, {"composer", &m_composerText}, {"songwriter", &m_songwriterText},
        {"arranger", &m_arrangerText},   {"message", &m_messageText},   {"other", &m_otherText},
        {"userText", &m_userText}};
    double ty = 74;
    for (const auto& [key, member] : trackFields) {
        *member = new QLineEdit;
        label(m_trackBox, QStringLiteral("LabelPopoverContent_%1Label").arg(QString::fromLatin1(key)), {0, ty, 80, 20});
        field(m_trackBox, {86, ty, 185, 20}, *member);
        ty += 22;
    }

    m_noteBox = box("LabelPopoverContent_noteBox");
    m_noteBox->setFixedSize(283, int(NoteBoxHeight));
    m_priorityPopup = new QComboBox;
    // The first item has no data and stands for an absent priority. updatePriority selects it by
    // that, and itemChanged writes its invalid QVariant. The others carry 1 to 3 as qint64.
    m_priorityPopup->addItem(labelText(QStringLiteral("LabelPopoverContent_priority_none")));
    for (int p = 1; p <= 3; ++p)
        m_priorityPopup->addItem(labelText(QStringLiteral("LabelPopoverContent_priority_%1").arg(p)), qint64(p));
    label(m_noteBox, QStringLiteral("LabelPopoverContent_priorityLabel"), {0, 22, 80, 24});
    field(m_noteBox, {86, 22, 140, 24}, m_priorityPopup);
    m_noteText = new QLineEdit;
    label(m_noteBox, QStringLiteral("LabelPopoverContent_noteLabel"), {0, 48, 80, 22});
    field(m_noteBox, {86, 48, 185, 22}, m_noteText);

    m_syncBox = box("LabelPopoverContent_syncBox");
    m_syncBox->setFixedSize(283, int(SyncBoxHeight));
    m_syncTypePopup = menu(QStringLiteral("LabelPopoverContent_syncType_"), syncLocationTypes());
    label(m_syncBox, QStringLiteral("LabelPopoverContent_syncTypeLabel"), {0, 22, 80, 24});
    field(m_syncBox, {86, 22, 185, 24}, m_syncTypePopup);
    m_syncFunctionPopup = menu(QStringLiteral("LabelPopoverContent_syncFunction_"), syncFunctions());
    label(m_syncBox, QStringLiteral("LabelPopoverContent_syncFunctionLabel"), {0, 48, 80, 24});
    field(m_syncBox, {86, 48, 185, 24}, m_syncFunctionPopup);
    // The boxes live with the view, shown one at a time.
    for (QGroupBox* b : {m_loopBox.data(), m_trackBox.data(), m_noteBox.data(), m_syncBox.data()})
        b->setParent(view);

    auto* close = new QPushButton(labelText(QStringLiteral("LabelPopoverContent_close")), view);
    // In a QDialog, an auto-default button can be pressed by Enter; this one is kept out of that.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &LabelPopoverContent::close);
    // Placed 8 above the bottom edge, with the flexible margin above it, so it stays at the bottom
    // when the view grows for a box.
    view->setFrame(close, QRectF(Width - 100, 8, 88, 26));
    view->setAutoresizingMask(close, kCALayerMaxYMargin);
    view->setBoundsSize({Width, PlainHeight});
    view->resize(int(Width), int(PlainHeight));
    return view;
}

// Connects every editable control to itemChanged, which receives the control itself and tells them
// apart by address. It needs the controls that loadView has created.
void LabelPopoverContent::awakeFromNib()
{
    // `clicked` here and `activated` below report user actions, not changes made by setChecked or
    // setCurrentIndex. Filling the controls from the label therefore does not write to it again.
    for (QCheckBox* box : {m_lockedButton.data(), m_loopEnabledButton.data(), m_scmsButton.data(),
                           m_preEmphasisButton.data()})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    for (QComboBox* popup : {m_typePopup.data(), m_loopTypePopup.data(), m_loopPhasePopup.data(),
                             m_priorityPopup.data(), m_syncTypePopup.data(), m_syncFunctionPopup.data()})
        connect(popup, &QComboBox::activated, this, [this, popup] { itemChanged(popup); });
    for (QLineEdit* field : {m_nameText.data(), m_isrcText.data(), m_performerText.data(), m_composerText.data(),
                             m_songwriterText.data(), m_arrangerText.data(), m_messageText.data(),
                             m_otherText.data(), m_userText.data(), m_noteText.data()})
        PopoverFields::onEdited(field, this, [this, field] { itemChanged(field); });
    for (TimeField* field : {m_locationText.data(), m_lengthText.data(), m_endText.data()}) {
        // Registration hands the field to the shared binding, which already receives the document,
        // workspace and sample rate.
        m_timeFields.addField(field);
        connect(field, &TimeField::valueCommitted, this, [this, field] { itemChanged(field); });
    }
}

// Needs a label and a loaded view, which update, its caller, has checked. Clearing the menu loses
// the selection, so the type is selected again at the end.
void LabelPopoverContent::fillTypeMenu()
{
    m_typePopup->clear();
    for (const QString& type : m_label->isRangeLabel() ? rangeTypes() : pointTypes())
        m_typePopup->addItem(labelText(QStringLiteral("LabelPopoverContent_typeMenu_%1").arg(type)), type);
    selectType();
}

// The guard is needed because typeChanged may arrive before the view exists. A type that is not in
// the menu leaves it without a selection.
void LabelPopoverContent::selectType()
{
    if (isViewLoaded() && m_label)
        selectData(m_typePopup, m_label->type());
}

void LabelPopoverContent::updatePriority()
{
    // selectData would leave the popup empty for an absent value, but here absence has an item of
    // its own. Priority 2 selects index 2, no priority selects index 0, and a value such as 7
    // selects nothing.
    const QVariant priority = value(QStringLiteral("priority"));
    int index = -1;
    for (int i = 0; i < m_priorityPopup->count(); ++i) {
        const QVariant data = m_priorityPopup->itemData(i);
        if (priority.isValid() ? data.isValid() && data == priority : !data.isValid())
            index = i;
    }
    m_priorityPopup->setCurrentIndex(index);
}

// Fills the whole form from the label. The accessory box comes last, so it appears with its values
// already in place.
void LabelPopoverContent::update()
{
    if (!m_label || !isViewLoaded())
        return;
    m_lockedButton->setChecked(value(QStringLiteral("locked")).toBool());
    m_nameText->setText(value(QStringLiteral("name")).toString());
    fillTypeMenu();
    updateLocationTexts();
    // Every box is filled, so one shown later already holds the values.
    updateMetadataControls();
    updateAccessory();
}

// Sends each key through itemValueChanged, so a full refresh and a change to a single item share
// the same mapping. "locked" is left out because both callers set that box themselves.
void LabelPopoverContent::updateMetadataControls()
{
    for (const QString& key : {QStringLiteral("skip"), QStringLiteral("loopType"), QStringLiteral("loopPhase"),
                               QStringLiteral("isrc"), QStringLiteral("scms"), QStringLiteral("preEmphasis"),
                               QStringLiteral("performer"), QStringLiteral("composer"), QStringLiteral("songwriter"),
                               QStringLiteral("arranger"), QStringLiteral("message"), QStringLiteral("other"),
                               QStringLiteral("userText"), QStringLiteral("priority"), QStringLiteral("text"),
                               QStringLiteral("locationType"), QStringLiteral("function"), QStringLiteral("name")})
        itemValueChanged(key);
}

// Maps one metadata key to its control and shows the label's present value. A key that has no
// control here changes nothing.
void LabelPopoverContent::itemValueChanged(const QString& key)
{
    if (!m_label || !isViewLoaded())
        return;
    const QVariant v = value(key);
    const QHash<QString, QLineEdit*> texts = {
        {QStringLiteral("isrc"), m_isrcText},           {QStringLiteral("performer"), m_performerText},
        {QStringLiteral("composer"), m_composerText},   {QStringLiteral("songwriter"), m_songwriterText},
        {QStringLiteral("arranger"), m_arrangerText},   {QStringLiteral("message"), m_messageText},
        {QStringLiteral("other"), m_otherText},         {QStringLiteral("userText"), m_userText},
        {QStringLiteral("text"), m_noteText},           {QStringLiteral("name"), m_nameText}};
    // The lookup gives nullptr for a key that is not a text field, which leads on to the other
    // controls. An absent value clears the field.
    if (QLineEdit* field = texts.value(key)) {
        field->setText(v.toString());
    } else if (key == QLatin1String("locked")) {
        m_lockedButton->setChecked(v.toBool());
        // Beyond the check box, the lock changes whether location and length can be edited.
        updateLocationTexts();
    } else if (key == QLatin1String("skip")) {
        // Inverted on purpose of the key's meaning: a label without "skip" reads as false, so its
        // loop shows as enabled.
        m_loopEnabledButton->setChecked(!v.toBool());
    } else if (key == QLatin1String("loopType")) {
        selectData(m_loopTypePopup, v);
    } else if (key == QLatin1String("loopPhase")) {
        selectData(m_loopPhasePopup, v);
    } else if (key == QLatin1String("scms")) {
        m_scmsButton->setChecked(v.toBool());
    } else if (key == QLatin1String("preEmphasis")) {
        m_preEmphasisButton->setChecked(v.toBool());
    } else if (key == QLatin1String("priority")) {
        updatePriority();
    } else if (key == QLatin1String("locationType")) {
        selectData(m_syncTypePopup, v);
    } else if (key == QLatin1String("function")) {
        selectData(m_syncFunctionPopup, v);
    }
}

void LabelPopoverContent::updateLocationTexts()
{
    if (!m_label || !isViewLoaded())
        return;
    const bool locked = value(QStringLiteral("locked")).toBool();
    // A fresh sub-sample offset, so a field shows the value again even when
    // its rounded text would not change.
    const double r = QRandomGenerator::global()->bounded(2147483647u) / 2147483647.0 / 1920000.0;
    // The offset r stays below 1/1920000, about 0.00000052. A sample at 192000 Hz lasts about
    // 0.0000052 seconds, ten times as long. The three fields get the same offset.
    m_locationText->setDoubleValue(m_label->location() + r);
    m_lengthText->setDoubleValue(m_label->length() + r);
    m_endText->setDoubleValue(m_label->end() + r);
    m_locationText->setEnabled(!locked);
    // A point label has no length to edit, so this field needs a range label as well as an
    // unlocked one.
    m_lengthText->setEnabled(!locked && m_label->isRangeLabel());
}

// Picks the box for the label's type, swaps it for the one shown and fits the view and the popover
// to it. Types without a box get the plain height.
void LabelPopoverContent::updateAccessory()
{
    if (!m_label || !isViewLoaded())
        return;
    const QString type = m_label->type();
    QGroupBox* chosen = nullptr;
    if (type == QLatin1String("loop"))
        chosen = m_loopBox;
    else if (type == QLatin1String("track"))
        chosen = m_trackBox;
    else if (type == QLatin1String("note"))
        chosen = m_noteBox;
    else if (type == QLatin1String("sync") || type == QLatin1String("event"))
        chosen = m_syncBox;
    // Nothing is laid out again while the same box is shown at the recorded size. The size is
    // compared as well, so a view that was resized in the meantime is brought back to it.
    if (chosen == m_accessory && m_frameView->boundsSize() == m_contentSize)
        return;
    if (m_accessory)
        m_accessory->hide();
    m_accessory = chosen;
    // The boxes have fixed sizes, so height() is right even for one that has not been shown yet. A
    // loop box adds its 104 to HeightAboveBox.
    const double height = chosen ? chosen->height() + HeightAboveBox : PlainHeight;
    m_contentSize = QSizeF(Width, height);
    // The fields keep their distance from the top as the view grows.
    m_frameView->setBoundsSize(m_contentSize);
    m_frameView->resize(m_contentSize.toSize());
    if (chosen) {
        // The box starts 40 above the bottom edge, which clears the close button, whose top is at
        // 8 + 26 = 34.
        m_frameView->setFrame(chosen, QRectF(11, 40, chosen->width(), chosen->height()));
        chosen->show();
    }
    // The popover may be showing another controller's content, so it is resized only while this
    // one is its content.
    if (Popover* shared = popover(); shared && shared->contentViewController().get() == this)
        shared->setContentSize(m_contentSize);
}

// Takes the edit from the control that sent it and writes it to the label. Controls are compared
// by address, and a sender that matches none of them writes nothing.
void LabelPopoverContent::itemChanged(QObject* sender)
{
    if (!m_label)
        return;
    Label& label = *m_label;
    // Writes under the same keys that value() reads, so what is stored here is what the controls
    // show on the next refresh.
    auto write = [&](const char* key, const QVariant& v) { label.setValueForUndefinedKey(v, QString::fromLatin1(key)); };
    const std::pair<QLineEdit*, const char*> texts[] = {
        {m_nameText, "name"},           {m_isrcText, "isrc"},         {m_performerText, "performer"},
        {m_composerText, "composer"},   {m_songwriterText, "songwriter"}, {m_arrangerText, "arranger"},
        {m_messageText, "message"},     {m_otherText, "other"},       {m_userText, "userText"}};
    for (const auto& [field, key] : texts)
        if (sender == field) {
            // These texts are written as they are, even when empty, unlike the note text below.
            write(key, field->text());
            return;
        }
    if (sender == m_noteText) {
        // An empty note removes the item.
        write("text", m_noteText->text().isEmpty() ? QVariant() : QVariant(m_noteText->text()));
    } else if (sender == m_lockedButton) {
        write("locked", m_lockedButton->isChecked());
    } else if (sender == m_typePopup) {
        // With no item selected currentData is invalid and gives an empty string, so the type is
        // left alone.
        const QString type = m_typePopup->currentData().toString();
        if (!type.isEmpty())
            label.setType(type);
    } else if (sender == m_locationText) {
        label.setLocation(m_locationText->doubleValue());
    } else if (sender == m_lengthText) {
        label.setLength(m_lengthText->doubleValue());
    } else if (sender == m_endText) {
        // Whatever was entered is replaced by the label's own end; the label is not changed.
        updateLocationTexts();
    } else if (sender == m_loopEnabledButton) {
        // The stored value is the reverse of the box: checked writes 0, unchecked writes 1. The
        // number is a qint64, as for "scms" and "preEmphasis".
        write("skip", qint64(m_loopEnabledButton->isChecked() ? 0 : 1));
    } else if (sender == m_scmsButton) {
        write("scms", qint64(m_scmsButton->isChecked() ? 1 : 0));
    } else if (sender == m_preEmphasisButton) {
        write("preEmphasis", qint64(m_preEmphasisButton->isChecked() ? 1 : 0));
    } else if (sender == m_loopTypePopup) {
        write("loopType", m_loopTypePopup->currentData());
    } else if (sender == m_loopPhasePopup) {
        write("loopPhase", m_loopPhasePopup->currentData());
    } else if (sender == m_priorityPopup) {
        // The "none" item has no data, so choosing it writes an invalid QVariant, the same as an
        // emptied note does.
        write("priority", m_priorityPopup->currentData());
    } else if (sender == m_syncTypePopup) {
        write("locationType", m_syncTypePopup->currentData());
    } else if (sender == m_syncFunctionPopup) {
        write("function", m_syncFunctionPopup->currentData());
    }
}

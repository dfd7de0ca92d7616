/*
 * Builds the contents of three small popovers: label type check boxes for the labels pane, the
 * same boxes for the label library, and a read-only description of one type. loadView creates the
 * controls and tags each box with the type or default key it stands for, awakeFromNib connects the
 * clicks, and update copies the stored state into the controls. A click goes the other way, to the
 * pane's LabelTypeSet or to UserDefaults. The update methods return early until the view is
 * loaded, because the controls they fill do not exist before that.
 */
#include "project/popovers/LabelOptionsPopoverContents.h"

#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Label.h"
#include "project/window/NamedImages.h"

#include <QGridLayout>
#include <QPixmap>
#include <QVBoxLayout>

// LabelTypesPopoverContent is not registered: its typeButtonChanged is pure virtual, so it cannot
// be instantiated.
QBL_REGISTER_CLASS(LabelsPaneDisplayOptionsPopoverContent, ViewController);
QBL_REGISTER_CLASS(LabelLibraryDisplayOptionsPopoverContent, ViewController);
QBL_REGISTER_CLASS(LabelDescriptionPopoverContent, ViewController);

namespace {

QString labelOptionsText(const QString& key)
{
    return QBLLocalizedString(key);
}

QLabel* heading(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(labelOptionsText(key), parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// The order fixes both the order of `buttons` and the grid cells. The same strings end up in the
// localization keys, in the boxes' "type" property and in the stored types, so changing one
// affects them together.
QStringList LabelTypesPopoverContent::buttonTypes()
{
    return {QStringLiteral("marker"), QStringLiteral("region"), QStringLiteral("slice"), QStringLiteral("loop"),
            QStringLiteral("track"),  QStringLiteral("index"),  QStringLiteral("cue"),   QStringLiteral("chapter"),
            QStringLiteral("take"),   QStringLiteral("note"),   QStringLiteral("sync"),  QStringLiteral("event")};
}

// Finds the box by its "type" property. The result is nullptr for an unlisted type, and also
// before makeView has created the boxes.
QCheckBox* LabelTypesPopoverContent::buttonForType(const QString& type) const
{
    for (QCheckBox* button : m_buttons)
        if (button->property("type").toString() == type)
            return button;
    return nullptr;
}

// The returned view has no parent, so the caller takes it over. The boxes and `extra` become its
// children through the layout and are deleted with it.
QWidget* LabelTypesPopoverContent::makeView(const QString& titleKey, QWidget* extra)
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    column->addWidget(heading(titleKey, view));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(2);
    // The list holds plain pointers to boxes owned by a view, so a new view must start with an
    // empty list.
    m_buttons.clear();
    const QStringList types = buttonTypes();
    for (int i = 0; i < types.size(); ++i) {
        auto* button = new QCheckBox(labelOptionsText(QStringLiteral("LabelLibrary_type_%1").arg(types[i])), view);
        // This property is the link from a box back to its type; update, buttonForType and
        // typeButtonChanged read it rather than the position. The box with i = 3, "loop", lands in
        // row 1, column 1.
        button->setProperty("type", types[i]);
        m_buttons.append(button);
        // Two columns: points on the left, ranges beside them, as the
        // list of types reads.
        grid->addWidget(button, i / 2, i % 2);
    }
    column->addLayout(grid);
    if (extra)
        column->addWidget(extra);
    view->adjustSize();
    return view;
}

void LabelTypesPopoverContent::awakeFromNib()
{
    // `clicked` comes from the user and is not emitted by setChecked, so update can set the boxes
    // without writing the state back.
    for (QCheckBox* button : std::as_const(m_buttons))
        connect(button, &QCheckBox::clicked, this, [this, button] { typeButtonChanged(button); });
}

void LabelTypesPopoverContent::closeWithoutCommit()
{
    if (Popover* shared = popover())
        shared->performClose(this);
}

// Reports the cancel as handled even when there is no popover to close.
bool LabelTypesPopoverContent::cancelOperation()
{
    closeWithoutCommit();
    return true;
}

// loadView relies on the positions: the first two keys go under the single-click heading and the
// rest, from index 2, under the double-click heading. A key added or moved here needs the indices
// there checked.
QStringList LabelsPaneDisplayOptionsPopoverContent::clickDefaults()
{
    return {QStringLiteral("LabelsPane_revealOnSingleClick"), QStringLiteral("LabelsPane_setSelectionOnSingleClick"),
            QStringLiteral("LabelsPane_revealOnDoubleClick"), QStringLiteral("LabelsPane_setSelectionOnDoubleClick"),
            QStringLiteral("LabelsPane_playOnDoubleClick")};
}

LabelsPaneDisplayOptionsPopoverContent::LabelsPaneDisplayOptionsPopoverContent() = default;

LabelsPaneDisplayOptionsPopoverContent::~LabelsPaneDisplayOptionsPopoverContent() = default;

// The click boxes are built first as a widget of their own, then handed to makeView, which puts
// them below the type grid.
QWidget* LabelsPaneDisplayOptionsPopoverContent::loadView()
{
    auto* clicks = new QWidget;
    auto* column = new QVBoxLayout(clicks);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(2);
    m_clickButtons.clear();
    const QStringList keys = clickDefaults();
    for (int i = 0; i < keys.size(); ++i) {
        if (i == 0)
            column->addWidget(heading(QStringLiteral("LabelsPaneDisplayOptions_singleClick"), clicks));
        if (i == 2)
            column->addWidget(heading(QStringLiteral("LabelsPaneDisplayOptions_doubleClick"), clicks));
        // The title key swaps the prefix of the default: "LabelsPane_playOnDoubleClick" is cut
        // after its first underscore to "playOnDoubleClick" and becomes
        // "LabelsPaneDisplayOptions_playOnDoubleClick".
        auto* button = new QCheckBox(labelOptionsText(keys[i].section(QLatin1Char('_'), 1).prepend(
                                         QStringLiteral("LabelsPaneDisplayOptions_"))),
                                     clicks);
        button->setProperty("defaultKey", keys[i]);
        m_clickButtons.append(button);
        column->addWidget(button);
    }
    return makeView(QStringLiteral("LabelsPaneDisplayOptions_types"), clicks);
}

void LabelsPaneDisplayOptionsPopoverContent::awakeFromNib()
{
    // The base class connects the type boxes; without this call they would not react.
    LabelTypesPopoverContent::awakeFromNib();
    for (QCheckBox* button : std::as_const(m_clickButtons))
        connect(button, &QCheckBox::clicked, this, [this, button] { itemChanged(button); });
}

LabelTypeSet* LabelsPaneDisplayOptionsPopoverContent::typeSet() const
{
    // A cast across to the interface, which is no base of ViewController. It gives nullptr when no
    // pane is set or when the pane has been destroyed, since m_pane is a QPointer.
    return dynamic_cast<LabelTypeSet*>(m_pane.data());
}

void LabelsPaneDisplayOptionsPopoverContent::setLabelsPane(ViewController* pane)
{
    // The old pane is dropped from the observations while m_pane still points to it.
    if (m_pane)
        m_observations.removeAll(m_pane.data());
    // A controller that is no LabelTypeSet is treated like nullptr, so typeSet succeeds for
    // whatever is stored here.
    m_pane = dynamic_cast<LabelTypeSet*>(pane) ? pane : nullptr;
    if (m_pane)
        m_observations.observeKey(m_pane, "types", [this] { update(); });
    update();
}

void LabelsPaneDisplayOptionsPopoverContent::update()
{
    if (!isViewLoaded())
        return;
    const LabelTypeSet* set = typeSet();
    // Without a pane every type box is cleared.
    for (QCheckBox* button : buttons())
        button->setChecked(set && set->memberOfTypes(button->property("type").toString()));
    for (QCheckBox* button : std::as_const(m_clickButtons))
        button->setChecked(UserDefaults::standard().boolForKey(button->property("defaultKey").toString()));
}

void LabelsPaneDisplayOptionsPopoverContent::typeButtonChanged(QCheckBox* button)
{
    LabelTypeSet* set = typeSet();
    if (!set)
        return;
    const QString type = button->property("type").toString();
    // `clicked` arrives after the box has toggled, so isChecked is already the new state.
    if (button->isChecked())
        set->addTypesObject(type);
    else
        set->removeTypesObject(type);
}

void LabelsPaneDisplayOptionsPopoverContent::itemChanged(QObject* sender)
{
    // The sender is matched by address, and its default key comes from the matching box.
    for (QCheckBox* button : std::as_const(m_clickButtons))
        if (button == sender)
            UserDefaults::standard().setValue(button->property("defaultKey").toString(), button->isChecked());
}

QWidget* LabelLibraryDisplayOptionsPopoverContent::loadView()
{
    return makeView(QStringLiteral("LabelLibraryDisplayOptions_types"), nullptr);
}

// The stored list is read afresh on each call. Nothing here observes the default, so a change made
// elsewhere shows at the next update.
void LabelLibraryDisplayOptionsPopoverContent::update()
{
    if (!isViewLoaded())
        return;
    const QVariantList types = UserDefaults::standard().arrayForKey(typesDefault());
    for (QCheckBox* button : buttons())
        button->setChecked(types.contains(button->property("type")));
}

void LabelLibraryDisplayOptionsPopoverContent::typeButtonChanged(QCheckBox* button)
{
    const QVariant type = button->property("type");
    // The whole array is read, changed and stored again, which keeps entries that belong to other
    // boxes. Unchecking removes repeated entries too: "marker", "cue", "marker" without "marker"
    // leaves just "cue".
    QVariantList types = UserDefaults::standard().arrayForKey(typesDefault());
    if (button->isChecked())
        types.append(type);
    else
        types.removeAll(type);
    UserDefaults::standard().setValue(typesDefault(), types);
}

QWidget* LabelDescriptionPopoverContent::loadView()
{
    auto* view = new QWidget;
    // The fixed width makes the description wrap, so its length changes the height alone.
    view->setFixedWidth(300);
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    m_imageView = new QLabel(view);
    m_imageView->setFixedSize(64, 40);
    m_typeText = heading(QString(), view);
    m_rangeTypeText = new QLabel(view);
    QFont small = m_rangeTypeText->font();
    // A size relative to the label's own font: 10 points become 8.5.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_rangeTypeText->setFont(small);
    m_descriptionText = new QLabel(view);
    m_descriptionText->setWordWrap(true);
    // The description is shown literally; anything in it that looks like rich text is not
    // interpreted.
    m_descriptionText->setTextFormat(Qt::PlainText);
    grid->addWidget(m_imageView, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(m_typeText, 0, 1);
    grid->addWidget(m_rangeTypeText, 1, 1, Qt::AlignTop);
    grid->addWidget(m_descriptionText, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    return view;
}

// setLabelDescription just stores the map, so this must run afterwards for a new description to
// show.
void LabelDescriptionPopoverContent::update()
{
    if (!isViewLoaded())
        return;
    const QString type = m_description.value(QStringLiteral("type")).toString();
    const QImage image =
        namedImage(QStringLiteral("LabelDescriptionPopoverContent_%1").arg(type), view()->devicePixelRatioF());
    m_imageView->setPixmap(QPixmap::fromImage(image));
    m_typeText->setText(labelOptionsText(QStringLiteral("LabelLibrary_type_%1").arg(type)));
    // Label decides whether the type spans a range; the answer picks the text key ending in
    // "range" or "location".
    m_rangeTypeText->setText(labelOptionsText(QStringLiteral("LabelDescriptionPopoverContent_rangeType_%1")
                                      .arg(Label::isRangeLabelForType(type) ? QStringLiteral("range")
                                                                            : QStringLiteral("location"))));
    m_descriptionText->setText(m_description.value(QStringLiteral("description")).toString());
    // Comes after the texts are set, because the wrapped description determines the height needed.
    view()->adjustSize();
}

bool LabelDescriptionPopoverContent::cancelOperation()
{
    if (Popover* shared = popover())
        shared->performClose(this);
    return true;
}

/*
 * Shows the application's actions as a filtered, grouped list and lets custom ones be added,
 * renamed and deleted. Each refresh runs through updateWithAnimation(), for which result() builds
 * the rows from the delegate's actions, the favourite keys, the search text and the chosen group.
 * Edits leave the list alone: they change an action or ask the delegate to, and the signals that
 * follow bring the refresh. One row object is kept per action, so that the diff can recognise it,
 * while cells are handed an action when their row appears and null when it goes.
 */
#include "project/shell/actions/ActionLibrary.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ElidingTextField.h"
#include "platform/ui/FirstWindow.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopoverButton.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/panes/LibraryPane.h"
#include "project/panes/LibraryRows.h"
#include "project/shell/actions/ActionPopoverContent.h"
#include "project/shell/actions/ActionSheets.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(ActionLibrary, LibraryController);

namespace {

const QString kActionCell = QStringLiteral("actionCell");
const QString kGroupCell = QStringLiteral("groupCell");
constexpr int kLeft = 4;

// Null while no application object exists; callers then work with an empty list or do nothing.
ApplicationDelegate* applicationDelegate()
{
    QBLApplication* application = QBLApplication::instance();
    return application ? application->delegate() : nullptr;
}

QList<ActionPtr> allActions()
{
    ApplicationDelegate* delegate = applicationDelegate();
    return delegate ? delegate->actions() : QList<ActionPtr>();
}

// The group's key becomes part of the string's key: "fade" would be looked up as
// "Action_group_fade".
QString groupTitle(const QString& group)
{
    return QBLLocalizedString(QStringLiteral("Action_group_%1").arg(group));
}

// Every word occurs in the text; an empty word occurs nowhere.
bool containsEvery(const QString& text, const QStringList& words)
{
    // An empty list of words matches any text, so a search that yields no words hides nothing.
    return std::all_of(words.cbegin(), words.cend(),
                       [&text](const QString& word) { return QBLExtension::containsCaseDiacriticInsensitive(text, word); });
}

// Natural order first; names it holds equal fall back to a plain comparison, so that only
// identical names are left to the stable sort.
bool byName(const ActionPtr& a, const ActionPtr& b)
{
    const int order = QBLExtension::naturalCompare(a->name(), b->name());
    return order != 0 ? order < 0 : a->name() < b->name();
}

// Secondary text: the palette's text colour, half covering, so that it
// reads on light and dark grounds alike.
void useSecondaryText(QWidget& widget)
{
    QPalette palette = widget.palette();
    QColor colour = QApplication::palette().color(QPalette::Text);
    colour.setAlphaF(0.55f);
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

// The header rows: plain text on the group ground.
class ActionLibraryGroupCell : public QLabel {
public:
    ActionLibraryGroupCell()
    {
        setContentsMargins(kLeft + 2, 0, 0, 0);
        QFont font = this->font();
        font.setPointSizeF(10);
        font.setBold(true);
        setFont(font);
        useSecondaryText(*this);
    }

protected:
    void changeEvent(QEvent* event) override
    {
        // Setting a palette on the label replaces the inherited colour, so a change of the
        // application's palette has to be followed by hand. The call raises PaletteChange on the
        // label, not this event, and so does not come back here.
        if (event->type() == QEvent::ApplicationPaletteChange)
            useSecondaryText(*this);
        QLabel::changeEvent(event);
    }
};

}  // namespace

// ---- ActionLibraryCellView

ActionLibraryCellView::ActionLibraryCellView(QWidget* parent) : PopoverRowView(parent)
{
    // A long name ends in an ellipsis but while it is edited.
    m_textField = new ElidingTextField(this);
    m_textField->setFrame(false);
    m_textField->setFocusPolicy(Qt::ClickFocus);
    m_textField->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = m_textField->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_textField->setPalette(palette);
    m_keyEquivalentText = new QLabel(this);
    m_keyEquivalentText->setFont(smallFont());
    m_keyEquivalentText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    useSecondaryText(*m_keyEquivalentText);
    // QLineEdit reports the end of editing both on Return and on losing the focus. The modified
    // flag is set by typing and cleared by setText(), so an untouched field sends nothing. It is
    // lowered before the signal for two reasons: the later loss of focus does not send the name
    // again, and an update() caused by the rename may write to the field although it still has the
    // focus.
    connect(m_textField, &QLineEdit::editingFinished, this, [this] {
        if (m_textField->isModified()) {
            m_textField->setModified(false);
            emit nameEdited(this);
        }
    });
    setBackgroundStyle(0);
}

ActionLibraryCellView::~ActionLibraryCellView()
{
    m_observations.clear();
}

// Shared by the key label and by the measuring in framesForLayout(), which must use the same font
// for the text to fit its frame; the library's search bar uses it too.
QFont ActionLibraryCellView::smallFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(9);
    return font;
}

// Moves the cell to another action, or to none when its row goes. The old action's signals and
// popover are let go first, so that a reused cell neither refreshes for nor edits an action it no
// longer shows. The hover state is reset as well, since it belonged to the previous row. With null
// the old text stays in the fields, because update() returns early, until the next action replaces
// it.
void ActionLibraryCellView::setAction(const ActionPtr& action)
{
    if (action == m_action)
        return;
    m_observations.clear();
    detachPopover();
    m_action = action;
    setMouseIn(false);
    if (m_action) {
        QPointer<ActionLibraryCellView> self(this);
        const auto changed = [self] {
            if (self)
                self->update();
        };
        m_observations.connect(m_action.get(), &Action::nameChanged, changed);
        // The shortcut belongs to the command, not to the action, so its two parts are watched
        // there; an action without a command shows an empty shortcut.
        if (const auto command = m_action->actionCommand()) {
            m_observations.connect(command.get(), &QBLCommand::keyEquivalentCodeChanged, changed);
            m_observations.connect(command.get(), &QBLCommand::keyEquivalentModifiersChanged, changed);
        }
    }
    update();
}

// Refills the fields from the action. It hides QWidget::update(), so a call on this type does more
// than ask for a repaint.
void ActionLibraryCellView::update()
{
    if (!m_action)
        return;
    // A name the user is in the middle of typing is not overwritten; a field that merely has the
    // focus is. The cursor goes to the start so that a long name shows its beginning.
    if (!m_textField->hasFocus() || !m_textField->isModified()) {
        m_textField->setText(m_action->name());
        m_textField->setCursorPosition(0);
    }
    m_textField->setToolTip(m_action->name());
    // Only custom actions can be renamed; the field of another takes neither text nor focus.
    m_textField->setReadOnly(!m_action->isCustom());
    m_textField->setFocusPolicy(m_action->isCustom() ? Qt::ClickFocus : Qt::NoFocus);
    const auto command = m_action->actionCommand();
    m_keyEquivalentText->setText(command ? command->displayString() : QString());
    // The shortcut's width may have changed, and the name's frame depends on it.
    updateFrames(false);
}

// Lays out from the right: the shortcut ends at r, the name takes what is left. Under the mouse r
// moves left to make room for the popover button. If Gap were 4, with a button at 180 that is 20
// wide and a shortcut measuring 30, w is 34. Without the mouse r is 200, the shortcut starts at
// 166 and the name is 166 - 4 - 4 = 158 wide; with it r is 176, the shortcut starts at 142 and the
// name has 134. QRect::right() is the last pixel inside, hence the + 1.
std::vector<std::pair<QWidget*, QRect>> ActionLibraryCellView::framesForLayout()
{
    const QRect button = popoverButton()->geometry();
    const int w = int(std::ceil(QFontMetricsF(smallFont()).horizontalAdvance(m_keyEquivalentText->text()))) + Gap;
    const int r = mouseIn() ? button.left() - Gap : button.right() + 1;
    const int height = this->height();
    const QRect key(r - w, 0, w, height);
    // In a very narrow row the shortcut keeps its width and the name shrinks to nothing rather
    // than getting a negative width.
    const QRect name(kLeft, 0, std::max(0, (r - w) - Gap - kLeft), height);
    return {{m_keyEquivalentText, key}, {m_textField, name}};
}

// Style 1 stands for a highlighted row and takes the matching text colour; other values give the
// normal one. The popover button is passed the same style to stay in step.
void ActionLibraryCellView::setBackgroundStyle(qint64 style)
{
    QPalette palette = m_textField->palette();
    palette.setColor(QPalette::Text, this->palette().color(style == 1 ? QPalette::HighlightedText : QPalette::Text));
    m_textField->setPalette(palette);
    popoverButton()->setBackgroundStyle(style);
}

void ActionLibraryCellView::openPopover()
{
    // The content is given the action held at this moment, captured by value, so the callback does
    // not depend on what the cell shows when it runs.
    const ActionPtr action = m_action;
    if (!action)
        return;
    const QString className = action->isCustom() ? CustomActionPopoverContent::staticClassName()
                                                 : FactoryActionPopoverContent::staticClassName();
    showContent(className, [action](ViewController& content) {
        if (auto* popover = dynamic_cast<ActionPopoverContent*>(&content))
            popover->setAction(action);
    });
}

// The counterpart of openPopover(): null detaches the content from the action it was given.
// Content of another type is left alone.
void ActionLibraryCellView::clearPopoverContent(ViewController& content)
{
    if (auto* popover = dynamic_cast<ActionPopoverContent*>(&content))
        popover->setAction(nullptr);
}

// ---- ActionLibrary

ActionLibrary::ActionLibrary()
{
    ActionSheets::registerDefaults();
    // This connection and those made in observeActions() capture the bare this, which is why the
    // destructor clears the observations.
    if (ApplicationDelegate* delegate = applicationDelegate())
        m_observations.connect(delegate, &ApplicationDelegate::actionsChanged,
                               [this](const ToManyChange& change) { actionsChanged(change); });
    // The favourites may change on any thread; the list follows on the main one.
    QPointer<ActionLibrary> self(this);
    m_observations.scope(nullptr).observeDefault(ActionPopoverContent::favoritesKey(), [self] {
        // The QPointer is tested only on the main thread: a notice from another thread merely
        // copies it into the dispatched call, and the test there covers a library destroyed in the
        // meantime.
        if (isMainThread()) {
            if (self)
                self->updateWithAnimation(true);
            return;
        }
        dispatchToMainThread([self] {
            if (self)
                self->updateWithAnimation(true);
        });
    });
    observeActions();
}

// The cells are emptied while the table can still be walked, then the table loses its delegate so
// that it cannot call back into a library that is going away.
ActionLibrary::~ActionLibrary()
{
    clearRows();
    if (m_table)
        m_table->setDelegate(nullptr);
    m_observations.clear();
}

// Builds the bar and the table but fills neither the group menu nor the list; that is left to
// awakeFromNib(). The row factories are registered before the delegate is set, so that a row asked
// for under either identifier can be made.
QWidget* ActionLibrary::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(view);
    auto* line = new QHBoxLayout(bar);
    line->setContentsMargins(4, 2, 4, 2);
    m_groupPopup = new PopUpButton(bar);
    m_groupPopup->setFont(ActionLibraryCellView::smallFont());
    m_searchField = new QLineEdit(bar);
    m_searchField->setFont(ActionLibraryCellView::smallFont());
    FirstWindow::enableClearButton(m_searchField);
    // The pane may be narrow: the field gives way before the add button.
    m_searchField->setMinimumWidth(40);
    m_searchField->setPlaceholderText(QBLLocalizedString(QStringLiteral("ActionLibrary_search_placeholder")));
    m_addButton = new QToolButton(bar);
    m_addButton->setText(QStringLiteral("+"));
    m_addButton->setAutoRaise(true);
    m_addButton->setToolTip(QBLLocalizedString(QStringLiteral("ActionLibrary_add")));
    line->addWidget(m_groupPopup);
    line->addWidget(m_searchField, 1);
    line->addWidget(m_addButton);
    column->addWidget(bar);
    m_table = new RowTableView(view);
    m_table->setAllowsMultipleSelection(true);
    m_table->setRowHeight(LibraryRows::rowHeight(view->font(), int(RowHeight)));
    m_table->registerRowFactory(kActionCell, [this] {
        auto* cell = new ActionLibraryCellView;
        QObject::connect(cell, &ActionLibraryCellView::nameEdited, this,
                         [this](ActionLibraryCellView* edited) { nameChanged(edited); });
        return cell;
    });
    m_table->registerRowFactory(kGroupCell, [] { return new ActionLibraryGroupCell; });
    m_table->setDelegate(this);
    column->addWidget(m_table, 1);
    // QComboBox sends activated only for a choice by the user, so updateControls() can set the
    // current index without coming back to setGroupKey().
    QObject::connect(m_groupPopup, &QComboBox::activated, this,
                     [this](int index) { setGroupKey(m_groupPopup->itemData(index).toString()); });
    QObject::connect(m_searchField, &QLineEdit::textChanged, this, [this] { updateWithAnimation(true); });
    QObject::connect(m_addButton, &QToolButton::clicked, this, [this] { add(); });
    return view;
}

// The menu must be filled before updateControls() can find the current group in it and measure its
// title.
void ActionLibrary::awakeFromNib()
{
    buildGroupPopup();
    updateControls();
    updateWithAnimation(false);
}

// The item data carries the group key that result() compares; the text is only for show. The fixed
// entries come first, then one per group found among the actions that are not custom. Signals are
// blocked because clearing and filling a combo box moves its current index.
void ActionLibrary::buildGroupPopup()
{
    const QSignalBlocker blocker(m_groupPopup);
    m_groupPopup->clear();
    m_groupPopup->addItem(QBLLocalizedString(QStringLiteral("Action_group_all")), QStringLiteral("all"));
    m_groupPopup->insertSeparator(m_groupPopup->count());
    m_groupPopup->addItem(QBLLocalizedString(QStringLiteral("Action_group_favorites")), QStringLiteral("favorites"));
    m_groupPopup->addItem(QBLLocalizedString(QStringLiteral("Action_group_custom")), QStringLiteral("custom"));
    m_groupPopup->insertSeparator(m_groupPopup->count());
    QStringList groups;
    for (const auto& action : allActions())
        if (!action->isCustom() && !groups.contains(action->group()))
            groups.append(action->group());
    // Sorted by the case-folded key, not by the translated title shown in the menu.
    std::sort(groups.begin(), groups.end(),
              [](const QString& a, const QString& b) { return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded()) < 0; });
    for (const QString& group : std::as_const(groups))
        m_groupPopup->addItem(groupTitle(group), group);
}

void ActionLibrary::updateControls()
{
    if (!m_groupPopup)
        return;
    const int index = m_groupPopup->findData(m_groupKey);
    if (index >= 0)
        m_groupPopup->setCurrentIndex(index);
    // A title 60 wide in a style that wants 92 gives max(84, 92) = 92, and the cap is then applied
    // to that; a longer title is cut off by the fixed width rather than widening the bar.
    const int title = int(std::ceil(QFontMetricsF(m_groupPopup->font()).horizontalAdvance(m_groupPopup->currentText())));
    // The title plus 24 points, or the style's frame and arrow around it
    // where they take more, never above the cap.
    QStyleOptionComboBox option;
    option.initFrom(m_groupPopup);
    option.currentText = m_groupPopup->currentText();
    const int styled = m_groupPopup->style()
                           ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(title, m_groupPopup->height()), m_groupPopup)
                           .width();
    m_groupPopup->setFixedWidth(std::min(std::max(title + 24, styled), PopupMaximumWidth));
}

// Cells let go of their actions before the pane changes, and the list is then rebuilt without
// animation, which hands the actions out again. Setting the same pane again does nothing.
void ActionLibrary::setLibraryPane(LibraryPane* pane)
{
    if (pane == libraryPane())
        return;
    clearRows();
    LibraryController::setLibraryPane(pane);
    updateWithAnimation(false);
}

void ActionLibrary::setHidden(bool hidden)
{
    LibraryController::setHidden(hidden);
}

bool ActionLibrary::isOwnRow(QObject* delegate) const
{
    return qobject_cast<ActionLibraryCellView*>(delegate) != nullptr;
}

// An empty key is refused: separators in the menu carry no data and would otherwise select a group
// that has no name.
void ActionLibrary::setGroupKey(const QString& key)
{
    if (key == m_groupKey || key.isEmpty())
        return;
    m_groupKey = key;
    updateControls();
    updateWithAnimation(true);
}

// ---- observing

void ActionLibrary::observeActions()
{
    // Works on the difference from the last call, so an action that stays is not connected twice.
    // m_observed holds the actions themselves, which keeps the raw pointers used as keys valid
    // until their connections and rows are removed here.
    const QList<ActionPtr> actions = allActions();
    for (const auto& action : std::as_const(m_observed))
        if (!actions.contains(action)) {
            m_observations.removeAll(action.get());
            m_actionRows.erase(action.get());
        }
    for (const auto& action : actions) {
        if (m_observed.contains(action))
            continue;
        std::weak_ptr<Action> weak = action;
        // The list is sorted by name, so a rename can move the row; the action is selected again
        // and scrolled to after the refresh. The weak pointer keeps the connection from prolonging
        // the action's life.
        m_observations.connect(action.get(), &Action::nameChanged, [this, weak] {
            updateWithAnimation(true);
            selectAction(weak.lock());
        });
    }
    m_observed = actions;
}

// The order matters: rows of removed actions are dropped before the list is rebuilt, and the
// selection comes last because a new action has no row before the refresh. The pane is switched to
// this library on any change, not just on an insertion.
void ActionLibrary::actionsChanged(const ToManyChange& change)
{
    observeActions();
    if (LibraryPane* pane = libraryPane())
        pane->setCurrentLibraryIdentifier(QStringLiteral("action"));
    updateWithAnimation(true);
    // The index counts in the delegate's full list, not in the displayed rows, so it is turned
    // into an action first. An index out of range yields null, which selectAction() ignores.
    // Several actions inserted at once are not selected.
    if (change.kind == ToManyChange::Kind::Insertion && change.indexes.count() == 1)
        selectAction(allActions().value(qsizetype(change.indexes.firstIndex())));
}

// An action hidden by the search or the group has no row; the selection then stays as it was.
void ActionLibrary::selectAction(const ActionPtr& action)
{
    if (!action || !m_table)
        return;
    for (int i = 0; i < m_displayed.size(); ++i)
        if (m_displayed[i]->action == action) {
            m_table->selectRowIndexes(IndexSet(IndexSet::Index(i)), false);
            m_table->scrollRowToVisible(i);
            return;
        }
}

// ---- the list

ActionLibraryRowPtr ActionLibrary::rowForAction(const ActionPtr& action)
{
    // Keeping the object from one refresh to the next is what lets the identity diff see a moved
    // row instead of a removed and an inserted one. The key is an address, so the stored action is
    // compared too, and a row left from another action is replaced.
    auto& row = m_actionRows[action.get()];
    if (!row || row->action != action)
        row = std::make_shared<ActionLibraryRow>(ActionLibraryRow{QString(), action});
    return row;
}

QList<ActionLibraryRowPtr> ActionLibrary::result()
{
    const QStringList favoriteKeys = ActionPopoverContent::favoriteKeys();
    QList<ActionPtr> favorites, custom, factory;
    // Each action lands in exactly one list, and being a favourite wins: a favourite custom action
    // appears under the favourites, not a second time among the custom ones.
    for (const auto& action : allActions()) {
        if (favoriteKeys.contains(action->key()))
            favorites.append(action);
        else if (action->isCustom())
            custom.append(action);
        else
            factory.append(action);
    }
    const QString search = m_searchField ? m_searchField->text() : QString();
    if (!search.isEmpty()) {
        const QStringList words = QBLExtension::searchWords(search);
        // All words must occur in the same text. For "fade slow", a name with "fade" and a
        // description with "slow" do not add up to a match. The group is searched by its key, not
        // by its translated title.
        const auto fails = [&words](const ActionPtr& action) {
            return !containsEvery(action->name(), words) && !containsEvery(action->group(), words)
                   && !containsEvery(action->actionDescription(), words);
        };
        favorites.removeIf(fails);
        custom.removeIf(fails);
        factory.removeIf(fails);
    }
    if (m_groupKey == QLatin1String("favorites")) {
        custom.clear();
        factory.clear();
    } else if (m_groupKey != QLatin1String("all")) {
        // Favourites are filtered by group too, so a favourite of the chosen group stays under the
        // favourites header.
        const auto other = [this](const ActionPtr& action) { return action->group() != m_groupKey; };
        favorites.removeIf(other);
        custom.removeIf(other);
        factory.removeIf(other);
    }
    std::stable_sort(favorites.begin(), favorites.end(), byName);
    std::stable_sort(custom.begin(), custom.end(), byName);
    // Sorting by group first puts equal groups side by side; the loop below starts a header at
    // each change of group and would otherwise repeat it.
    std::stable_sort(factory.begin(), factory.end(), [](const ActionPtr& a, const ActionPtr& b) {
        if (a->group() != b->group())
            return a->group() < b->group();
        return byName(a, b);
    });

    QList<ActionLibraryRowPtr> rows;
    const auto header = [&rows](const QString& title) {
        rows.append(std::make_shared<ActionLibraryRow>(ActionLibraryRow{title, nullptr}));
    };
    if (!favorites.isEmpty()) {
        header(QBLLocalizedString(QStringLiteral("ActionLibrary_favorites")));
        for (const auto& action : std::as_const(favorites))
            rows.append(rowForAction(action));
    }
    if (!custom.isEmpty()) {
        header(QBLLocalizedString(QStringLiteral("Controller_customActionsGroup")));
        for (const auto& action : std::as_const(custom))
            rows.append(rowForAction(action));
    }
    QString group;
    for (int i = 0; i < factory.size(); ++i) {
        if (i == 0 || factory[i]->group() != group) {
            group = factory[i]->group();
            header(groupTitle(group));
        }
        rows.append(rowForAction(factory[i]));
    }
    return rows;
}

// Without animation the whole table reloads; with it only the differences from the displayed rows
// are applied. Before loadView() there is no table and the call does nothing, so early signals do
// no harm.
void ActionLibrary::updateWithAnimation(bool animated)
{
    if (!m_table)
        return;
    const auto rows = result();
    if (!animated) {
        clearRows();
        m_displayed = rows;
        m_table->reloadData();
        return;
    }
    applyIdentityDiff(m_displayed, rows, *m_table);
}

// Takes the action from the cells only; m_displayed is left as it is.
void ActionLibrary::clearRows()
{
    if (!m_table)
        return;
    m_table->enumerateAvailableRowViews([](QWidget* view, int) {
        if (auto* cell = dynamic_cast<ActionLibraryCellView*>(view))
            cell->setAction(nullptr);
    });
}

QList<ActionPtr> ActionLibrary::selectedActions() const
{
    QList<ActionPtr> actions;
    if (!m_table)
        return actions;
    // Header rows can be part of a selection but carry no action, so they are passed over, as are
    // indexes beyond the displayed rows.
    for (const auto row : m_table->selectedRowIndexes())
        if (qsizetype(row) < m_displayed.size() && m_displayed[qsizetype(row)]->action)
            actions.append(m_displayed[qsizetype(row)]->action);
    return actions;
}

// ---- commands

void ActionLibrary::add()
{
    ApplicationDelegate* delegate = applicationDelegate();
    if (!delegate)
        return;
    // The new action gets a fresh UUID as its key, because names need not be unique. Nothing is
    // inserted into the list here; the row and its selection come with the delegate's
    // actionsChanged signal.
    auto action = Action::action();
    action->setKey(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    action->setName(QBLLocalizedString(QStringLiteral("Action_name_new")));
    delegate->addCustomActions({action});
}

void ActionLibrary::deleteSelection()
{
    const QList<ActionPtr> actions = selectedActions();
    if (actions.isEmpty())
        return;
    if (std::any_of(actions.cbegin(), actions.cend(), [](const ActionPtr& action) { return !action->isCustom(); }))
        return;
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = QBLLocalizedString(QStringLiteral("ActionLibrary_deleteAlert_title"));
    alert.informativeText = QBLLocalizedString(QStringLiteral("ActionLibrary_deleteAlert_message"));
    // The order counts: the answer below is compared with the first button, which must remain the
    // one that deletes.
    alert.buttons = {QBLLocalizedString(QStringLiteral("ActionLibrary_deleteAlert_delete")),
                     QBLLocalizedString(QStringLiteral("ActionLibrary_deleteAlert_cancel"))};
    QPointer<ActionLibrary> self(this);
    // The answer may come after the selection or the library has changed. The actions are
    // therefore captured as they were when the question was asked, and the library is checked for
    // being alive.
    AlertPresenter::shared().present(alert, nullptr, [self, actions](int response) {
        if (!self || response != NSAlertFirstButtonReturn)
            return;
        // A name being typed into a row that goes is dropped, not stored.
        if (self->m_table)
            self->m_table->enumerateAvailableRowViews([](QWidget* view, int) {
                // The flag has to be cleared before the focus: losing the focus ends the editing,
                // and a field still marked as modified would then send its text as a new name.
                // This covers the cells of all available rows, not just the selected ones.
                if (auto* cell = dynamic_cast<ActionLibraryCellView*>(view)) {
                    cell->textField()->setModified(false);
                    cell->textField()->clearFocus();
                }
            });
        if (ApplicationDelegate* delegate = applicationDelegate())
            delegate->removeCustomActions(actions);
    });
}

// Finds the action through the cell's present row, and ignores a cell that no longer has one. Text
// equal to the current name is not stored, which avoids a needless change signal.
void ActionLibrary::nameChanged(ActionLibraryCellView* cell)
{
    if (!m_table || !cell)
        return;
    const int row = m_table->rowForView(cell);
    if (row < 0 || row >= m_displayed.size())
        return;
    const ActionPtr action = m_displayed[row]->action;
    if (action && action->isCustom() && cell->textField()->text() != action->name())
        action->setName(cell->textField()->text());
}

bool ActionLibrary::respondsToAction(const QString& action) const
{
    return action == QLatin1String("delete:") || action == QLatin1String("add:");
}

ActionValidation ActionLibrary::validateAction(const QString& action, const ActionSender&)
{
    ActionValidation validation;
    if (action == QLatin1String("delete:")) {
        const auto actions = selectedActions();
        validation.enabled = std::any_of(actions.cbegin(), actions.cend(), [](const ActionPtr& a) { return a->isCustom(); });
    }
    return validation;
}

void ActionLibrary::performAction(const QString& action, const ActionSender&)
{
    if (action == QLatin1String("delete:"))
        deleteSelection();
    else if (action == QLatin1String("add:"))
        add();
}

// ---- table

int ActionLibrary::numberOfRows(RowTableView&)
{
    return int(m_displayed.size());
}

// A row out of range gets the action cell's identifier, and didAddRow() then leaves such a cell
// empty.
QString ActionLibrary::identifierForRow(RowTableView&, int row)
{
    return row >= 0 && row < m_displayed.size() && m_displayed[row]->isHeader() ? kGroupCell : kActionCell;
}

bool ActionLibrary::isGroupRow(RowTableView&, int row)
{
    return row >= 0 && row < m_displayed.size() && m_displayed[row]->isHeader();
}

// Fills a view when it joins the table, by the kind of view it is: an action cell starts to follow
// its action, a header label gets its title.
void ActionLibrary::didAddRow(RowTableView&, QWidget* view, int row)
{
    if (row < 0 || row >= m_displayed.size())
        return;
    if (auto* cell = dynamic_cast<ActionLibraryCellView*>(view))
        cell->setAction(m_displayed[row]->action);
    else if (auto* header = dynamic_cast<QLabel*>(view))
        header->setText(m_displayed[row]->header);
}

// A cell that leaves the table stops observing, so that it holds no connections while it waits for
// reuse.
void ActionLibrary::didRemoveRow(RowTableView&, QWidget* view, int)
{
    if (auto* cell = dynamic_cast<ActionLibraryCellView*>(view))
        cell->setAction(nullptr);
}

void ActionLibrary::doubleClicked(RowTableView&, int row)
{
    if (row < 0 || row >= m_displayed.size())
        return;
    // Header rows have no action, so a double click on one does nothing.
    if (const ActionPtr action = m_displayed[row]->action)
        action->run();
}

// Backspace and both forms of Delete count, the latter also by its character 0x7F. The key is
// reported as handled even when deleteSelection() finds nothing to delete; other keys go back to
// the table.
bool ActionLibrary::keyPressed(RowTableView&, QKeyEvent* event)
{
    const QString characters = event->text();
    const bool deleteKey = (!characters.isEmpty() && characters.front() == QChar(0x7F))
                           || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    if (!deleteKey)
        return false;
    deleteSelection();
    return true;
}

/*
 * Builds the popover for one action and carries out what its buttons ask. A subclass's loadView()
 * makes the middle part and passes it to contentView(), which puts the shortcut and favourite row
 * above it and the buttons below. setAction() may come before or after the view is loaded: loaded
 * widgets are refilled through the virtual update(), and awakeFromNib() hands the shortcut control
 * a command that was set earlier. Favourites live in the user defaults as a list of action keys,
 * not in the action. Edits in the custom popover go straight to the shared action, whose
 * nameChanged signal refreshes the widgets again.
 */
#include "project/shell/actions/ActionPopoverContent.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/FixedPitchFont.h"
#include "project/core/QBLLocalizedString.h"
#include "project/shell/actions/ScriptHighlighter.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/preferences/QBLCommandControl.h"
#include "project/window/NamedImages.h"

#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

QBL_REGISTER_CLASS(ActionPopoverContent, PopoverContent);
QBL_REGISTER_CLASS(FactoryActionPopoverContent, ActionPopoverContent);
QBL_REGISTER_CLASS(CustomActionPopoverContent, ActionPopoverContent);

namespace {

// Fixes the width of the view and also serves to measure the wrapped description: less the two
// side margins of 12 set in contentView(), 296 is left for the text. Change the margins and the 24
// subtracted in FactoryActionPopoverContent::update() together.
constexpr int kWidth = 320;

// Prefixes the key, so "run" looks up "ActionPopoverContent_run".
QString text(const char* key)
{
    return QBLLocalizedString(QStringLiteral("ActionPopoverContent_") + QLatin1String(key));
}

}  // namespace

// ---- ActionPopoverContent

QStringList ActionPopoverContent::favoriteKeys()
{
    QStringList keys;
    for (const QVariant& key : UserDefaults::standard().arrayForKey(favoritesKey()))
        if (key.typeId() == QMetaType::QString)
            keys.append(key.toString());
    return keys;
}

void ActionPopoverContent::setAction(const ActionPtr& action)
{
    m_action = action;
    if (isViewLoaded() && m_action) {
        if (m_commandControl)
            m_commandControl->setCommand(m_action->actionCommand().get());
        // Virtual, so the subclass refills its own widgets too.
        update();
    }
}

bool ActionPopoverContent::isFavorite() const
{
    return m_action && favoriteKeys().contains(m_action->key());
}

QString ActionPopoverContent::favoriteImageName() const
{
    // Gives "ActionPopoverContent_favorite_selected" for a favourite and
    // "ActionPopoverContent_favorite_normal" otherwise, also when no action is set.
    return QStringLiteral("ActionPopoverContent_favorite_%1").arg(isFavorite() ? QLatin1String("selected")
                                                                               : QLatin1String("normal"));
}

void ActionPopoverContent::update()
{
    // The button exists only once contentView() has run; before that there is nothing to refresh.
    if (!m_favoriteButton)
        return;
    const QImage image = namedImage(favoriteImageName(), m_favoriteButton->devicePixelRatioF());
    m_favoriteButton->setIcon(QIcon(QPixmap::fromImage(image)));
    // A click has already flipped the checkable button by itself, so its state is set again from
    // the stored list, which decides.
    m_favoriteButton->setChecked(isFavorite());
}

void ActionPopoverContent::toggleFavorite()
{
    if (!m_action)
        return;
    // Takes the raw list rather than favoriteKeys(), so that entries which are not strings are
    // written back untouched.
    QVariantList keys = UserDefaults::standard().arrayForKey(favoritesKey());
    const QString key = m_action->key();
    const auto matches = [&key](const QVariant& value) {
        return value.typeId() == QMetaType::QString && value.toString() == key;
    };
    // Removes each entry equal to the key, so a list holding A, B, A becomes just B when A is
    // toggled off.
    if (std::any_of(keys.cbegin(), keys.cend(), matches))
        keys.removeIf(matches);
    else
        keys.append(key);
    UserDefaults::standard().setValue(favoritesKey(), keys);
    update();
}

void ActionPopoverContent::run()
{
    if (m_action)
        m_action->run();
}

void ActionPopoverContent::duplicate()
{
    if (!m_action)
        return;
    auto copy = Action::action();
    // The copy needs a key of its own. As favourites are found by key, it does not inherit the
    // mark of the action it was made from.
    copy->setKey(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Both arguments go into one arg() call, which fills the places in a single pass; chained
    // calls would also replace a "%2" that happens to stand in the action's name.
    copy->setName(QStringLiteral("%1 %2").arg(m_action->name(), text("duplicate_suffix")));
    copy->setActionDescription(m_action->actionDescription());
    copy->setScript(m_action->script());
    copy->setBackground(m_action->isBackground());
    // Its placeholders need the sheet that fills them.
    copy->setViewControllerClassName(m_action->viewControllerClassName());
    if (QBLApplication* application = QBLApplication::instance())
        if (ApplicationDelegate* delegate = application->delegate())
            delegate->addCustomActions({copy});
}

void ActionPopoverContent::copyScriptToClipboard()
{
    if (!m_action)
        return;
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(ScriptHighlighter::wrappedScript(m_action->script()));
}

void ActionPopoverContent::saveAsScript()
{
    if (!m_action)
        return;
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Save;
    request.allowedFileTypes = {QStringLiteral("scpt")};
    request.nameFieldValue = m_action->name();
    // Taken before the panel opens, so the file gets the script as it was when saving was asked
    // for, even if the popover has moved to another action since.
    const QString script = ScriptHighlighter::wrappedScript(m_action->script());
    // The callback holds the script and a guarded window pointer, not this object, so it can still
    // run after the popover is gone; the pointer turns null if the window is destroyed first.
    QPointer<QWidget> window = isViewLoaded() ? view()->window() : nullptr;
    FilePanel::shared().run(request, window, [script, window](int response, const QList<QUrl>& urls) {
        if (response != NSModalResponseOK || urls.isEmpty())
            return;
        // Written beside and moved over the old file, which a failed write leaves.
        QSaveFile file(urls.first().toLocalFile());
        // Stays empty on success. Opening, writing and committing are tried in that order, and a
        // failed write skips the commit, so the unfinished temporary file is dropped with the
        // QSaveFile.
        QString error;
        if (!file.open(QIODevice::WriteOnly))
            error = file.errorString();
        else if (file.write(script.toUtf8()) < 0 || !file.commit())
            error = file.errorString();
        if (error.isEmpty())
            return;
        Alert alert;
        alert.style = Alert::Style::Critical;
        // The localized text marks the file name with "%@", which QString::arg() would not fill.
        alert.messageText = text("saveFailed").replace(QLatin1String("%@"), urls.first().fileName());
        alert.informativeText = error;
        AlertPresenter::shared().present(alert, window, [](int) {});
    });
}

// Creates the shortcut control and favourite button, which stay null until then, so a subclass's
// loadView() has to return through here. The layout makes the middle part a child of the new view,
// which then owns it.
QWidget* ActionPopoverContent::contentView(QWidget* middle)
{
    auto* view = new QWidget;
    view->setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 12, 12, 12);
    auto* top = new QHBoxLayout;
    m_commandControl = new QBLCommandControl(view);
    m_favoriteButton = new QToolButton(view);
    m_favoriteButton->setCheckable(true);
    m_favoriteButton->setAutoRaise(true);
    m_favoriteButton->setToolTip(text("favorite"));
    m_favoriteButton->setIconSize(QSize(16, 16));
    top->addWidget(m_commandControl, 1);
    top->addWidget(m_favoriteButton);
    column->addLayout(top);
    column->addWidget(middle);
    auto* buttons = new QHBoxLayout;
    auto* duplicateButton = new QPushButton(text("duplicate"), view);
    auto* copyButton = new QPushButton(text("copy"), view);
    auto* saveButton = new QPushButton(text("save"), view);
    auto* runButton = new QPushButton(text("run"), view);
    buttons->addWidget(duplicateButton);
    buttons->addWidget(copyButton);
    buttons->addWidget(saveButton);
    buttons->addStretch(1);
    buttons->addWidget(runButton);
    column->addLayout(buttons);
    // Listens to clicked, not toggled: update() sets the check mark from code, and toggled would
    // then flip the favourite again.
    connect(m_favoriteButton, &QToolButton::clicked, this, [this] { toggleFavorite(); });
    connect(duplicateButton, &QPushButton::clicked, this, [this] { duplicate(); });
    connect(copyButton, &QPushButton::clicked, this, [this] { copyScriptToClipboard(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { saveAsScript(); });
    connect(runButton, &QPushButton::clicked, this, [this] { run(); });
    return view;
}

void ActionPopoverContent::awakeFromNib()
{
    // Catches the action that was set before the view existed, when setAction() could only store
    // it.
    if (m_action && m_commandControl)
        m_commandControl->setCommand(m_action->actionCommand().get());
}

// ---- FactoryActionPopoverContent

QWidget* FactoryActionPopoverContent::loadView()
{
    auto* middle = new QWidget;
    auto* column = new QVBoxLayout(middle);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(middle);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_description = new QLabel(middle);
    m_description->setWordWrap(true);
    column->addWidget(m_title);
    column->addWidget(m_description);
    return contentView(middle);
}

void FactoryActionPopoverContent::update()
{
    ActionPopoverContent::update();
    // The labels are missing until loadView() has run, and there may be no action yet.
    if (!m_action || !m_title)
        return;
    m_title->setText(m_action->name());
    m_description->setText(m_action->actionDescription());
    // A wrapped text asks for its height only once its width is known.
    m_description->setMinimumHeight(m_description->heightForWidth(kWidth - 24));
}

// ---- CustomActionPopoverContent

CustomActionPopoverContent::CustomActionPopoverContent() = default;

CustomActionPopoverContent::~CustomActionPopoverContent()
{
    // The action is shared and may outlive the popover, so its signal is cut before the members
    // that update() uses are destroyed.
    disconnect(m_nameConnection);
}

QWidget* CustomActionPopoverContent::loadView()
{
    auto* middle = new QWidget;
    auto* column = new QVBoxLayout(middle);
    column->setContentsMargins(0, 0, 0, 0);
    m_name = new QLineEdit(middle);
    m_script = new QPlainTextEdit(middle);
    m_script->setMinimumHeight(160);
    // Keeps Tab as a character in the script instead of a jump to the next control.
    m_script->setTabChangesFocus(false);
    QFont fixed = fixedPitchFont();
    m_script->document()->setDefaultFont(fixed);
    m_highlighter = new ScriptHighlighter(m_script->document());
    m_background = new QCheckBox(text("background"), middle);
    column->addWidget(m_name);
    column->addWidget(m_script, 1);
    column->addWidget(m_background);
    // A plain text editor has no signal for the end of editing, so its loss of focus is watched in
    // eventFilter().
    m_script->installEventFilter(this);
    connect(m_name, &QLineEdit::editingFinished, this, [this] { nameChanged(); });
    // Only a user's click writes to the action; the setChecked() in update() does not come back
    // through here.
    connect(m_background, &QCheckBox::clicked, this, [this] { backgroundChanged(); });
    return contentView(middle);
}

void CustomActionPopoverContent::setAction(const ActionPtr& action)
{
    // Cut first, so that a rename of the previous action no longer refreshes this popover.
    // Disconnecting an empty connection does nothing, which covers the first call.
    disconnect(m_nameConnection);
    ActionPopoverContent::setAction(action);
    if (action)
        m_nameConnection = connect(action.get(), &Action::nameChanged, this, [this] { update(); });
}

bool CustomActionPopoverContent::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_script && event->type() == QEvent::FocusOut)
        scriptDidEndEditing();
    // The event is only observed here and still reaches the editor.
    return ActionPopoverContent::eventFilter(watched, event);
}

void CustomActionPopoverContent::update()
{
    ActionPopoverContent::update();
    if (!m_action || !m_name)
        return;
    // A name the user is typing is kept when another change triggers a refresh. setText() clears
    // the modified flag, so only typed text is held back.
    if (!m_name->hasFocus() || !m_name->isModified())
        m_name->setText(m_action->name());
    // Compared first because setPlainText() resets the cursor and the undo history, even for equal
    // text.
    if (m_script->toPlainText() != m_action->script()) {
        m_script->setPlainText(m_action->script());
        m_highlighter->refresh();
    }
    m_background->setChecked(m_action->isBackground());
}

void CustomActionPopoverContent::nameChanged()
{
    // editingFinished also comes when the field is left unchanged, so an equal name is not set
    // again.
    if (m_action && m_name && m_name->text() != m_action->name())
        m_action->setName(m_name->text());
}

void CustomActionPopoverContent::backgroundChanged()
{
    if (m_action)
        m_action->setBackground(m_background->checkState() == Qt::Checked);
}

void CustomActionPopoverContent::scriptDidEndEditing()
{
    if (!m_action || !m_script)
        return;
    const QString script = m_script->toPlainText();
    // Leaving the editor and running can both end up here for the same text; the second call finds
    // nothing to store.
    if (script == m_action->script())
        return;
    m_action->setScript(script);
    m_highlighter->refresh();
}

void CustomActionPopoverContent::run()
{
    // A click on the run button need not take the focus from the editor, so the typed script is
    // stored here before it runs.
    scriptDidEndEditing();
    ActionPopoverContent::run();
}

/*
 * Explains why an asset has no usable audio and helps the user find its source file. loadView
 * builds the labels and buttons, awakeFromNib connects the buttons, and setView fills the labels
 * from the asset, so the asset has to be set before the view is. The show button passes the source
 * URL to the file manager over the session bus, or opens the containing folder when that service
 * is not registered. The hook that opens folders is shared by the whole process, not kept per
 * popover.
 */
#include "project/popovers/AssetErrorPopoverContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Asset.h"
#include "project/document/ReadDamage.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(AssetErrorPopoverContent, PopoverContent);

namespace {

QString assetErrorText(const char* key) { return QBLLocalizedString(QStringLiteral("AssetErrorPopoverContent_") + QLatin1String(key)); }

// Returned by reference so that the setter can swap the stored function in place. An empty
// function selects the desktop's default handler.
AssetErrorPopoverContent::OpenFolderHook& openFolderHook()
{
    static AssetErrorPopoverContent::OpenFolderHook hook;
    return hook;
}

}  // namespace

AssetErrorPopoverContent::OpenFolderHook AssetErrorPopoverContent::setOpenFolderHook(OpenFolderHook hook)
{
    return std::exchange(openFolderHook(), std::move(hook));
}

QWidget* AssetErrorPopoverContent::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    m_titleText = new QLabel(view);
    QFont bold = m_titleText->font();
    bold.setBold(true);
    m_titleText->setFont(bold);
    m_titleText->setWordWrap(true);
    m_messageText = new QLabel(view);
    m_messageText->setWordWrap(true);
    m_messageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text: a file name or an error text is never markup.
    m_titleText->setTextFormat(Qt::PlainText);
    m_messageText->setTextFormat(Qt::PlainText);
    // A fixed width gives the word wrap a definite line length, so the height follows from the
    // text alone.
    m_titleText->setFixedWidth(280);
    m_messageText->setFixedWidth(280);
    column->addWidget(m_titleText);
    column->addWidget(m_messageText);
    auto* buttons = new QHBoxLayout;
    m_showButton = new QPushButton(assetErrorText("showInFileManager"), view);
    m_closeButton = new QPushButton(assetErrorText("close"), view);
    for (QPushButton* button : {m_showButton.data(), m_closeButton.data()})
        button->setAutoDefault(false);
    buttons->addWidget(m_showButton);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    column->addLayout(buttons);
    view->adjustSize();
    return view;
}

void AssetErrorPopoverContent::awakeFromNib()
{
    connect(m_showButton, &QPushButton::clicked, this, &AssetErrorPopoverContent::showInFileManager);
    connect(m_closeButton, &QPushButton::clicked, this, &PopoverContent::close);
}

void AssetErrorPopoverContent::setView(QWidget* view)
{
    PopoverContent::setView(view);
    // The labels are QPointers: they are null before loadView has run and again once the view that
    // owns them is deleted.
    if (!view || !m_titleText)
        return;
    const QUrl url = m_asset ? m_asset->sourceURL() : QUrl();
    // The read failure is tested first, so it wins over an import error stored in the same
    // details.
    const QString readFailure = m_asset ? m_asset->details().value(ReadDamage::assetFailureKey).toString() : QString();
    if (!readFailure.isEmpty()) {
        // Audio the document held and has lost, whatever its source.
        m_titleText->setText(cocoaFormat(assetErrorText("readTitle"), m_asset->name()));
        m_messageText->setText(readFailure);
    } else {
        // Only the last suffix is dropped: "/a/take.1.wav" is shown as "take.1".
        const QString name = url.isEmpty() ? QString() : QFileInfo(url.path()).completeBaseName();
        m_titleText->setText(cocoaFormat(assetErrorText("title"), name));
        const QVariant description = m_asset ? m_asset->details().value(QStringLiteral("errorDescription")) : QVariant();
        // A missing description, or one that is not a string, gives an empty message rather than a
        // converted value.
        m_messageText->setText(description.typeId() == QMetaType::QString ? description.toString() : QString());
    }
    // The wrapped texts decide the height.
    view->adjustSize();
}

void AssetErrorPopoverContent::showInFileManager()
{
    const QUrl url = m_asset ? m_asset->sourceURL() : QUrl();
    if (!url.isLocalFile())
        return;
    static const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The order of the tests matters, as interface() can be null without a connection. A failed
    // query yields false and so leads to the folder fallback.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        // The path travels as a URL argument, never through a shell or a text.
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and then a startup id, in this order. Full encoding keeps
        // the URI valid: "my take.wav" travels as "my%20take.wav".
        call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
        // The reply is not awaited, so a slow file manager cannot block the interface.
        bus.asyncCall(call);
        return;
    }
    // absolutePath drops the file name: "/a/b/take.wav" opens "/a/b".
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath());
    if (const auto& hook = openFolderHook())
        hook(folder);
    else
        QDesktopServices::openUrl(folder);
}

/*
 * Builds a document with a two-channel layer, two edits and a fade, and opens inspector contents
 * in the window's popover as the application's own views would. Opening goes through togglePopover
 * with the opener as delegate; closing comes back through popoverWillClose, which clears the
 * content and detaches the delegate. The popover keeps a pointer to the opener, so it has to be
 * closed or detached before the opener goes. Sample data lives in the document's asset controller,
 * and edits refer to it by key.
 */
#include "InspectorTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/Shape.h"
#include "project/shell/ApplicationDefaults.h"
#include "project/window/FrameView.h"
#include "project/window/WindowController.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

TestOpener::TestOpener(WindowController& window, QPoint at) : m_window(window)
{
    m_button = new QPushButton(QStringLiteral("i"), window.contentView());
    m_button->setGeometry(QRect(at, QSize(20, 20)));
    m_button->show();
}

TestOpener::~TestOpener()
{
    // Detaches only itself: the delegate may already be null after a close, or belong to another
    // opener.
    if (m_window.popover()->delegate() == this)
        m_window.popover()->setDelegate(nullptr);
    delete m_button;
}

std::shared_ptr<ViewController> TestOpener::open(const QString& className,
                                                 std::function<void(ViewController&)> configure,
                                                 std::function<void(ViewController&)> clear, PopoverMode mode)
{
    PopoverRequest request;
    request.popover = m_window.popover();
    request.opener = this;
    request.className = className;
    request.configure = std::move(configure);
    request.view = m_button;
    request.edge = Popover::RightEdge;
    request.mode = mode;
    // The new clear function is stored after this call and only if a content came back. Should the
    // call close an earlier content of this opener, popoverWillClose still finds the function that
    // belongs to that one.
    auto content = togglePopover(request);
    if (content)
        m_clear = std::move(clear);
    return content;
}

void TestOpener::popoverWillClose(Popover& popover)
{
    ++closes;
    // An empty std::function throws when called, so m_clear is tested as well as the content.
    if (const auto content = popover.contentViewController(); content && m_clear)
        m_clear(*content);
    popover.setDelegate(nullptr);
}

InspectorFixture::InspectorFixture()
{
    // The defaults the application registers at start; the call also keeps
    // the shell library, which holds the strings table, linked.
    ApplicationDefaults::registerDefaults();
    workspace = document->currentWorkspace();
    // An untitled document makes its asset controller when it gets a place.
    document->setFileURL(QUrl());
    const auto assets = document->assetController();
    layer = Layer::layer();
    layer->setName(QStringLiteral("Voice"));
    // The layer has to use the document's controller, because the keys its edits get below are
    // issued there.
    layer->arrangement()->setAssetController(assets);
    QList<ChannelPtr> channels{Channel::channel(), Channel::channel()};
    layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
    for (int c = 0; c < 2; ++c) {
        QString key;
        // 4 bytes times 48000 times 4 makes 768000 zero bytes, which is 4 s of silent float
        // samples. The edit uses 2 s of them and lies from 1 s to 3 s in the layer.
        assets->addAssetData(QByteArray(int(sizeof(float)) * int(Rate) * 4, 0), Rate, &key);
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLocation(1);
        edit->setLength(2);
        layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
        layer->objectInChannelsAtIndex(c)->setOutputChannelIndexes({c});
        edits.append(edit);
    }
    workspace->insertLayers({layer}, IndexSet(0));
    workspace->setCurrentLayer(layer);
    const auto shapes = Shape::shapesFromResource();
    // With no shapes in the resource, fade stays null, so a test that needs it should assert it
    // first.
    if (!shapes.isEmpty())
        fade = std::dynamic_pointer_cast<Effect>(shapes.first()->handleAdd(layer, 0.5));
    opener = std::make_shared<TestOpener>(*window, QPoint(300, 200));
    // Events run first so that the undo group of this turn is closed; the next line then drops it,
    // and tests start with nothing to undo.
    QCoreApplication::processEvents();
    undo().removeAllActions();
}

InspectorFixture::~InspectorFixture()
{
    // Closing while the opener still exists lets popoverWillClose clear the content before the
    // model goes away.
    if (popover().isShown())
        popover().close();
    opener.reset();
}

std::shared_ptr<Asset> InspectorFixture::addAsset(const QString& name, double rate, const QStringList& abbreviations,
                                                  double seconds, float value)
{
    auto asset = Asset::asset();
    asset->setName(name);
    QList<ChannelPtr> channels;
    for (const QString& abbreviation : abbreviations) {
        // The product is cut to a whole number of samples, so 0 seconds gives an empty buffer.
        std::vector<float> samples(size_t(rate * seconds), value);
        QString key;
        // This QByteArray constructor copies the bytes, so the vector may end with the loop pass.
        // One second at 48000 is 192000 bytes.
        document->assetController()->addAssetData(
            QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), rate,
            &key);
        auto channel = Channel::channel();
        channel->setAbbreviation(abbreviation);
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLength(seconds);
        channel->insertEdits({edit}, IndexSet(0));
        channels.append(channel);
    }
    // Inserting at the current count appends the asset after those already there.
    document->insertAssets({asset}, IndexSet(document->countOfAssets()));
    asset->insertChannels(channels, IndexSet(IndexSet::Range{0, abbreviations.size()}));
    return asset;
}

void InspectorFixture::endTurn()
{
    QCoreApplication::processEvents();
}

void typeInto(QWidget* field, const QString& text)
{
    auto* line = qobject_cast<QLineEdit*>(field);
    field->setFocus();
    // Selecting everything makes the typed text replace the old. A field that is not a QLineEdit
    // gets the keys at its cursor instead.
    if (line)
        line->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

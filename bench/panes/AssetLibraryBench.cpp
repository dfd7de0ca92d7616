// 5,000 assets in the asset library of a document window beside a QListView
// over a QSortFilterProxyModel (filtering by the same words, sorting names
// with a numeric QCollator) and a QStandardItemModel whose delegate paints
// the same two texts: 200 search keystrokes and 20 sort changes, each
// followed by a paint of the list, the two sides interleaved in one run.
// Prints each round's main-thread processor times and the ratio ours /
// Qt's as min and median.
// Offscreen unless told otherwise.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/UiClock.h"
#include "project/core/QBLExtension.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/panes/AssetLibrary.h"
#include "project/panes/LibraryPane.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QCollator>
#include <QListView>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Times one script of searches and sort changes against two lists built from the same formulas for
// names, lengths and channel counts, so a changed formula in one holder has to be changed in the
// other. keystrokes makes the script once, and main hands it to run, first with Ours and then with
// Theirs, in each round. run is a template that asks either holder for search, sort, rows and
// firstName. It never enters the event loop itself, so the work to be measured has to happen
// inside those calls. Each round leaves the search empty and the key at "name", which is where the
// next one starts.
constexpr int kAssets = 5000;
constexpr int kKeystrokes = 200;
constexpr int kSortChanges = 20;
constexpr int kRounds = 7;

enum Roles { DetailsRole = Qt::UserRole + 1, LengthRole, ChannelsRole, FoldedRole };

const char* const kWords[] = {"Take", "Vocal", "Café", "Drums", "Room", "Piano", "Bass", "Strings"};
const char* const kKeys[] = {"name", "length", "countOfChannels", "sampleRate"};

// Two words and a number, such as "Café Vocal 10" for i = 10 (10 % 8 = 2, 10 / 8 = 1). The 64 word
// pairs and the 997 numbers share no factor, so the names do not repeat within 5,000 rows. The
// words are read as UTF-8 because of the é.
QString nameAt(int i)
{
    return QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(kWords[i % 8]), QString::fromUtf8(kWords[(i / 8) % 8])).arg(i % 997);
}

// The keystrokes: a search typed letter by letter, then cleared, again.
QStringList keystrokes()
{
    // A phrase of n letters gives 2n texts: n while typing and n while deleting, down to the empty
    // text. The three phrases make 14 + 18 + 12 = 44 texts, so 200 texts are four full passes and
    // 24 more, and the last one is "cafe roo".
    const QStringList phrases{QStringLiteral("take 12"), QStringLiteral("cafe room"), QStringLiteral("bass 9")};
    QStringList texts;
    for (int p = 0; texts.size() < kKeystrokes; ++p) {
        const QString& phrase = phrases[p % phrases.size()];
        for (qsizetype i = 1; i <= phrase.size() && texts.size() < kKeystrokes; ++i)
            texts.append(phrase.left(i));
        for (qsizetype i = phrase.size() - 1; i >= 0 && texts.size() < kKeystrokes; --i)
            texts.append(phrase.left(i));
    }
    return texts;
}

class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A fixed size that does not look at the row, which is what the view's uniform item sizes rely
    // on.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, 36}; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        const QRect r = option.rect;
        QFont name = option.font;
        name.setPointSizeF(12);
        painter->setFont(name);
        painter->drawText(QRect(r.left() + 6, r.top() + 3, r.width() - 40, 18), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        QFont details = option.font;
        details.setPointSizeF(10);
        painter->setFont(details);
        painter->drawText(QRect(r.left() + 6, r.top() + 20, r.width() - 40, 14), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(DetailsRole).toString());
    }
};

// Keeps the rows whose folded name holds every word, and orders them by the key. Words and key are
// plain members the base class knows nothing of, so after a change the caller has to call refilter
// or invalidate.
class AssetsFilter final : public QSortFilterProxyModel {
public:
    AssetsFilter() { collator.setNumericMode(true); collator.setCaseSensitivity(Qt::CaseInsensitive); }
    QStringList words;
    QString key = QStringLiteral("name");
    QCollator collator;
    // invalidateFilter is protected in the base class, so Theirs needs this way in.
    void refilter() { invalidateFilter(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        if (words.isEmpty())
            return true;
        // Names and words folded once, as the library keeps them.
        const QString name = sourceModel()->index(row, 0, parent).data(FoldedRole).toString();
        // With the words "take" and "12", a name holding just "take" falls out at the second word.
        // An empty word rejects the row here, whereas contains would find it in any name.
        for (const QString& word : words)
            if (word.isEmpty() || !name.contains(word))
                return false;
        return true;
    }
    bool lessThan(const QModelIndex& a, const QModelIndex& b) const override
    {
        // The numeric collator puts "Take 9" before "Take 10", where a plain comparison would put
        // the 10 first.
        if (key == QLatin1String("name"))
            return collator.compare(a.data().toString(), b.data().toString()) < 0;
        // Any key other than "name" and "length" compares the channel counts, "sampleRate"
        // included.
        const int role = key == QLatin1String("length") ? LengthRole : ChannelsRole;
        return a.data(role).toDouble() < b.data(role).toDouble();
    }
};

struct Ours {
    std::shared_ptr<Document> document = Document::document();
    std::shared_ptr<WindowController> window = std::make_shared<WindowController>();
    AssetLibrary* library = nullptr;
    Ours()
    {
        DocumentController::shared().addDocument(document);
        document->addWindowController(window);
        window->show();
        QList<std::shared_ptr<Asset>> assets;
        for (int i = 0; i < kAssets; ++i) {
            auto asset = Asset::asset();
            asset->setName(nameAt(i));
            QList<ChannelPtr> channels;
            // Even rows get one channel and odd rows two, the same count as 1 + i % 2 in Theirs.
            for (int c = 0; c <= i % 2; ++c) {
                auto channel = Channel::channel();
                auto edit = Edit::edit();
                // Lengths run from 1 to 300 in a scattered order: i = 1 gives 1 + 7919 % 300 =
                // 120. Since 7919 shares no factor with 300, any 300 rows in a run cover each
                // length once.
                edit->setLength(1 + (i * 7919) % 300);
                channel->insertEdits({edit}, IndexSet(0));
                channels.append(channel);
            }
            asset->insertChannels(channels, IndexSet(IndexSet::Range{0, IndexSet::Index(channels.size())}));
            assets.append(asset);
        }
        document->insertAssets(assets, IndexSet(IndexSet::Range{0, kAssets}));
        auto* pane = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
        library = pane ? dynamic_cast<AssetLibrary*>(pane->libraryForIdentifier("asset")) : nullptr;
        if (!library)
            std::abort();
        // Events posted while the window was filled are handled here, before the first round
        // starts its clock.
        QCoreApplication::processEvents();
    }
    ~Ours() { document->close(); }
    void paint() { library->table()->viewport()->repaint(); }
    qint64 rows() const { return library->displayedAssets().size(); }
    // value(0) yields a null pointer when the list is empty, and the empty string returned then
    // makes run abort.
    QString firstName() const { return library->displayedAssets().value(0) ? library->displayedAssets()[0]->name() : QString(); }
    void search(const QString& text) { library->searchField()->setText(text); paint(); }
    void sort(const QString& key) { library->setSortKey(key); paint(); }
};

struct Theirs {
    // The order of the members matters: the view is destroyed first, then the filter, then the
    // model, so none outlives what it points to.
    QStandardItemModel model;
    AssetsFilter filter;
    QListView view;
    Theirs()
    {
        for (int i = 0; i < kAssets; ++i) {
            auto* item = new QStandardItem(nameAt(i));
            // Each row shows the same details text, while the length and channel roles below vary
            // for the sorts.
            item->setData(QStringLiteral("Stereo, 44100 Hz, 0:03"), DetailsRole);
            item->setData(QBLExtension::foldedForSearch(nameAt(i)), FoldedRole);
            item->setData(double(1 + (i * 7919) % 300), LengthRole);
            item->setData(double(1 + i % 2), ChannelsRole);
            model.appendRow(item);
        }
        filter.setSourceModel(&model);
        // A proxy keeps the source order until it is given a sort column; without this call the
        // later invalidate would have nothing to sort by.
        filter.sort(0);
        view.setModel(&filter);
        // The view does not take ownership of a delegate, so the delegate is made its child and
        // goes with it.
        view.setItemDelegate(new RowDelegate(&view));
        view.setUniformItemSizes(true);
        view.resize(250, 340);
        view.show();
        QCoreApplication::processEvents();
    }
    // repaint paints before it returns, so the cost falls inside the timed step; update would
    // leave it to an event loop that run does not enter.
    void paint() { view.viewport()->repaint(); }
    qint64 rows() const { return filter.rowCount(); }
    QString firstName() const { return filter.index(0, 0).data().toString(); }
    void search(const QString& text)
    {
        // An empty text leaves the word list empty, and the filter then accepts every row.
        filter.words.clear();
        if (!text.isEmpty())
            for (const QString& word : QBLExtension::searchWords(text))
                filter.words.append(QBLExtension::foldedForSearch(word));
        filter.refilter();
        paint();
    }
    void sort(const QString& key)
    {
        filter.key = key;
        // invalidate drops the order as well as the filtering, which a changed key needs;
        // invalidateFilter looks at the filtering alone.
        filter.invalidate();
        paint();
    }
};

// The main thread's processor time: on a shared machine wall time mostly
// measures the neighbours.
double threadMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <class List>
double run(List& list, const QStringList& texts)
{
    const double start = threadMilliseconds();
    // Both lists are asked for their rows: a proxy filters only then.
    qint64 rows = 0;
    for (const QString& text : texts) {
        list.search(text);
        rows += list.rows();
    }
    if (rows < 0)
        std::abort();
    const double searched = threadMilliseconds();
    // The script ends in the middle of a phrase, so the search is cleared to let the sorts work on
    // all 5,000 rows. This step counts towards the sort phase.
    list.search(QString());
    // And for the first row after each sort: a proxy sorts only then.
    for (int i = 0; i < kSortChanges; ++i) {
        // The first change goes to "length" and the twentieth, with 20 % 4 = 0, back to "name", so
        // each step brings a new key and each key comes up five times.
        list.sort(QString::fromLatin1(kKeys[(i + 1) % 4]));
        if (list.firstName().isEmpty())
            std::abort();
    }
    if (qEnvironmentVariableIsSet("BENCH_PHASES"))
        std::printf("  search %.1f ms, sorts %.1f ms\n", searched - start, threadMilliseconds() - searched);
    return threadMilliseconds() - start;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is built, so the variable has to be set
    // before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    UiClock::setDurationsZeroed(true);
    const QStringList texts = keystrokes();
    // Both holders are declared after the application, so their widgets are destroyed while it
    // still exists.
    Ours ours;
    Theirs theirs;
    std::vector<double> ratios;
    const int rounds = qEnvironmentVariableIsSet("BENCH_ROUNDS") ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : kRounds;
    for (int round = 0; round < rounds; ++round) {
        const double a = run(ours, texts);
        // With BENCH_OURS_ONLY the divisor is 1, and the printed ratio is simply our milliseconds.
        const double b = qEnvironmentVariableIsSet("BENCH_OURS_ONLY") ? 1.0 : run(theirs, texts);
        ratios.push_back(a / b);
        std::printf("round %d: asset library %.1f ms, QListView %.1f ms, ratio %.2f\n", round, a, b, a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    // The ratios are sorted by now, so the front is the least and, for seven rounds, index 3 is
    // the median.
    std::printf("ratio (ours / Qt): min %.2f, median %.2f\n", ratios.front(), ratios[ratios.size() / 2]);
    return 0;
}

// 2,000 effects collections in the effect library beside a QListView over a
// QSortFilterProxyModel and a QStandardItemModel holding the same names,
// makers, categories and flags, in one run: 200 changes of the filter, the
// search text and the sort, each refreshed with the animated row update
// (the fades stepped to their end), the posted events of either list
// handled, and followed by a paint of the list.
// Offscreen unless told otherwise.

#include "platform/ui/UiClock.h"
#include "project/panes/EffectLibrary.h"
#include "project/shell/EffectsCollection.h"
#include "project/shell/EffectsDatabase.h"

#include <QApplication>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

namespace {

// Runs one fixed cycle of filter, search and sort changes through two lists filled from the same
// names, makers and categories. changeAt turns a step number into a Change, and the apply method
// of OurList and of QtList each carries it out on its own list, then handles events and repaints.
// The value of a Change is an index into small tables kept separately in both apply methods, so
// the tables have to be kept in step. Filter, search and sort stay in force together, from one
// change to the next and from one benchmark iteration to the next.
constexpr int kCollections = 2000;
constexpr int kChanges = 200;

// A clock that stands still until advance is called, so timed steps do not wait for real time. It
// makes itself the shared clock for as long as it lives, and two at once would displace each
// other.
class ManualClock final : public UiClock {
public:
    ManualClock() { UiClock::setShared(this); }
    ~ManualClock() override { UiClock::setShared(nullptr); }
    double now() const override { return m_now; }
    void advance(double seconds)
    {
        // The time moves before the timers fire, so a timer that asks for now sees the new time.
        m_now += seconds;
        fireTimersUpTo(m_now);
    }

private:
    double m_now = 0;
};

const char* const kMakers[] = {"Sonavel", "Quillon", "Tellvane", "Aster", "Brightwater", "Corvid", "Dunmore", "Elm"};
const char* const kCategories[] = {"eq", "dynamics", "reverb", "delay", "utility"};
const char* const kStems[] = {"Reverb", "Compressor", "Limiter", "Delay", "EQ", "Chorus", "Gate"};

// The stem repeats every seven rows but the number does not, so names are unique: i = 10 gives
// "Delay 10".
QString nameAt(int i)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(kStems[i % 7])).arg(i);
}

// QtList stores under these roles what the collections keep as properties.
enum Role { MakerRole = Qt::UserRole + 1, CategoryRole, CustomRole, LastUsedRole };

// The change `i` of the cycle: a filter, a search text or a sort key.
struct Change {
    // 0 is a filter, 1 a search text and anything else a sort.
    int kind = 0;
    // From 0 to 3, an index into the four entries each kind has.
    int value = 0;
};

Change changeAt(int i)
{
    // The kind changes with each step and the value every three steps, so the cycle repeats after
    // 12. Step 7 gives kind 1 and value 2, the empty search text. The 200 changes are 16 cycles
    // and 8 steps, so a run also ends on step 7 of the cycle.
    return {i % 3, (i / 3) % 4};
}

struct OurList {
    // Declared first, so that the clock is already shared when the library is built and is given
    // up after the library is gone.
    ManualClock clock;
    EffectsDatabase database{QUrl::fromLocalFile(QStringLiteral("/nonexistent"))};
    std::shared_ptr<EffectLibrary> library = std::make_shared<EffectLibrary>();
    OurList()
    {
        QList<EffectsCollectionPtr> collections;
        for (int i = 0; i < kCollections; ++i) {
            auto collection = std::make_shared<EffectsCollection>();
            collection->setName(nameAt(i));
            collection->setCategory(QString::fromLatin1(kCategories[i % 5]));
            // The custom collections are the same rows as those of category "eq", since both come
            // from i % 5 == 0.
            collection->setCustom(i % 5 == 0);
            // Two rows in three have no date of last use; QtList gives those a 0 instead.
            if (i % 3 == 0)
                collection->setLastUsed(QDateTime::fromSecsSinceEpoch(1700000000 + i));
            auto effect = std::make_shared<EffectsCollectionEffect>();
            effect->setTitle(nameAt(i));
            effect->setManufacturer(QString::fromLatin1(kMakers[i % 8]));
            collection->insertEffects({effect}, IndexSet(0));
            collections.append(collection);
        }
        database.insertEffectsCollections(collections, IndexSet(IndexSet::Range{0, kCollections}));
        library->setDatabase(&database);
        library->view()->resize(260, 600);
        library->view()->show();
        QCoreApplication::processEvents();
    }
    // The library was handed the address of a member, so it lets go of the database before either
    // is destroyed.
    ~OurList() { library->setDatabase(nullptr); }
    void apply(const Change& c)
    {
        using Kind = EffectLibraryFilter::Kind;
        switch (c.kind) {
        case 0: {
            const EffectLibraryFilter filters[] = {{Kind::All, {}},
                                                   {Kind::Manufacturer, QStringLiteral("Quillon")},
                                                   {Kind::Category, QStringLiteral("reverb")},
                                                   {Kind::Custom, {}}};
            library->setFilter(filters[c.value]);
            break;
        }
        case 1: {
            const char* const texts[] = {"Re", "Rev", "", "1"};
            library->searchField()->setText(QString::fromLatin1(texts[c.value]));
            break;
        }
        default:
            library->setSortKey(EffectLibrary::sortKeys()[c.value]);
        }
        // One second of the manual clock ends the fades first, then posted events are handled, and
        // the repaint shows the settled list.
        clock.advance(1);
        QCoreApplication::processEvents();
        library->table()->viewport()->repaint();
    }
};

class CollectionsFilter final : public QSortFilterProxyModel {
public:
    // Takes the value of a filter change as it is: 1 for the maker, 2 for the category, 3 for
    // custom rows, and 0 for no filter.
    int filter = 0;
    QString search;
    void refilter() { invalidateFilter(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        switch (filter) {
        case 1:
            if (index.data(MakerRole).toString() != QLatin1String("Quillon"))
                return false;
            break;
        case 2:
            if (index.data(CategoryRole).toString() != QLatin1String("reverb"))
                return false;
            break;
        case 3:
            if (!index.data(CustomRole).toBool())
                return false;
            break;
        default:
            break;
        }
        // The search looks at the name alone and is combined with the filter above. "Re" finds
        // "Reverb 0" and also "Compressor 1", as case is ignored, while "Rev" leaves just the
        // reverbs.
        return search.isEmpty() || index.data(Qt::DisplayRole).toString().contains(search, Qt::CaseInsensitive);
    }
};

struct QtList {
    // Declared in the order model, proxy, view, so the view is destroyed before the models it
    // shows.
    QStandardItemModel model;
    CollectionsFilter proxy;
    QListView view;
    QtList()
    {
        for (int i = 0; i < kCollections; ++i) {
            auto* item = new QStandardItem(nameAt(i));
            item->setData(QString::fromLatin1(kMakers[i % 8]), MakerRole);
            item->setData(QString::fromLatin1(kCategories[i % 5]), CategoryRole);
            item->setData(i % 5 == 0, CustomRole);
            item->setData(i % 3 == 0 ? QVariant(1700000000 + i) : QVariant(0), LastUsedRole);
            model.appendRow(item);
        }
        proxy.setSourceModel(&model);
        proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
        // Names are compared character by character, so "EQ 11" comes before "EQ 4".
        proxy.setSortLocaleAware(false);
        proxy.sort(0);
        view.setModel(&proxy);
        view.setUniformItemSizes(true);
        view.resize(260, 600);
        view.show();
        QCoreApplication::processEvents();
    }
    void apply(const Change& c)
    {
        switch (c.kind) {
        case 0:
            proxy.filter = c.value;
            proxy.refilter();
            break;
        case 1: {
            const char* const texts[] = {"Re", "Rev", "", "1"};
            proxy.search = QString::fromLatin1(texts[c.value]);
            proxy.refilter();
            break;
        }
        default: {
            // Value 0 sorts by name upwards, 1 by name downwards, 2 by maker upwards and 3 by last
            // use downwards, which puts the rows holding 0 at the end.
            const int roles[] = {Qt::DisplayRole, Qt::DisplayRole, MakerRole, LastUsedRole};
            proxy.setSortRole(roles[c.value]);
            proxy.sort(0, c.value == 1 || c.value == 3 ? Qt::DescendingOrder : Qt::AscendingOrder);
        }
        }
        // The view lays its items out on a posted event.
        QCoreApplication::processEvents();
        view.viewport()->repaint();
    }
};

void BM_Changes_EffectLibrary(benchmark::State& state)
{
    // The list is built outside the loop, so the time reported is that of the 200 changes. The
    // benchmark below does the same, which makes the two figures comparable.
    OurList list;
    for (auto _ : state)
        for (int i = 0; i < kChanges; ++i)
            list.apply(changeAt(i));
}

void BM_Changes_QListView(benchmark::State& state)
{
    QtList list;
    for (auto _ : state)
        for (int i = 0; i < kChanges; ++i)
            list.apply(changeAt(i));
}

}  // namespace

BENCHMARK(BM_Changes_EffectLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Changes_QListView)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The widgets the benchmarks create need a live application, so it comes before they run; each
    // list is gone again when its benchmark returns.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

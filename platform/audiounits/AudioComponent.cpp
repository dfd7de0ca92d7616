/*
 * Keeps the process-wide list of audio components and answers searches over it. Records are
 * appended to a deque and not taken out again, so the pointer handed out as a component stays good
 * while the registry lives; withdrawing one only flags it. A search first looks at what is listed,
 * and when that has no match it runs the providers once and looks again. Records, providers and
 * observers have a mutex each, and provider and observer callbacks run with none of these held, so
 * a provider can register units from inside its callback.
 */
#include "platform/audiounits/AudioComponent.h"

#include "platform/audiounits/AudioUnitInstance.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

struct AudioComponentRecord {
    AudioComponentDescription description;
    QString name;
    uint32_t version = 0;
    AudioUnitFactory factory;
    bool withdrawn = false;
    size_t position = 0;  // in the registry's records: a search resumes after it at once
};

struct AudioComponentRegistry::Private {
    std::mutex lock;
    std::deque<AudioComponentRecord> records;  // stable addresses: components are pointers into it
    // The codes of the records not withdrawn: thousands of plug-ins are
    // listed one by one, each checked against those before it.
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> listedCodes;
    std::vector<std::function<void(AudioComponentRegistry&)>> providers;
    std::once_flag providersRun;
    std::atomic<bool> providersDone = false;
    std::mutex providersLock;
    std::atomic<bool> background = false;
    AudioComponentRegistry::BackgroundStart backgroundStart;
    std::atomic<int> scansUnderWay = 0;
    std::mutex observersLock;
    std::map<int, std::function<void()>> observers;
    int nextObserver = 1;
    std::map<QString, QList<RefusedComponent>> refused;  // by provider, under `lock`
};

AudioComponentRegistry::AudioComponentRegistry() : d(std::make_unique<Private>()) {}

AudioComponentRegistry& AudioComponentRegistry::shared()
{
    static AudioComponentRegistry registry;
    return registry;
}

AudioComponent AudioComponentRegistry::registerComponent(const AudioComponentDescription& description,
                                                         const QString& name, uint32_t version,
                                                         AudioUnitFactory factory)
{
    std::lock_guard lock(d->lock);
    // The insert tests for a duplicate and claims the codes in one step. Flags, name and version
    // play no part, and codes freed by withdrawComponent can be registered again, as a new record.
    if (!d->listedCodes
             .insert({description.componentType, description.componentSubType, description.componentManufacturer})
             .second)
        return nullptr;
    // The size is read before the record goes in, so it equals the new record's index: 0 for the
    // first, 1 for the second. findNext relies on this.
    d->records.push_back({description, name, version, std::move(factory), false, d->records.size()});
    return &d->records.back();
}

void AudioComponentRegistry::addProvider(std::function<void(AudioComponentRegistry&)> provider)
{
    // Providers must be added before runProviders takes its copy; one added later is stored but
    // not called.
    std::lock_guard lock(d->providersLock);
    d->providers.push_back(std::move(provider));
}

void AudioComponentRegistry::withdrawComponent(AudioComponent component)
{
    if (!component)
        return;
    std::lock_guard lock(d->lock);
    // Components are this registry's own records.
    auto& record = const_cast<AudioComponentRecord&>(*component);
    // A second withdrawal has to stop here: the same codes may belong to a newer record by now,
    // and erasing them would let a duplicate be listed.
    if (record.withdrawn)
        return;
    record.withdrawn = true;
    const AudioComponentDescription& c = record.description;
    d->listedCodes.erase({c.componentType, c.componentSubType, c.componentManufacturer});
}

void AudioComponentRegistry::setScansInBackground(bool background)
{
    d->background = background;
}

void AudioComponentRegistry::setBackgroundStart(BackgroundStart start)
{
    d->backgroundStart = std::move(start);
}

void AudioComponentRegistry::startInBackground(std::function<void()> scan)
{
    // Counted before the start, because the scan may run to its end inside this call, and because
    // a scan that is held back counts as under way too.
    ++d->scansUnderWay;
    if (d->backgroundStart)
        d->backgroundStart(std::move(scan));
    else
        scan();
}

bool AudioComponentRegistry::isScanning() const
{
    return d->scansUnderWay.load() > 0;
}

void AudioComponentRegistry::backgroundScanEnded()
{
    // fetch_sub gives the count before the subtraction. An end without a start finds 0, leaves -1
    // and is put back to 0, so it cannot cancel out a later scan.
    if (d->scansUnderWay.fetch_sub(1) <= 0)
        ++d->scansUnderWay;
    componentsChanged();
}

bool AudioComponentRegistry::scansInBackground() const
{
    return d->background && QCoreApplication::instance();
}

void AudioComponentRegistry::componentsChanged()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no event loop to call the observers from, so nobody is told;
    // the records themselves are already changed.
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [this] {
            // Copied so that an observer can add or remove observers without waiting on a lock its
            // own thread holds. One removed during the round may still be called in it.
            std::vector<std::function<void()>> observers;
            {
                std::lock_guard lock(d->observersLock);
                for (const auto& [id, observer] : d->observers)
                    observers.push_back(observer);
            }
            for (const auto& observer : observers)
                observer();
        },
        Qt::QueuedConnection);
}

int AudioComponentRegistry::addObserver(std::function<void()> observer)
{
    std::lock_guard lock(d->observersLock);
    d->observers.emplace(d->nextObserver, std::move(observer));
    return d->nextObserver++;
}

void AudioComponentRegistry::removeObserver(int id)
{
    std::lock_guard lock(d->observersLock);
    d->observers.erase(id);
}

AudioComponent AudioComponentRegistry::findNext(AudioComponent after, const AudioComponentDescription& wanted)
{
    // A mask of 0 accepts any flags. With mask 2, wanted flags of 2 ask for that bit to be set,
    // and wanted flags of 0 ask for it to be clear.
    auto matches = [&wanted](const AudioComponentDescription& c) {
        return (wanted.componentType == 0 || wanted.componentType == c.componentType)
            && (wanted.componentSubType == 0 || wanted.componentSubType == c.componentSubType)
            && (wanted.componentManufacturer == 0 || wanted.componentManufacturer == c.componentManufacturer)
            && ((c.componentFlags & wanted.componentFlagsMask) == (wanted.componentFlags & wanted.componentFlagsMask));
    };
    // Locks for one pass only, so the lock is free again when the providers run and register.
    const auto search = [&]() -> AudioComponent {
        std::lock_guard lock(d->lock);
        auto it = d->records.begin();
        if (after) {
            // Components are this registry's own records.
            if (after->position >= d->records.size() || &d->records[after->position] != after)
                return nullptr;
            // A withdrawn record keeps its place, so a walk can go on from it.
            it += qsizetype(after->position) + 1;
        }
        for (; it != d->records.end(); ++it) {
            if (!it->withdrawn && matches(it->description))
                return &*it;
        }
        return nullptr;
    };
    // Providers append their units after those registered so far: a match
    // among these is the answer with the providers' units too, so a start
    // that asks only for built-in units reads no plug-in list.
    if (!d->providersDone.load(std::memory_order_acquire)) {
        // A walk crosses into the providers' units here: after the last built-in match this pass
        // finds nothing, the providers append theirs, and the second pass resumes from the same
        // place.
        if (const AudioComponent found = search())
            return found;
        runProviders();
    }
    return search();
}

void AudioComponentRegistry::runProviders()
{
    // Other threads wait here until the first run is over, so none searches a half-filled list. A
    // provider must not ask for a count, the refused list or an unlisted unit, which would enter
    // this same flag again.
    std::call_once(d->providersRun, [this] {
        std::vector<std::function<void(AudioComponentRegistry&)>> providers;
        {
            std::lock_guard lock(d->providersLock);
            providers = d->providers;
        }
        for (const auto& provider : providers)
            provider(*this);
        d->providersDone.store(true, std::memory_order_release);
    });
}

int AudioComponentRegistry::count()
{
    runProviders();
    std::lock_guard lock(d->lock);
    return int(std::count_if(d->records.begin(), d->records.end(), [](const auto& r) { return !r.withdrawn; }));
}

bool AudioComponentRegistry::setRefusedComponents(const QString& provider, const QList<RefusedComponent>& refused)
{
    std::lock_guard lock(d->lock);
    // A provider not heard of before starts with an empty list, so an empty first report counts as
    // no change.
    QList<RefusedComponent>& held = d->refused[provider];
    if (held == refused)
        return false;
    held = refused;
    return true;
}

QList<RefusedComponent> AudioComponentRegistry::refusedComponents()
{
    // Must come before the lock, which the providers take themselves when they register or refuse
    // units.
    runProviders();
    std::lock_guard lock(d->lock);
    QList<RefusedComponent> all;
    for (const auto& [provider, refused] : d->refused)
        all += refused;
    return all;
}

AudioComponent AudioComponentFindNext(AudioComponent after, const AudioComponentDescription* description)
{
    return AudioComponentRegistry::shared().findNext(after, description ? *description : AudioComponentDescription{});
}

OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* description)
{
    if (!component || !description)
        return kAudio_ParamError;
    *description = component->description;
    return noErr;
}

OSStatus AudioComponentCopyName(AudioComponent component, QString* name)
{
    if (!component || !name)
        return kAudio_ParamError;
    *name = component->name;
    return noErr;
}

OSStatus AudioComponentInstanceNew(AudioComponent component, std::unique_ptr<AudioUnitInstance>* instance)
{
    if (!component || !instance)
        return kAudio_ParamError;
    // Calling an empty std::function would throw, so a missing factory is treated like one that
    // makes nothing. The caller's pointer is untouched on failure.
    auto made = component->factory ? component->factory() : nullptr;
    if (!made)
        return kAudioUnitErr_FailedInitialization;
    *instance = std::move(made);
    return noErr;
}

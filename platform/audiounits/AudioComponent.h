#pragma once
// The component list: every audio unit the program can host, found by its
// {type, subtype, manufacturer} description (0 matches anything). Built-in
// units register when the library loads; providers (plug-in back ends) add
// theirs the first time a search goes past the units listed before them. A
// provider that scans in the background lists what it knew at once and
// changes the list later: it withdraws and registers components, then calls
// componentsChanged(). Plug-ins a provider found but cannot host are listed
// apart, each with its reason, so that the program can show them greyed.

#include "platform/audiounits/AudioUnitTypes.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class AudioUnitInstance;
struct AudioComponentRecord;
using AudioComponent = const AudioComponentRecord*;
using AudioUnitFactory = std::function<std::unique_ptr<AudioUnitInstance>()>;

// A plug-in a provider found and cannot host: never instantiated, only shown.
struct RefusedComponent {
    QString name;  // "Maker: Name", as a listed one's
    QString reason;  // why, in words a user can act on
    friend bool operator==(const RefusedComponent&, const RefusedComponent&) = default;
};

class AudioComponentRegistry {
public:
    static AudioComponentRegistry& shared();

    // `name` is "Maker: Name". None when a component with the same type,
    // subtype and manufacturer is already listed.
    AudioComponent registerComponent(const AudioComponentDescription& description, const QString& name,
                                     uint32_t version, AudioUnitFactory factory);
    // Runs once, before the first search that the units registered so far
    // do not answer (or the first count), outside the registry's lock.
    void addProvider(std::function<void(AudioComponentRegistry&)> provider);
    // Takes the component out of searches; it stays valid and makes
    // instances for whoever holds it.
    void withdrawComponent(AudioComponent component);

    // Set by the program before its first search, so that no search waits
    // for a scan; off, providers finish their scans before the first search
    // returns (tests and tools). Background scans need a QCoreApplication.
    void setScansInBackground(bool background);
    bool scansInBackground() const;
    // How a provider's background scan starts: at once unless the program
    // says otherwise (it holds them until its first window is shown, so that
    // they take no processor from it). `start` gets the scan and runs it,
    // now or later, on the thread it was called on.
    using BackgroundStart = std::function<void(std::function<void()> scan)>;
    void setBackgroundStart(BackgroundStart start);
    void startInBackground(std::function<void()> scan);
    // Whether a background scan was started (or is held for the first
    // window) and has not ended: a component not listed yet may still come.
    // The provider ends each of its scans once, which tells the observers
    // even when the list did not change. Any thread.
    bool isScanning() const;
    void backgroundScanEnded();
    // Any thread: each observer is called later on the application's thread.
    void componentsChanged();
    int addObserver(std::function<void()> observer);
    void removeObserver(int id);

    // The first component after `after` (from the start when null) that
    // matches; flags are compared only under the mask.
    AudioComponent findNext(AudioComponent after, const AudioComponentDescription& description);
    int count();

    // What `provider` (its own name) found and cannot host, in place of what
    // it said before; true when that changed. Any thread.
    bool setRefusedComponents(const QString& provider, const QList<RefusedComponent>& refused);
    // Every provider's, after the providers have run.
    QList<RefusedComponent> refusedComponents();

private:
    AudioComponentRegistry();
    void runProviders();
    struct Private;
    std::unique_ptr<Private> d;
};

AudioComponent AudioComponentFindNext(AudioComponent after, const AudioComponentDescription* description);
OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* description);
OSStatus AudioComponentCopyName(AudioComponent component, QString* name);
// A new instance of the component; kAudio_ParamError for a null component,
// kAudioUnitErr_FailedInitialization when the factory makes nothing.
OSStatus AudioComponentInstanceNew(AudioComponent component, std::unique_ptr<AudioUnitInstance>* instance);

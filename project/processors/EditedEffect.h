#pragma once
// What processor editors use of the effect whose processor they edit. The
// document's effect implements it; editors hold it weakly. It lives below
// the interface so that the document model can implement it without Widgets.

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class EditedEffect {
public:
    virtual ~EditedEffect() = default;

    // The name of channel `index` of the layer the effect belongs to; empty
    // when the channel has no name, the index is out of range or there is no
    // layer.
    virtual QString layerChannelName(uint64_t index) const = 0;

    // What the effect editor of a hosted unit uses. An effect that offers
    // none of it reports no tap, ignores sets and actions, and has no
    // selection.
    // The effect's tap switch; `changed` runs on the main thread after each
    // change for as long as the returned token is kept.
    virtual bool isTapped() const { return false; }
    virtual void setTapped(bool tapped) { (void)tapped; }
    virtual std::shared_ptr<void> observeTapped(std::function<void()> changed)
    {
        (void)changed;
        return {};
    }
    // The effect's on switch (its processor's "enabled"), changed with an
    // undo record; none when the effect offers no switch, and the editor
    // then switches its processor itself. `changed` as for the tap.
    virtual std::optional<bool> effectEnabled() const { return std::nullopt; }
    virtual void setEffectEnabled(bool enabled) { (void)enabled; }
    virtual std::shared_ptr<void> observeEffectEnabled(std::function<void()> changed)
    {
        (void)changed;
        return {};
    }
    // Flattens the effect into its layer; analyzes it over the whole layer
    // (empty instructions) or over {"start", "end"} in seconds.
    virtual void flattenEffect() {}
    virtual void analyzeEffect(const QVariantMap& instructions) { (void)instructions; }
    // The selection range {location, length} in seconds of the workspace
    // that holds the effect's layer; none without one.
    virtual std::optional<std::pair<double, double>> workspaceSelectionRange() const { return std::nullopt; }
};

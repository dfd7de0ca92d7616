#pragma once
// What processor editors use of the effect whose processor they edit. The
// document's effect implements it; editors hold it weakly. It lives below
// the interface so that the document model can implement it without Widgets.

#include <QString>

#include <cstdint>

class EditedEffect {
public:
    virtual ~EditedEffect() = default;

    // The name of channel `index` of the layer the effect belongs to; empty
    // when the channel has no name, the index is out of range or there is no
    // layer.
    virtual QString layerChannelName(uint64_t index) const = 0;
};

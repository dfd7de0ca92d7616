#pragma once
// What model classes share for observation. A property "key" is
// Q_PROPERTY(type key READ key WRITE setKey NOTIFY keyChanged). A to-many
// key "labels" signals labelsChanged(const ToManyChange&) after each change
// and offers countOfLabels(), objectInLabelsAtIndex(i),
// insertLabels(objects, const IndexSet&), removeLabelsAtIndexes(const IndexSet&)
// and replaceLabelsAtIndexes(const IndexSet&, objects). Signals are emitted
// on the thread that made the change.

#include "platform/foundation/IndexSet.h"

#include <QMetaType>

struct ToManyChange {
    enum class Kind { Setting, Insertion, Removal, Replacement };
    Kind kind = Kind::Setting;
    // Insertion: the indexes the new objects have after the change; Removal:
    // the indexes the objects had before it; Replacement: both; Setting: none
    // (the whole collection was replaced).
    IndexSet indexes;

    friend bool operator==(const ToManyChange&, const ToManyChange&) = default;
};

Q_DECLARE_METATYPE(ToManyChange)

#pragma once
// What a bundle's manifest declares, read with serd alone: nothing of the
// bundle runs, and lilv's world is not touched. The scan helper reads it
// while the bundle is announced, to know the bundle's plug-ins before lilv
// compares them with other bundles' and the files the bundle points to.

#include <QByteArray>
#include <QList>

namespace lv2manifest {

struct Declared {
    QList<QByteArray> plugins;  // subjects that are an lv2:Plugin, in the order read
    QList<QByteArray> described;  // subjects (URIs) given rdfs:seeAlso files, whatever they are
    bool dynamic = false;  // it declares a dynamic manifest
};

// The manifest of the bundle at `bundleUri` (a file URI ending in '/').
Declared read(const QByteArray& bundleUri);

}  // namespace lv2manifest

#pragma once
// The main of a benchmark program whose code needs a Qt application object.

#include <QCoreApplication>
#include <QString>

#include <benchmark/benchmark.h>

inline int runBenchmarks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The file a program's read cases share, written on first use so that no
// read needs a write case first. One per program: the first call's stands.
inline const QString& fileWrittenOnce(const QString& path, bool (*write)(const QString&))
{
    static const QString written = [&] {
        if (!write(path))
            qFatal("cannot write the file to read");
        return path;
    }();
    return written;
}

#pragma once
// The main of a benchmark program whose code needs a Qt application object.

#include <QCoreApplication>

#include <benchmark/benchmark.h>

inline int runBenchmarks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// 1,000 polls of the CD writer list (the kernel's block devices sr*, each
// one's vendor and model, the cdrom driver's table) beside libudev
// enumerating the same block devices and reading the same attributes, in
// one run. Interleave the two with
//   bench_disc_poll --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include "platform/disc/DiscDevices.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <libudev.h>

namespace {

// Both benchmarks do this many polls per iteration, so a time in milliseconds reads as
// microseconds per poll: 4 ms means 4 µs each. One side asks DiscDevices to poll through the
// system backend; the other walks libudev's matching devices and reads their attributes. Results
// go to DoNotOptimize so that the compiler cannot drop the reads.
constexpr int kPolls = 1000;

void BM_DiscDevicesPoll(benchmark::State& state)
{
    // setBackend hands back the backend it replaces, which is put back at the end so that the
    // change does not outlast this benchmark.
    const auto old = DiscDevices::setBackend(DiscDevices::systemBackend(QStringLiteral("/")));
    for (auto _ : state)
        for (int n = 0; n < kPolls; ++n)
            DiscDevices::shared().poll();
    benchmark::DoNotOptimize(DiscDevices::shared().devices().size());
    DiscDevices::setBackend(old);
}
BENCHMARK(BM_DiscDevicesPoll)->Unit(benchmark::kMillisecond);

void BM_LibudevEnumerate(benchmark::State& state)
{
    // Made once outside the timed loop, so only enumeration is measured and not the setting up of
    // libudev.
    udev* context = udev_new();
    std::size_t found = 0;
    for (auto _ : state)
        for (int n = 0; n < kPolls; ++n) {
            udev_enumerate* enumerate = udev_enumerate_new(context);
            // A device must match both the subsystem and the name pattern to be listed.
            udev_enumerate_add_match_subsystem(enumerate, "block");
            udev_enumerate_add_match_sysname(enumerate, "sr*");
            udev_enumerate_scan_devices(enumerate);
            udev_list_entry* entry = nullptr;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
            {
                udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
                // A device can disappear between the scan and this call; it is then skipped.
                if (!device)
                    continue;
                // The parent is borrowed from the device and must not be released on its own. It
                // holds the vendor and model, which the block device itself lacks.
                if (udev_device* parent = udev_device_get_parent(device)) {
                    benchmark::DoNotOptimize(udev_device_get_sysattr_value(parent, "vendor"));
                    benchmark::DoNotOptimize(udev_device_get_sysattr_value(parent, "model"));
                }
                benchmark::DoNotOptimize(udev_device_get_property_value(device, "ID_CDROM_CD_R"));
                ++found;
                udev_device_unref(device);
            }
            // The list entries belong to the enumerator, so it is released only after the walk.
            udev_enumerate_unref(enumerate);
        }
    benchmark::DoNotOptimize(found);
    udev_unref(context);
}
BENCHMARK(BM_LibudevEnumerate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

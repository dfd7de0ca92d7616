// A program that starts a widgets application and quits at its first
// event-loop turn. It prints the nanoseconds from the moment its starter
// gave (SONAVEL_SPAWNED_AT, CLOCK_MONOTONIC) to main() and to that turn, and
// the processor time it had used by main(), which a loaded machine inflates
// less than the wall time. Built twice: bare, and linked with every library
// of the project.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long now(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv)
{
    const long long atMain = now();
    const long long processorAtMain = now(CLOCK_PROCESS_CPUTIME_ID);
    const char* spawned = std::getenv("SONAVEL_SPAWNED_AT");
    const long long start = spawned ? std::atoll(spawned) : atMain;
    QApplication application(argc, argv);
    QWidget window;
    window.show();
    long long atLoop = 0;
    QTimer::singleShot(0, &application, [&] {
        atLoop = now();
        application.quit();
    });
    const int result = application.exec();
    std::printf("%lld %lld %lld\n", atMain - start, atLoop - start, processorAtMain);
    return result;
}

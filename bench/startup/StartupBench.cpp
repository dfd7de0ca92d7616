// Exec to main() and to the first event-loop turn of a widgets program
// linked with every library of the project, beside the same program linked
// with Qt Widgets alone. Each iteration starts one process.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Launches a probe program once per benchmark iteration, passes it the launch moment through the
// environment and reads three nanosecond figures back over a pipe. startOnce() spawns, reads and
// reaps the child and returns its Times. BM_Startup uses the time to main() as the iteration time
// and averages the other two figures as counters. Parent and probe must read the same monotonic
// clock, because the probe subtracts the parent's stamp from its own readings.
extern char** environ;

namespace {

long long now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Nanoseconds; -1 means not reported, which is how BM_Startup recognises a failed start.
struct Times {
    long long toMain = -1;
    long long toLoop = -1;
    long long processorToMain = -1;
};

Times startOnce(const char* program)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order added, so the pipe must become stdout before its original
    // descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    posix_spawn_file_actions_addclose(&actions, channel[1]);

    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string variable(*e);
        if (variable.rfind("SONAVEL_SPAWNED_AT=", 0) != 0 && variable.rfind("QT_QPA_PLATFORM=", 0) != 0)
            variables.push_back(variable);
    }
    variables.push_back("QT_QPA_PLATFORM=offscreen");
    variables.push_back("SONAVEL_SPAWNED_AT=" + std::to_string(now()));
    std::vector<char*> environment;
    // Pointers are taken only once the list is complete: a later push_back could reallocate it and
    // leave them dangling.
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    char* arguments[] = {const_cast<char*>(program), nullptr};

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, read() never reports end of file and the loop below
    // would hang.
    close(channel[1]);
    Times times;
    if (spawned == 0) {
        char text[128] = {};
        size_t length = 0;
        // Reads until end of file or 127 bytes, which keeps a terminating zero for sscanf.
        for (ssize_t n; length + 1 < sizeof text && (n = read(channel[0], text + length, sizeof text - 1 - length)) > 0;)
            length += size_t(n);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            std::sscanf(text, "%lld %lld %lld", &times.toMain, &times.toLoop, &times.processorToMain);
    }
    close(channel[0]);
    return times;
}

void BM_Startup(benchmark::State& state, const char* program)
{
    double loopSeconds = 0;
    double processorSeconds = 0;
    for (auto _ : state) {
        const Times times = startOnce(program);
        if (times.toMain < 0 || times.toLoop < 0 || times.processorToMain < 0) {
            state.SkipWithError("the probe did not start");
            return;
        }
        // Manual time is in seconds: 25,000,000 ns becomes 0.025 and is shown as 25 ms.
        state.SetIterationTime(double(times.toMain) * 1e-9);
        loopSeconds += double(times.toLoop) * 1e-9;
        processorSeconds += double(times.processorToMain) * 1e-9;
    }
    // Milliseconds per start: to the first event-loop turn, and of
    // processor time used before main().
    state.counters["to_event_loop_ms"] = benchmark::Counter(loopSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["cpu_to_main_ms"] = benchmark::Counter(processorSeconds * 1e3, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Startup, qt_widgets_hello, STARTUP_PROBE_HELLO)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Startup, every_library, STARTUP_PROBE_SONAVEL)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

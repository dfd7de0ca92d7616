// Exec to the first mapped window of the program, beside a Qt Widgets
// hello-world, on an Xvfb of its own, with whatever LV2 plug-ins the system
// has installed; then each one's resident memory once it is idle. Beside
// the wall time, the processor time all the process's threads had used when
// the window was mapped, which a loaded machine inflates far less. The
// program also starts with no plug-ins (LV2_PATH an empty folder, a home of
// its own), which tells what the plug-ins still cost. Runs alternate; each
// home is started once before the timed runs (the first start of a home,
// with no cached scan, is timed on its own and reported apart).
//
//   bench_startup_window [runs]   (default 11; LV2_PATH passes through to
//   the runs with plug-ins)

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra, bool quiet)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string variable(*e);
        const auto name = variable.substr(0, variable.find('=') + 1);
        if (std::none_of(extra.begin(), extra.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
            variables.push_back(variable);
    }
    variables.insert(variables.end(), extra.begin(), extra.end());
    std::vector<char*> env;
    for (auto& v : variables)
        env.push_back(v.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> a;
    for (auto& s : args)
        a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

long long processorTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields 14 and 15 (user and system time), counted after the name.
    long long user = 0, system = 0;
    const char* p = text.c_str() + close + 2;
    for (int field = 3; field < 14; ++field)
        p = std::strchr(p, ' ') + 1;
    std::sscanf(p, "%lld %lld", &user, &system);
    return user + system;
}

// Nanoseconds on a processor, over every thread the process has now
// (the scheduler's own count, finer than the clock ticks of stat).
double processorSeconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    double total = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        double nanoseconds = 0;
        if (in >> nanoseconds)
            total += nanoseconds * 1e-9;
    }
    closedir(dir);
    return total;
}

long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Waits until the process has used no processor time for half a second
// (at most ten seconds), then reads its resident set.
long idleResidentKiB(pid_t pid)
{
    const double until = now() + 10;
    long long last = processorTicks(pid);
    while (now() < until) {
        usleep(500000);
        const long long ticks = processorTicks(pid);
        if (ticks == last)
            break;
        last = ticks;
    }
    return residentKiB(pid);
}

struct Run {
    double mapped = -1;  // seconds from spawn to the first top-level window's MapNotify
    double processor = -1;  // processor seconds used by then
    long rssKiB = -1;
};

Run startOnce(xcb_connection_t* connection, const std::string& program, const std::vector<std::string>& env)
{
    // Events queued before this start are not its own.
    while (xcb_generic_event_t* stale = xcb_poll_for_event(connection))
        free(stale);
    Run run;
    const double started = now();
    const pid_t pid = spawn({program}, env, true);
    if (pid < 0)
        return run;
    const int fd = xcb_get_file_descriptor(connection);
    while (run.mapped < 0 && now() - started < 60) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && run.mapped < 0) {
                run.mapped = now() - started;
                run.processor = processorSeconds(pid);
            }
            free(event);
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return run;
    }
    run.rssKiB = idleResidentKiB(pid);
    stop(pid);
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    // A display no one holds.
    int display = 90;
    for (; display < 400; ++display)
        if (access(("/tmp/.X" + std::to_string(display) + "-lock").c_str(), F_OK) != 0
            && access(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), F_OK) != 0)
            break;
    const std::string name = ":" + std::to_string(display);
    const pid_t xvfb = spawn({"/usr/bin/Xvfb", name, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, true);
    xcb_connection_t* connection = nullptr;
    for (int i = 0; i < 500; ++i) {
        connection = xcb_connect(name.c_str(), nullptr);
        if (!xcb_connection_has_error(connection))
            break;
        xcb_disconnect(connection);
        connection = nullptr;
        usleep(10000);
    }
    if (!connection) {
        std::fprintf(stderr, "Xvfb did not start on %s\n", name.c_str());
        stop(xvfb);
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    char home[] = "/tmp/sonavel-startup-bench-XXXXXX";
    if (!mkdtemp(home)) {
        stop(xvfb);
        return 1;
    }
    const auto environment = [&name](const std::string& root) {
        mkdir(root.c_str(), 0700);
        return std::vector<std::string>{"DISPLAY=" + name, "QT_QPA_PLATFORM=xcb", "HOME=" + root,
                                        "XDG_CONFIG_HOME=" + root + "/.config",
                                        "XDG_DATA_HOME=" + root + "/.local/share", "XDG_CACHE_HOME=" + root + "/.cache",
                                        "XDG_RUNTIME_DIR=" + root, "SONAVEL_AUDIO_BACKEND=null",
                                        "SONAVEL_MIDI_BACKEND=loopback"};
    };
    // LV2_PATH as given: unset, lilv's default, where the distribution's
    // plug-ins are.
    const std::vector<std::string> env = environment(std::string(home) + "/with");
    std::vector<std::string> bare = environment(std::string(home) + "/without");
    bare.push_back("LV2_PATH=" + std::string(home) + "/without/no-plugins");

    const Run first = startOnce(connection, SONAVEL_PROGRAM, env);
    startOnce(connection, SONAVEL_PROGRAM, bare);
    // Hello, the program with plug-ins, without.
    std::vector<double> mapped[3];
    std::vector<double> processor[3];
    std::vector<long> rss[3];
    const char* const names[3] = {"hello", "sonavel", "sonavel without plug-ins"};
    for (int i = 0; i < runs; ++i) {
        // Rotating which goes first, so none always starts on another's
        // warm caches.
        for (int k = 0; k < 3; ++k) {
            const int side = (i + k) % 3;
            const Run r = startOnce(connection, side == 0 ? STARTUP_WINDOW_HELLO : SONAVEL_PROGRAM,
                                    side == 2 ? bare : env);
            if (r.mapped < 0) {
                std::fprintf(stderr, "%s mapped no window\n", names[side]);
                continue;
            }
            mapped[side].push_back(r.mapped * 1e3);
            processor[side].push_back(r.processor * 1e3);
            rss[side].push_back(r.rssKiB);
        }
    }
    xcb_disconnect(connection);
    stop(xvfb);
    std::system(("rm -rf '" + std::string(home) + "'").c_str());
    const std::vector<double>& hello = mapped[0];
    const std::vector<double>& program = mapped[1];
    const std::vector<double>& without = mapped[2];
    if (hello.empty() || program.empty() || without.empty())
        return 1;
    const double hMin = *std::min_element(hello.begin(), hello.end());
    const double pMin = *std::min_element(program.begin(), program.end());
    const double hMed = median(hello);
    const double pMed = median(program);
    std::printf("first window mapped, %d interleaved runs (ms): min / median\n", runs);
    std::printf("  qt widgets hello   %7.1f / %7.1f\n", hMin, hMed);
    std::printf("  sonavel            %7.1f / %7.1f\n", pMin, pMed);
    std::printf("  ratio              %7.2f / %7.2f\n", pMin / hMin, pMed / hMed);
    const double wMin = *std::min_element(without.begin(), without.end());
    std::printf("  without plug-ins   %7.1f / %7.1f   (ratio %.2f / %.2f)\n", wMin, median(without), wMin / hMin,
                median(without) / hMed);
    std::printf("  sonavel, first start of a home (no cached scan): %.1f ms\n", first.mapped * 1e3);
    const auto minimum = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("processor time to the first mapped window (ms, every thread): min / median\n");
    std::printf("  qt widgets hello   %7.1f / %7.1f\n", minimum(processor[0]), median(processor[0]));
    std::printf("  sonavel            %7.1f / %7.1f\n", minimum(processor[1]), median(processor[1]));
    std::printf("  ratio              %7.2f / %7.2f\n", minimum(processor[1]) / minimum(processor[0]),
                median(processor[1]) / median(processor[0]));
    std::printf("  without plug-ins   %7.1f / %7.1f\n", minimum(processor[2]), median(processor[2]));
    const auto mib = [](const std::vector<long>& kib) {
        return median(std::vector<double>(kib.begin(), kib.end())) / 1024;
    };
    std::printf("idle resident memory (MiB, median): hello %.1f, sonavel %.1f, without plug-ins %.1f (first start %.1f)\n",
                mib(rss[0]), mib(rss[1]), mib(rss[2]), double(first.rssKiB) / 1024);
    return 0;
}

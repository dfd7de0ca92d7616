#include "platform/foundation/Allocator.h"

#include "tests/support/EventLoopWait.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// kB of the heap mapping in 2 MiB pages, from the process's own listing.
long heapLargePagesKiB()
{
    FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps)
        return -1;
    char line[512];
    bool inHeap = false;
    long kib = -1;
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long start = 0, end = 0;
        long value = 0;
        if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2)
            inHeap = std::strstr(line, "[heap]") != nullptr;
        else if (inHeap && std::sscanf(line, "AnonHugePages: %ld kB", &value) == 1)
            kib = value;
    }
    std::fclose(smaps);
    return kib;
}

}  // namespace

// Gathered, the heap's blocks keep their contents and its whole 2 MiB
// stretches are in large pages; where the system has none to give, nothing
// changes and nothing fails.
TEST(Allocator, TheHeapIsGatheredIntoLargePagesWithItsContentsKept)
{
    // Small blocks, so they come from the heap and not mappings of their own.
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 4096; ++i) {
        blocks.emplace_back(new char[4000]);
        std::memset(blocks.back().get(), i % 251, 4000);
    }
    const std::size_t gathered = gatherHeapIntoLargePages();
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(blocks[size_t(i)][i % 4000], char(i % 251)) << i;
    if (gathered == 0)
        GTEST_SKIP() << "no large pages to be had here";
    EXPECT_GE(gathered, std::size_t(2) << 20);
    EXPECT_GE(heapLargePagesKiB(), 2048);
}

// Asked between steps, a gathering stops at the first no: a device started
// meanwhile waits for one step at most.
TEST(Allocator, AGatheringStopsBetweenStepsWhenAsked)
{
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 16384; ++i) {
        blocks.emplace_back(new char[4000]);
        std::memset(blocks.back().get(), 2, 4000);
    }
    int asked = 0;
    const std::size_t gathered = gatherHeapIntoLargePages([&asked] { return ++asked < 2; });
    if (gathered == 0)
        GTEST_SKIP() << "no large pages to be had here";
    EXPECT_EQ(asked, 2);
    EXPECT_LE(gathered, std::size_t(32) << 20);
    EXPECT_GT(gatherHeapIntoLargePages(), gathered);
}

// A page being moved faults whoever touches it until it is copied: while
// quiet() says an audio device runs, nothing is moved; once it holds, the
// heap is gathered.
TEST(Allocator, TheHeapIsGatheredOnlyOnceQuiet)
{
    // More than an earlier gathering left in large pages, so some of the
    // heap is still in small ones.
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 16384; ++i) {
        blocks.emplace_back(new char[4000]);
        std::memset(blocks.back().get(), 1, 4000);
    }
    const long before = heapLargePagesKiB();
    // Shared: the gathering keeps its question after the test.
    struct Asked {
        std::atomic<int> times{0};
        std::atomic<bool> quiet{false};
    };
    const auto asked = std::make_shared<Asked>();
    gatherHeapIntoLargePagesSoon([asked] {
        ++asked->times;
        return asked->quiet.load();
    });
    ASSERT_TRUE(waitUntil([&] { return asked->times.load() >= 2; }, 30000));
    EXPECT_EQ(heapLargePagesKiB(), before);
    asked->quiet = true;
    if (waitUntil([&] { return heapLargePagesKiB() > before; }, 15000))
        return;
    if (gatherHeapIntoLargePages() == 0)
        GTEST_SKIP() << "no large pages to be had here";
    ADD_FAILURE() << "not gathered once quiet";
}

// A program that leaves the freeing of its memory to a helper ends with its
// own status, its output ends with it, and the helper, holding none of its
// descriptors, ends too (here: it comes to this process once orphaned).
TEST(Allocator, AProgramsMemoryIsFreedAfterItsEndByAHelperThatEndsToo)
{
    const int self = int(syscall(SYS_pidfd_open, getpid(), 0));
    if (self < 0)
        GTEST_SKIP() << "no process descriptors here: the exit frees as it always did";
    close(self);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Unreap {
        ~Unreap() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unreap;
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        dup2(output[1], STDOUT_FILENO);
        execl(EXIT_PROBE, EXIT_PROBE, "7", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    char byte;
    EXPECT_EQ(read(output[0], &byte, 1), 0);
    close(output[0]);
    pid_t helper = 0;
    int helperStatus = 0;
    EXPECT_TRUE(waitUntil([&] {
        helper = waitpid(-1, &helperStatus, WNOHANG);
        return helper > 0 || (helper < 0 && errno == ECHILD);
    }));
    EXPECT_GT(helper, 0) << "no helper ended";
    EXPECT_NE(helper, probe);
    EXPECT_TRUE(WIFEXITED(helperStatus));
}

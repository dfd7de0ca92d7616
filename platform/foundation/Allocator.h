#pragma once

#include <cstddef>
#include <functional>

// Called first thing in main, before any thread starts. A frame of the
// waveform view makes and frees window-sized images (the backing store at
// every new window size, drawings made to measure); with the allocator's
// defaults many of them come from fresh mappings or from heap the last free
// gave back, and their first fill costs a page fault every 4 KiB. Blocks up
// to 32 MiB now come from the heap, and up to 32 MiB of free heap top is
// kept for the next one.
void keepFreedMemoryForReuse();

// The heap's resident memory moved into 2 MiB pages where the system allows
// (Linux 6.1 on, transparent huge pages not turned off). Under a hypervisor
// that shadows the page tables, every wake of a thread costs with the 4 KiB
// pages the process maps: the heap of a document of thousands of layers made
// an idle window's every wake cost twice an empty one's. Copies what it
// moves (some 100 ms for 300 MiB), so off the main thread, 16 MiB at a time,
// asking goOn() between steps. Returns the bytes of the steps that took;
// 0 when the system cannot (no such pages, memory too scattered).
std::size_t gatherHeapIntoLargePages(const std::function<bool()>& goOn = {});

// Main thread: the same, on a helper thread, once the heap has stopped
// growing for a moment (a document just opened still builds its graph and
// views) and quiet() holds. Requests meanwhile make one gathering. A page
// being moved faults any thread touching it until it is copied: quiet()
// says no audio device runs, as a render thread must not wait on that; it is
// asked again on the helper thread between steps, and a device started
// meanwhile ends the gathering after the step under way.
void gatherHeapIntoLargePagesSoon(std::function<bool()> quiet);

// No gathering starts from now on, and one under way ends after its step:
// the process is about to exit, and pages moved now are only copied to be
// freed.
void stopGatheringHeap();

// For a program's main, once: from the exit's last handlers on, the process
// no longer waits for its memory to be freed. A helper process made then
// shares the address space, holds no descriptor and no signal, and ends as
// soon as the process has ended, the last user of the address space, so the
// freeing of every page (some 40 ms for 300 MiB of 4 KiB pages, and more on
// a busy machine) is its exit's, not the program's. Whoever waits for the
// program (a shell, a session, the next start) goes on meanwhile. Nothing
// happens where no such process can be made.
void freeMemoryAfterExit();

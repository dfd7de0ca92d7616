#pragma once

// Called first thing in main, before any thread starts. A frame of the
// waveform view makes and frees window-sized images (the backing store at
// every new window size, drawings made to measure); with the allocator's
// defaults many of them come from fresh mappings or from heap the last free
// gave back, and their first fill costs a page fault every 4 KiB. Blocks up
// to 32 MiB now come from the heap, and up to 32 MiB of free heap top is
// kept for the next one.
void keepFreedMemoryForReuse();

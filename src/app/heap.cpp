#include "app/heap.h"

#include <cstdlib>  // defines __GLIBC__ on glibc
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace pv {

// Measured with bench/platform/heap_bench.cpp (make bench): medians of
// resident memory in MiB, steady being the run's second half. Headless: a
// minute of Play drawn, 9 rounds. Window: 30 s of Play at 518 x 922 with
// sound (the phone's JVM running), 3 rounds.
//
//                           headless peak / steady   window peak / steady
//   both settings           36.3 / 34.7              69.3 / 68.8
//   neither                 39.7 / 39.0              72.3 / 73.7
//   only the arena cap      38.5 / 37.6              70.2 / 71.6
//   only the map threshold  37.8 / 35.5              71.1 / 70.7
//
// CPU per frame did not differ beyond the run-to-run noise (about 0.1 ms).
// Giving back the free pages inside the heap every 600 frames (malloc_trim)
// was measured the same way and dropped: beside these two it changed nothing
// (34.6 against 34.7 MiB steady headless; 39.2 against 39.1 over a minute in
// a window).
void TuneHeap() {
#ifdef __GLIBC__
    // Two malloc arenas, not one per thread that allocates: the worker threads'
    // short bursts (sounds, icons, pictures, a batch of shapes) leave no idle
    // megabytes behind in arenas of their own.
    mallopt(M_ARENA_MAX, 2);
    // Blocks of 256 KiB and more (pictures, their grids, the buffer a turned
    // copy is drawn in) are mapped and given back when freed. By default the
    // threshold rises to the largest block freed, and such blocks then stay in
    // the heap as touched pages.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
}

}  // namespace pv

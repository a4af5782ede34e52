// The process's heap settings: the two that pay for themselves, measured by
// bench/platform/heap_bench.cpp, which runs the game beside itself with each
// undone. Nothing else in the program tunes the heap.
#pragma once

namespace pv {

/// Sets the heap up for the game's pattern of allocations. Call first in
/// main(), before any thread starts.
void TuneHeap();

}  // namespace pv

/* Preloaded into the game by bench_heap: mallopt does nothing, so that the
 * game runs with glibc's own heap settings, or with the ones the benchmark
 * sets through GLIBC_TUNABLES instead. */
int mallopt(int param, int value) {
    (void)param;
    (void)value;
    return 1;
}

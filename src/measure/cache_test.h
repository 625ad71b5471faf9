// The cache-efficiency test: blocks of 96 growing sizes, each read after a
// pause in which the drive can fill its read-ahead cache, and the speed of
// each read drawn live as a curve over the sequential transfer rate.
#pragma once
#include <cstdint>

namespace measure {

constexpr int CACHE_BLOCK_COUNT = 96;
// KB; the steps grow from 4 to 32 KB (884 is followed by 900, a step of 16).
constexpr std::uint16_t CACHE_BLOCK_SIZES_KB[CACHE_BLOCK_COUNT] = {
    8,    12,   16,   20,   24,   28,   32,   36,   40,   44,   48,   52,   56,   60,   64,   68,
    72,   80,   88,   96,   104,  112,  120,  128,  136,  144,  152,  160,  168,  176,  184,  196,
    208,  220,  232,  244,  256,  268,  280,  296,  312,  328,  344,  360,  376,  392,  408,  424,
    444,  464,  484,  504,  524,  548,  572,  596,  620,  644,  668,  692,  716,  740,  764,  788,
    812,  836,  860,  884,  900,  924,  948,  972,  996,  1020, 1044, 1068, 1092, 1116, 1140, 1164,
    1196, 1228, 1260, 1292, 1324, 1356, 1388, 1420, 1452, 1484, 1516, 1548, 1580, 1612, 1644, 1676,
};

// KB/s of the last test, one per block size, filled in order; cache_points
// of them are valid. Kept after the test for the database record.
std::uint16_t (&cache_speeds())[CACHE_BLOCK_COUNT];
std::uint16_t& cache_points();

constexpr int CACHE_PAUSE_MS = 600;
constexpr int CACHE_MAX_REPETITIONS = 32;

// Runs the test with its graph. for_database false: the menu form (refuses
// cached data, takes the agreement from Setup, ends with a message and a
// key); true: the total test's form (agreement 4, no check, no message).
// 0, or -1 with the reason in pending_error; graphics are left on every way out.
int run_cache_test(bool for_database);

// How many of the earlier results t[0..r-1] lie within 1/64 of their own
// value of t[r].
int agreeing_repetitions(const std::uint32_t* t, int r);

// KB/s of `bytes` read in t 1/64 ms (t 0 counts as 1), truncated.
double cache_speed(std::uint32_t bytes, std::uint32_t t);

}  // namespace measure

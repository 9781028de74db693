// Counts global operator new calls in this test binary, so a test can assert
// that a stretch of code allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>

namespace tavlin_test {
extern std::atomic<size_t> g_allocations;
}

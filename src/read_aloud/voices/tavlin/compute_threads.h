// How many compute threads the Tavlin engine uses when a render asks for the
// automatic count. The machine is read here, on the program's side, and the
// figure handed to the engine when a model is loaded.
//
//   auto model = tavlin_tts::Tavlin::from_parts(std::move(w), std::move(t), compute_threads::automatic());
#pragma once

#include <string>

namespace pelio::read_aloud::compute_threads {

// The number of cores that report the highest maximum frequency (so
// efficiency cores are left out), at most 4; without frequency files the
// available parallelism, at most 4; else 1.
unsigned automatic();
// The same scan over "<cpu_prefix>N/cpufreq/cpuinfo_max_freq" (tests point it
// at a fake tree; the real prefix is "/sys/devices/system/cpu/cpu").
unsigned automatic_in(const std::string& cpu_prefix);

}  // namespace pelio::read_aloud::compute_threads

// Test drawings of seeded content.
#pragma once

#include <cstdint>
#include <random>
#include <string>

// A drawing (it starts with "AC10", which the reference converter checks)
// of size bytes drawn from seed.
inline std::string DrawingBytes(size_t size, uint32_t seed) {
    std::string bytes = "AC1032";
    std::mt19937 rng(seed);
    bytes.reserve(size);
    while (bytes.size() < size) bytes += static_cast<char>(rng());
    bytes.resize(size);
    return bytes;
}

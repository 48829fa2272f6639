#pragma once
// The sections of bench_scale: each measures one cost of the server as the
// library grows (a hash cache, a settings file, a listing of N entries) and
// prints its own lines. A section registers itself from its own file with
// VORTAN_SCALE_SECTION, so adding one touches nothing else.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace scale_bench {

// What every section is run with.
struct ScaleContext {
    // The library sizes to measure at, smallest first (by default 10,000,
    // 100,000 and 1,000,000; --sizes replaces them).
    std::vector<size_t> sizes;
};

using SectionFunction = std::function<void(const ScaleContext&)>;

// Adds a section under `name` (the name --only selects); sections run in the
// order of their names. Returns true, so that it can initialise a static.
bool RegisterSection(const std::string& name, SectionFunction function);

}  // namespace scale_bench

#define VORTAN_SCALE_SECTION_JOIN2(a, b) a##b
#define VORTAN_SCALE_SECTION_JOIN(a, b) VORTAN_SCALE_SECTION_JOIN2(a, b)
// VORTAN_SCALE_SECTION("name", function) at namespace scope registers
// `function` as the section "name".
#define VORTAN_SCALE_SECTION(name, function)                                       \
    static const bool VORTAN_SCALE_SECTION_JOIN(kScaleSectionRegistered, __LINE__) = \
        ::scale_bench::RegisterSection(name, function)

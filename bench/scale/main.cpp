// bench_scale: what the server costs as its library grows. Each section
// (ScaleSections.h) prints its figures at every size, beside a baseline
// doing the same work where one exists.
//
// Usage: bench_scale [--sizes N,N,...] [--only SECTION[,SECTION...]] [--list]
//        (sizes default to 10000,100000,1000000)

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ScaleSections.h"

namespace scale_bench {
namespace {

// Function-local static, so the map is built on first use and RegisterSection works whenever it is
// first called, even from another file's static initialiser; std::map keeps names sorted, so
// --list and the run both go in name order.
std::map<std::string, SectionFunction>& Sections() {
    static std::map<std::string, SectionFunction> sections;
    return sections;
}

// Empty items, as in "a,,b" or a trailing comma, are dropped; repeated names collapse, and the set
// returns them sorted.
std::set<std::string> SplitNames(const std::string& text) {
    std::set<std::string> names;
    std::stringstream in(text);
    std::string name;
    while (std::getline(in, name, ',')) {
        if (!name.empty()) {
            names.insert(name);
        }
    }
    return names;
}

bool ParseSizes(const std::string& text, std::vector<size_t>* sizes) {
    sizes->clear();
    // Sizes pass through SplitNames, so repeats vanish: "100,20,100" yields 100 and 20, which the
    // sort below puts as 20, 100.
    for (const std::string& item : SplitNames(text)) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(item.c_str(), &end, 10);
        // Rejects an item with no digits, with trailing text such as "10k", or with the value
        // zero.
        if (end == item.c_str() || *end != '\0' || value == 0) {
            return false;
        }
        sizes->push_back(static_cast<size_t>(value));
    }
    std::sort(sizes->begin(), sizes->end());
    // False when no item survived, as for "--sizes ,".
    return !sizes->empty();
}

int Usage() {
    std::cerr << "usage: bench_scale [--sizes N,N,...] [--only SECTION[,SECTION...]] [--list]\n";
    return 2;
}

}  // namespace

// A later registration under the same name replaces the earlier one; the constant true lets a call
// initialise a static bool.
bool RegisterSection(const std::string& name, SectionFunction function) {
    Sections()[name] = std::move(function);
    return true;
}

}  // namespace scale_bench

int main(int argc, char** argv) {
    using namespace scale_bench;
    ScaleContext context;
    context.sizes = {10000, 100000, 1000000};
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --list prints and exits at once, whatever flags follow it.
        if (arg == "--list") {
            for (const auto& entry : Sections()) {
                std::cout << entry.first << "\n";
            }
            return 0;
        }
        // Every other flag takes a value, so a flag given as the last argument is a usage error.
        if (i + 1 >= argc) {
            return Usage();
        }
        if (arg == "--sizes") {
            if (!ParseSizes(argv[++i], &context.sizes)) {
                return Usage();
            }
        } else if (arg == "--only") {
            only = SplitNames(argv[++i]);
        } else {
            return Usage();
        }
    }
    // Unknown names are checked before any section runs, so a misspelt name fails at once.
    for (const std::string& name : only) {
        if (Sections().count(name) == 0) {
            std::cerr << "bench_scale: no section \"" << name << "\" (--list names them)\n";
            return 2;
        }
    }
    for (const auto& entry : Sections()) {
        // An empty set means every section runs.
        if (!only.empty() && only.count(entry.first) == 0) {
            continue;
        }
        // std::endl flushes the heading so it appears before the section's slow work.
        std::cout << "== " << entry.first << std::endl;
        entry.second(context);
    }
    return 0;
}

#pragma once
// A hash for boost::filesystem paths that agrees with their comparison.
// Paths compare element by element ("Photo//a.jpg" equals "Photo/a.jpg"),
// but Boost's own hash_value hashes the path's text, so two equal paths
// could hash apart: an unordered map keyed by paths then held both, or found
// one and missed the other, depending on its buckets. Hashing the elements
// keeps equal paths together.
//
// Stateless; safe from any thread.

#include <cstddef>

#include <boost/filesystem/path.hpp>

struct PathElementsHash {
    std::size_t operator()(const boost::filesystem::path& path) const;
};

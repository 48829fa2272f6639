/*
 * Checks that PathElementsHash agrees with boost path equality. Spellings that compare equal, such
 * as doubled separators, must hash alike. An unordered map keyed by paths must keep them as one
 * entry, and a few distinct paths must hash differently.
 */
#include "foundation/PathHash.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/unordered_map.hpp>

namespace {

using boost::filesystem::path;

TEST(PathElementsHash, PathsThatCompareEqualHashAlike) {
    struct Case {
        const char* one;
        const char* other;
    };
    const Case kCases[] = {
        {"Photo/IMG_1.JPG", "Photo/IMG_1.JPG"},
        {"Video//v.mp4", "Video/v.mp4"},
        {"Video///v.mp4", "Video/v.mp4"},
        {"a//b//c", "a/b/c"},
        {"/abs//x", "/abs/x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.one) + " ~ " + c.other);
        ASSERT_TRUE(path(c.one) == path(c.other));
        // The hash must agree with operator== because an unordered map uses both; equal paths with
        // different hashes could land in different buckets and be stored twice.
        EXPECT_EQ(PathElementsHash()(path(c.one)), PathElementsHash()(path(c.other)));
    }
}

TEST(PathElementsHash, AMapKeyedByPathsHoldsEqualPathsOnce) {
    // Whatever the buckets, the second spelling finds the first entry.
    for (int extra = 0; extra < 64; ++extra) {
        boost::unordered_map<path, std::string, PathElementsHash> map;
        for (int i = 0; i < extra; ++i) {
            map[path("Photo/" + std::to_string(i) + ".jpg")] = "x";
        }
        // Run after 0 to 63 filler entries so the two spellings meet under many bucket counts;
        // with extra 5 the map must end at 6 entries, and the second assignment overwrites
        // "first".
        map[path("Video//v.mp4")] = "first";
        map[path("Video/v.mp4")] = "second";
        ASSERT_EQ(static_cast<size_t>(extra) + 1, map.size()) << extra;
        EXPECT_EQ("second", map.at(path("Video/v.mp4")));
    }
}

TEST(PathElementsHash, DifferentPathsMostlyHashApart) {
    EXPECT_NE(PathElementsHash()(path("Photo/a.jpg")), PathElementsHash()(path("Photo/b.jpg")));
    EXPECT_NE(PathElementsHash()(path("ab/c")), PathElementsHash()(path("a/bc")));
}

}  // namespace

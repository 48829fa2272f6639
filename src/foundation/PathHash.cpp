#include "foundation/PathHash.h"

#include <boost/functional/hash.hpp>

std::size_t PathElementsHash::operator()(const boost::filesystem::path& path) const {
    // The same elements the comparison walks, so paths it finds equal hash
    // alike.
    std::size_t seed = 0;
    for (const boost::filesystem::path& element : path) {
        boost::hash_combine(seed, element.native());
    }
    return seed;
}

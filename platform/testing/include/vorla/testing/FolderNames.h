// What a folder holds, for tests that check that nothing more or less is left in it.
#ifndef VORLA_TESTING_FOLDERNAMES_H
#define VORLA_TESTING_FOLDERNAMES_H

#include <dirent.h>

#include <set>
#include <string>

namespace vorla {
namespace testing {

// The names of the folder's entries, "." and ".." left out; none when it cannot be read.
inline std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
    }
    return names;
}

}  // namespace testing
}  // namespace vorla

#endif

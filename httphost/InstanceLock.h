// One running instance per data folder: a start takes the folder before it touches anything of it,
// so that a second start on a folder in use changes nothing of the running instance.
#ifndef CONTAINER_INSTANCELOCK_H
#define CONTAINER_INSTANCELOCK_H

#include <string>

namespace Container {

// Takes the data folder for this process: an exclusive lock (flock) on the file at lockPath, kept
// until the process ends (the kernel lets go of it however the process ends, a kill included),
// with this process's pid written in it. "" when this process holds it (from now, or from an
// earlier start); otherwise the refusal, naming the folder and the process that holds it, and
// nothing was changed. When the lock cannot be taken for any other reason (no lock file can be
// made, the file system has no locks) a warning is logged and the start goes on.
std::string holdDataFolder(const std::string& folder, const std::string& lockPath);

}  // namespace Container

#endif

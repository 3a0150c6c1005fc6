// One running instance per data folder: a start takes the folder before it touches anything of it,
// so that a second start on a folder in use changes nothing of the running instance.
#ifndef CONTAINER_INSTANCELOCK_H
#define CONTAINER_INSTANCELOCK_H

#include <string>

namespace Container {

// Takes the data folder for this process: an exclusive lock (flock) on the folder itself, which no
// clean-up of its files can take away, kept until the process ends (the kernel lets go of it
// however the process ends, a kill included). The file at lockPath is locked too, as earlier
// builds lock it, and holds this process's pid for the refusals of later starts. "" when this
// process holds the folder (from now, or from an earlier start); otherwise the refusal, naming the
// folder and the process that holds it where its pid is known, or why the folder cannot be held,
// and nothing was changed. A lock file that cannot be written while the folder is held is logged.
std::string holdDataFolder(const std::string& folder, const std::string& lockPath);

}  // namespace Container

#endif

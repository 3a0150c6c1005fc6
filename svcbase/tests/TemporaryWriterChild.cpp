// The other process of the temporary files' tests: a service's writers in the middle of their
// writes when it is killed.
//   svcbase_temporary_writer DATA ROOT TARGET...
// With the data folder DATA and the storage root ROOT, writes a part of each target through an
// atomic writer, prints each temporary file's path on a line of its own and "ready", then waits
// for its standard input to end and kills itself with SIGKILL, its writers still open.
//   svcbase_temporary_writer --move DATA ROOT SOURCE DESTINATION
// Moves SOURCE to DESTINATION, on another file system: once the copy is whole it prints
// "aside PATH" (the name the source is about to be set aside under) and waits for a line on its
// standard input, then sets the source aside and kills itself with SIGKILL before removing it.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientFile.h"
#include "Container.h"
#include "PathAct.h"

namespace {

void aside(const std::string&, const std::string& path, bool renamed) {
    if (renamed) raise(SIGKILL);
    printf("aside %s\n", path.c_str());
    fflush(stdout);
    char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) > 0 && byte != '\n') {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--move") {
        Container::RuntimeConfig::instance()->set("APP_DATA_FOLDER", argv[2]);
        Container::RuntimeConfig::instance()->set("STORAGE_ROOTS", argv[3]);
        CommonPlugin::PathAct::setAsideHook(&aside);
        const bool moved = CommonPlugin::PathAct(argv[4]).moveTo(CommonPlugin::PathAct(argv[5]));
        fprintf(stderr, "the move %s, not killed in it\n", moved ? "ended" : "failed");
        return 1;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: %s DATA ROOT TARGET...\n", argv[0]);
        return 2;
    }
    Container::RuntimeConfig::instance()->set("APP_DATA_FOLDER", argv[1]);
    Container::RuntimeConfig::instance()->set("STORAGE_ROOTS", argv[2]);
    std::vector<std::unique_ptr<CommonPlugin::AtomicFileWriter> > writers;
    for (int i = 3; i < argc; ++i) {
        writers.emplace_back(new CommonPlugin::AtomicFileWriter(argv[i]));
        if (!writers.back()->write("a part of the file")) {
            fprintf(stderr, "cannot write %s\n", argv[i]);
            return 1;
        }
        printf("%s\n", writers.back()->temporaryPath().c_str());
    }
    printf("ready\n");
    fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    raise(SIGKILL);
    return 1;
}

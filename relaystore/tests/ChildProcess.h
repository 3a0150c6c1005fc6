// The store tests' other process, relaystore_test_child: started with pipes on its standard input
// and output, read a line at a time, killed or let finish.
#ifndef RELAYSTORE_TESTS_CHILDPROCESS_H
#define RELAYSTORE_TESTS_CHILDPROCESS_H

#include <string>
#include <vector>

#include "vorla/testing/ChildProcess.h"
#include "vorla/testing/Testing.h"

namespace relaytest {

inline std::string childProgram() { return vorla::testing::buildDir() + "/bin/relaystore_test_child"; }

class ChildProcess : public vorla::testing::ChildProcess {
public:
    // args: the child's words after its program; environment: KEY=VALUE settings added to its own.
    explicit ChildProcess(std::vector<std::string> args, const std::vector<std::string>& environment = {})
        : vorla::testing::ChildProcess(withProgram(std::move(args)), environment) {}

private:
    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), childProgram());
        return args;
    }
};

}  // namespace relaytest

#endif

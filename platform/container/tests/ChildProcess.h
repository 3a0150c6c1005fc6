// Some behaviour holds once per process (the configuration is read on first use, the log output
// is opened on the first line). Tests of it run this test binary again as a child with its own
// environment; the child does one job, chosen by VORLA_CONTAINER_TEST_CHILD, before main runs.
#ifndef CONTAINER_TESTS_CHILDPROCESS_H
#define CONTAINER_TESTS_CHILDPROCESS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vorla/testing/Testing.h"

namespace containertest {

// A job for the child: construct one at file scope; when the child is started for this role
// the job runs and the process ends with its result.
struct ChildJob {
    ChildJob(const char* role, int (*job)()) {
        const char* wanted = getenv("VORLA_CONTAINER_TEST_CHILD");
        if (wanted && strcmp(wanted, role) == 0) {
            int rc = job();
            fflush(stdout);
            fflush(stderr);
            _exit(rc);
        }
    }
};

inline std::string selfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    buf[n] = '\0';
    return buf;
}

inline vorla::testing::ProcessResult runChild(const std::string& role, std::vector<std::string> environment) {
    environment.push_back("VORLA_CONTAINER_TEST_CHILD=" + role);
    return vorla::testing::runProcess({selfPath()}, environment, 30);
}

}  // namespace containertest

#endif

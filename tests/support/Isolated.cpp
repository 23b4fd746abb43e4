// Fresh-process execution of a test body: the test program re-executes itself
// filtered to the current test, with the body's output sent to files.
#include "Isolated.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment is copied from this to build the child's.
extern char** environ;

namespace kelvio_test {

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

IsolatedResult runIsolated(const EnvList& env, const std::function<int()>& body)
{
    // The parent sets this variable only for the child it spawns, so its presence selects the
    // child branch.
    if (const char* outPath = std::getenv("KELVIO_ISOLATED_OUT")) {
        std::string errPath = std::string(outPath) + ".err";
        // Flushing before the redirection keeps output already buffered out of the body's files.
        std::fflush(stdout);
        std::fflush(stderr);
        int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        int code = body();
        std::fflush(stdout);
        std::fflush(stderr);
        // _Exit skips atexit handlers and static destructors, so the child ends with the body's
        // code and without gtest's end-of-run output.
        std::_Exit(code);
    }

    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // The filter makes the child run only this test, which calls runIsolated again and takes the
    // branch above.
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char outTemplate[] = "/tmp/kelvio-isolated-XXXXXX";
    // mkstemp only reserves a unique path; the child reopens the file with O_TRUNC.
    int fd = ::mkstemp(outTemplate);
    ::close(fd);
    std::string outPath = outTemplate;

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Inherited entries for the marker and for every changed variable are dropped, so a change
        // with a null value leaves that variable unset.
        bool replaced = entry.rfind("KELVIO_ISOLATED_OUT=", 0) == 0;
        for (const auto& change : env)
            replaced = replaced || entry.rfind(change.first + "=", 0) == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    for (const auto& change : env)
        if (change.second)
            environment.push_back(change.first + "=" + change.second);
    environment.push_back("KELVIO_ISOLATED_OUT=" + outPath);

    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::vector<char*> argv = {&self[0], &filter[0], nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to /dev/null so its test report stays out of the parent's;
    // stderr is inherited until the body redirects it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    IsolatedResult result;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // exitCode stays -1 when the spawn fails or the child ends by a signal.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The files are read even after a failed spawn, giving whatever they hold (empty when the
    // child never wrote).
    result.out = readFile(outPath);
    result.err = readFile(outPath + ".err");
    std::remove(outPath.c_str());
    std::remove((outPath + ".err").c_str());
    return result;
}

} // namespace kelvio_test

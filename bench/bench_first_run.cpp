// First execution of a filter in a fresh process: with every cache empty (our
// binary cache and the OpenCL run time's own) and with both warm from an
// earlier process. Each iteration starts kelvio_first_run and reports the time
// it measured around its first execution.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string makeTempDir()
{
    char path[] = "/tmp/kelvio-bench-XXXXXX";
    return ::mkdtemp(path);
}

// Runs the child with its caches in `dir`; the time it printed in ms, or -1.
double firstRun(const std::string& dir)
{
    std::string command = "POCL_CACHE_DIR='" + dir + "/pocl' '" KELVIO_FIRST_RUN "' '" + dir + "/kernels'";
    ::mkdir((dir + "/kernels").c_str(), 0775);
    FILE* pipe = ::popen(command.c_str(), "r");
    double ms = -1;
    if (pipe) {
        if (std::fscanf(pipe, "%lf", &ms) != 1)
            ms = -1;
        if (::pclose(pipe) != 0)
            ms = -1;
    }
    return ms;
}

void BM_FirstExecution(benchmark::State& state)
{
    bool warm = state.range(0) != 0;
    std::string dir = makeTempDir();
    if (warm && firstRun(dir) < 0) {
        state.SkipWithError("child failed");
        return;
    }
    for (auto _ : state) {
        std::string runDir = dir;
        if (!warm) {
            state.PauseTiming();
            runDir = makeTempDir();
            state.ResumeTiming();
        }
        double ms = firstRun(runDir);
        if (ms < 0) {
            state.SkipWithError("child failed");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        if (!warm)
            std::system(("rm -rf '" + runDir + "'").c_str());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_FirstExecution)->ArgName("warm")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();

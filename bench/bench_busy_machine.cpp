// Wall time of a p = 1 run of the clamped box on a quiet machine and beside two busy
// processes, at /omp:1 and at the default thread count. Each busy process spins `loops`
// threads: one by default (another single-threaded job), 0 for one per processor (as
// another solver at its default thread count would). With KORVATH set, that executable
// runs instead of this build's.
//   bench_busy_machine [n [runs [loops]]]   (n x n x n hexahedra, default 20; the median of
//                                            `runs` runs, default 3, is reported)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "tests/support/child_process.h"

namespace {

// A process that keeps `loops` processors busy (every one for 0) until it is killed, or this
// one ends.
pid_t StartBusyProcess(unsigned loops)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::atomic<unsigned long> sink{0};
    std::vector<std::thread> spinners;
    for (unsigned t = 1; t < (loops > 0 ? loops : std::thread::hardware_concurrency()); ++t)
        spinners.emplace_back([&] {
            for (;;)
                sink.fetch_add(1, std::memory_order_relaxed);
        });
    for (;;)
        sink.fetch_add(1, std::memory_order_relaxed);
}

void StopBusyProcess(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// The median wall time in seconds of `runs` runs, or a negative value when a run fails.
double MedianWallTime(const std::string& folder, const std::vector<std::string>& args, int runs)
{
    const char* korvath = std::getenv("KORVATH");
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const ChildResult r = korvath ? RunChild(korvath, args, folder) : RunKorvath(args, folder);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (r.status != 0) {
            std::printf("Korvath failed with status %d:\n%s\n", r.status, r.output.c_str());
            return -1.0;
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int32_t n = argc > 1 ? std::atoi(argv[1]) : 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const unsigned loops = argc > 3 ? static_cast<unsigned>(std::max(0, std::atoi(argv[3]))) : 1;
    ScratchDir dir;
    const ModelFile m = ClampedBox(n);
    m.write(dir.file("box.msh"));
    std::printf("box of %d^3 hexahedra: %zu tetrahedra\n", n, m.solids.size());
    const std::vector<std::vector<std::string>> settings = {{"/in:box.msh", "/p:1", "/omp:1"},
                                                            {"/in:box.msh", "/p:1"}};
    const char* names[] = {"/omp:1", "default"};
    double quiet[2], busy[2];
    std::printf("quiet machine (load %s)\n", LoadAverage().c_str());
    for (int s = 0; s < 2; ++s) {
        quiet[s] = MedianWallTime(dir.path(), settings[s], runs);
        std::printf("  %-8s %.2f s wall\n", names[s], quiet[s]);
    }
    const pid_t busy_processes[2] = {StartBusyProcess(loops), StartBusyProcess(loops)};
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string each = loops > 0 ? std::to_string(loops) + " busy loop(s)" : "a busy loop per processor";
    std::printf("beside two busy processes, %s each (load %s)\n", each.c_str(), LoadAverage().c_str());
    for (int s = 0; s < 2; ++s) {
        busy[s] = MedianWallTime(dir.path(), settings[s], runs);
        std::printf("  %-8s %.2f s wall, %.1f times the quiet run\n", names[s], busy[s], busy[s] / quiet[s]);
    }
    for (pid_t pid : busy_processes)
        StopBusyProcess(pid);
    return quiet[0] < 0 || quiet[1] < 0 || busy[0] < 0 || busy[1] < 0 ? 1 : 0;
}

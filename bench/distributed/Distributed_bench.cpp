// Distributed rendering against the local render.
//
// Scene: the Cornell box with the area light (examples/cornell-box-area.json), at a size whose
// local render takes 20 s or more on cores 0-2 (renders at 512 and 1024 square estimate it; it
// grows until the local render is long enough).
// The local render runs pinned to cores 0-2 (the processor count follows the affinity mask);
// then N = 1 to 4 `orvo server` processes on 127.0.0.21 and up, pinned to cores 0-2, 3-5, 6-8
// and 9-11 with --threads 3, render it for a manager `orvo render --set system_networkRender=1`
// pinned to cores 12-14. Times are whole-run wall times of the manager (servers already up).
// Each server's log ends its frame with a "Bucket times:" line: how long its workers rendered
// and how long they stood idle between buckets, and what for.
//
// Prints one line per N, N = 4 last:
//   distributed: orvo N servers X s, local Y s, speedup S
// with S = Y / X. Needs 15 processors.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/spawn/SpawnProgram.h"

namespace {

namespace fs = std::filesystem;

fs::path gDir;

pid_t spawn(std::vector<std::string> args, const std::string& log) {
    return spawn::spawnProgram(std::move(args), gDir, {log, "", true});
}

int waitExit(pid_t pid) { return spawn::waitProgram(pid); }

std::string sizeText(int s) { return std::to_string(s) + "x" + std::to_string(s); }
const std::string kScene = std::string(ORVO_EXAMPLES) + "/cornell-box-area.json";

// Wall time of one `orvo render` on `cores`; negative when it failed.
double renderSeconds(const std::string& cores, int size, bool distributed) {
    std::vector<std::string> args = {"taskset", "-c", cores, ORVO_PROGRAM, "render", kScene,
                                     "--size", sizeText(size), "--out",
                                     (gDir / "out.exr").string()};
    if (distributed)
        args.insert(args.end(), {"--set", "system_networkRender=1"});
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawn(args, (gDir / "render.log").string());
    if (pid < 0 || waitExit(pid) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Whether the log says `text` after its first `from` bytes.
bool logSays(const fs::path& log, const std::string& text, std::size_t from) {
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text, from) != std::string::npos;
}

struct Server {
    pid_t pid = -1;
    fs::path root;
    std::size_t logFrom = 0; // the size of the log of the server's last run in this root
};

std::vector<Server> startServers(int n) {
    std::vector<Server> servers;
    std::ofstream ini(gDir / "orvo" / "OrvoNet.ini");
    for (int i = 0; i < n; i++) {
        Server s;
        s.root = gDir / ("server" + std::to_string(i));
        fs::create_directories(s.root / "temp");
        std::ofstream(s.root / "OrvoSpawner.ini")
            << "[Directories]\nTempDir=" << (s.root / "temp").string() << "\n";
        const std::string address = "127.0.0." + std::to_string(21 + i);
        const std::string cores = std::to_string(3 * i) + "-" + std::to_string(3 * i + 2);
        std::error_code e;
        const auto logSize = fs::file_size(s.root / "OVSRVLOG.TXT", e);
        s.logFrom = e ? 0 : std::size_t(logSize);
        s.pid = spawn({"taskset", "-c", cores, ORVO_PROGRAM, "server", "--bind", address,
                       "--root", s.root.string(), "--threads", "3"},
                      (s.root / "server.log").string());
        // Normal priority (0x20), as the local render runs: at the default, below normal, any
        // other process on the pinned cores would take most of a server's time.
        ini << "[Server" << i << "]\nName=s" << i << "\nIP=" << address
            << "\nEnabled=1\nPriority=32\n";
        servers.push_back(s);
    }
    ini.close();
    // A server takes a scene once it has read the "ready" of its hand-shake file (read every
    // 2 s), which its log tells. Each N starts the servers again in the same root folders, and
    // their logs go on: only what this run wrote counts.
    for (Server& s : servers)
        for (int i = 0;
             i < 1200 && !logSays(s.root / "OVSRVLOG.TXT", "MAX has booted!", s.logFrom); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return servers;
}

void stopServers(std::vector<Server>& servers) {
    for (Server& s : servers)
        kill(s.pid, SIGTERM);
    for (Server& s : servers)
        waitExit(s.pid);
}

// Busy and total processor ticks of the whole machine, from /proc/stat; zeros if unreadable.
struct Ticks {
    unsigned long long busy = 0, total = 0;
};
Ticks machineTicks() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    unsigned long long v[8] = {};
    Ticks t;
    if (in >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7] && cpu == "cpu") {
        for (unsigned long long x : v)
            t.total += x;
        t.busy = t.total - v[3] - v[4]; // less idle and waiting for I/O
    }
    return t;
}

// The figures hold only on an otherwise idle machine: the cores are pinned, and whatever else
// runs on them slows the runs unevenly. Just before a run (servers up and waiting), the
// processors busy over one second tell; the load average would count the bench's own last run.
void reportOtherWork() {
    const Ticks a = machineTicks();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Ticks b = machineTicks();
    if (b.total <= a.total)
        return;
    const double busy = double(b.busy - a.busy) / double(b.total - a.total) *
                        double(std::thread::hardware_concurrency());
    if (busy > 1.0)
        std::printf("distributed: %.1f processors busy before the run: other work shares the "
                    "pinned cores, the figures are unreliable\n",
                    busy);
}

} // namespace

int main() {
    if (std::thread::hardware_concurrency() < 15)
        std::fprintf(stderr, "distributed: fewer than 15 processors; the pinning overlaps\n");
    char tmpl[] = "/tmp/orvo-distributed-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    gDir = tmpl;
    fs::create_directories(gDir / "orvo");

    // The render time grows with the pixels, on top of a start-up cost of its own: two small
    // renders give both, the first estimate of the size, which grows until the local render
    // takes 20 s.
    constexpr double kTarget = 22.0, kLeast = 20.0;
    const double small = renderSeconds("0-2", 512, false);
    const double large = renderSeconds("0-2", 1024, false);
    if (small <= 0 || large <= 0) {
        std::fprintf(stderr, "distributed: the calibration render failed\n");
        return 1;
    }
    const double perPixel = std::max((large - small) / (1024.0 * 1024 - 512.0 * 512), 1e-9);
    const double fixed = std::max(small - perPixel * 512 * 512, 0.0);
    const auto rounded = [](double s) { return std::max(64, int(std::ceil(s / 64)) * 64); };
    int size = rounded(std::sqrt((kTarget - fixed) / perPixel));
    reportOtherWork();
    double local = renderSeconds("0-2", size, false);
    for (int tries = 0; local > 0 && local < kLeast && tries < 4; tries++) {
        size = rounded(size * std::sqrt((kTarget - fixed) / std::max(local - fixed, 0.1)));
        reportOtherWork();
        local = renderSeconds("0-2", size, false);
    }
    if (local <= 0) {
        std::fprintf(stderr, "distributed: the local render failed\n");
        return 1;
    }
    std::printf("distributed: image %d x %d, local render %.1f s on cores 0-2\n", size, size, local);
    for (int n = 1; n <= 4; n++) {
        std::vector<Server> servers = startServers(n);
        reportOtherWork();
        const double t = renderSeconds("12-14", size, true);
        stopServers(servers);
        if (t <= 0) {
            std::fprintf(stderr, "distributed: the render on %d servers failed (logs in %s)\n", n,
                         gDir.c_str());
            return 1;
        }
        std::printf("distributed: orvo %d servers %.1f s, local %.1f s, speedup %.2f\n", n, t,
                    local, local / t);
        std::fflush(stdout);
    }
    fs::remove_all(gDir);
    return 0;
}

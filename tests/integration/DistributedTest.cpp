// Distributed rendering end to end: `orvo server` processes on loopback addresses, each with its
// own root folder, render the buckets of `orvo render --set system_networkRender=1`, and the
// image that comes back equals the local render in every channel. Images are small and the
// buckets 8 pixels wide, so that the sanitized build stays quick and every server gets work.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/OrvoRun.h"

namespace {

using orvotest::Image;
namespace fs = std::filesystem;

const std::string kBox = ORVO_EXAMPLES "/cornell-box-area.json";
const std::string kTextured = ORVO_EXAMPLES "/textured/textured.json";

// Waits for `pid` up to `seconds`; the exit status (128 + signal), or -1 on a time-out.
int waitFor(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; i++) {
        int ws = 0;
        if (waitpid(pid, &ws, WNOHANG) == pid)
            return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        usleep(50000);
    }
    return -1;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class Distributed : public orvotest::OrvoRun {
protected:
    struct Server {
        std::string name, address;
        fs::path root;
        std::size_t logFrom = 0; // where this run's lines begin in OVSRVLOG.TXT
        pid_t pid = -1;
    };

    void TearDown() override {
        for (Server& s : servers_)
            stopServer(s);
        OrvoRun::TearDown();
    }

    // Starts `n` servers on 127.0.0.11 and up, lists them enabled in the manager's
    // OrvoNet.ini and waits until each has read its "ready".
    void startServers(int n, int threads = 1) {
        std::ofstream ini(managerRoot() / "OrvoNet.ini");
        for (int i = 0; i < n; i++) {
            Server s;
            s.name = "srv" + std::to_string(i + 1);
            s.address = "127.0.0." + std::to_string(11 + i);
            launch(s, threads);
            ASSERT_GT(s.pid, 0);
            ini << "[Server" << i << "]\nName=" << s.name << "\nLocalName=" << s.name
                << "\nIP=" << s.address << "\nEnabled=1\n";
            servers_.push_back(s);
        }
        ini.close();
        for (Server& s : servers_)
            waitBooted(s);
    }

    // Starts `orvo server` for `s` in its root folder, dir_/NAME, which may hold the files of
    // an earlier run: its log goes on from where that run left it.
    void launch(Server& s, int threads = 1) {
        s.root = dir_ / s.name;
        fs::create_directories(s.root / "temp");
        std::ofstream(s.root / "OrvoSpawner.ini")
            << "[Directories]\nTempDir=" << (s.root / "temp").string() << "\n";
        std::error_code e;
        const auto size = fs::file_size(s.root / "OVSRVLOG.TXT", e);
        s.logFrom = e ? 0 : std::size_t(size);
        s.pid = start(s.name, {ORVO_PROGRAM, "server", "--bind", s.address, "--root",
                               s.root.string(), "--threads", std::to_string(threads), "--name",
                               s.name});
    }

    // What this run of the server has written into its log.
    static std::string serverLog(const Server& s) {
        const std::string all = orvotest::readText(s.root / "OVSRVLOG.TXT");
        return all.size() > s.logFrom ? all.substr(s.logFrom) : std::string();
    }

    void waitBooted(const Server& s) {
        const fs::path state = s.root / "temp" / "ToServer.txt";
        bool booted = false;
        // The server reads its hand-shake file every 2 s and deletes it.
        for (int i = 0; i < 400 && !booted; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            booted = !fs::exists(state) && serverLog(s).find("has booted") != std::string::npos;
        }
        ASSERT_TRUE(booted) << s.name << " did not boot: "
                            << orvotest::readText(dir_ / (s.name + ".err"));
    }

    void stopServer(Server& s) {
        if (s.pid <= 0)
            return;
        kill(s.pid, SIGCONT);
        kill(s.pid, SIGTERM);
        const int status = waitFor(s.pid, 30);
        // A server ends cleanly, its private folder gone.
        EXPECT_EQ(status, 0) << s.name;
        if (status < 0) {
            kill(s.pid, SIGKILL);
            waitFor(s.pid, 10);
        }
        s.pid = -1;
    }

    fs::path managerRoot() {
        fs::create_directories(dir_ / "orvo");
        return dir_ / "orvo";
    }
    std::string managerLog() { return orvotest::readText(managerRoot() / "OVNMLOG.TXT"); }

    // The manager log's STATS lines of the last sequence: the regions of each server, the total.
    static std::pair<int, int> lastStats(const std::string& log) {
        const std::size_t end = log.rfind("STATS: Total regions: ");
        if (end == std::string::npos)
            return {-1, -1};
        const std::size_t begin = log.rfind("Manager::End Sequence", end);
        const std::string block = log.substr(begin, log.find('\n', end) - begin);
        int sum = 0;
        const std::regex line("STATS: Server [^:]+: ([0-9]+) Regions");
        for (auto it = std::sregex_iterator(block.begin(), block.end(), line);
             it != std::sregex_iterator(); ++it)
            sum += std::stoi((*it)[1]);
        return {sum, std::stoi(log.substr(end + 22))};
    }

    // Where they differ is told too: the pixels' extent, and the channels.
    static void expectEqual(const Image& local, const Image& dist, const std::string& what) {
        ASSERT_EQ(local.channels, dist.channels) << what;
        ASSERT_EQ(local.values.size(), dist.values.size()) << what;
        std::size_t differ = 0;
        const std::size_t n = local.channels.size();
        int x0 = local.width, y0 = local.height, x1 = -1, y1 = -1;
        std::vector<bool> channels(n);
        for (std::size_t i = 0; i < local.values.size(); i++)
            if (local.values[i] != dist.values[i] &&
                !(std::isnan(local.values[i]) && std::isnan(dist.values[i]))) {
                differ++;
                const int x = int(i / n) % local.width, y = int(i / n) / local.width;
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x), y1 = std::max(y1, y);
                channels[i % n] = true;
            }
        std::string names;
        for (std::size_t c = 0; c < n; c++)
            if (channels[c])
                names += " " + local.channels[c];
        EXPECT_EQ(differ, 0u) << what << ": values that differ, in pixels (" << x0 << "," << y0
                              << ")-(" << x1 << "," << y1 << "), channels" << names;
    }

    // Each server the manager began the sequence on built, from the scene it loaded, the
    // manager's sequence record: it renders the scene submitted, not another. The number of
    // servers begun.
    int expectServersLoadedTheSubmittedScene() {
        const std::regex managerSd("Server: ([^,]+), sequence data: ([0-9a-f]{8})");
        const std::string mlog = managerLog();
        int compared = 0;
        for (auto it = std::sregex_iterator(mlog.begin(), mlog.end(), managerSd);
             it != std::sregex_iterator(); ++it, ++compared) {
            const std::string name = (*it)[1];
            const auto s = std::find_if(servers_.begin(), servers_.end(),
                                        [&](const Server& x) { return x.name == name; });
            if (s == servers_.end()) {
                ADD_FAILURE() << "no server " << name;
                continue;
            }
            EXPECT_NE(serverLog(*s).find("Beginsequence: sequence data: " + std::string((*it)[2])),
                      std::string::npos)
                << name << " rendered another scene than the one submitted";
        }
        return compared;
    }

    std::vector<Server> servers_;
};

const std::vector<std::string> kBuckets = {"--set", "pb_rsx=8", "--set", "pb_rsy=8"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Distributed, TheBoxOnOneTwoAndFourServersEqualsLocalInEveryOrder) {
    const Image local = render("local", with({kBox}, kBuckets), "32x32");
    const std::vector<std::string> net = with({kBox, "--set", "system_networkRender=1"}, kBuckets);
    startServers(4);
    // Buckets cut by count sample their pixels apart from those cut by size.
    const std::vector<std::string> byCount = {"--set", "pb_rsxymeans=1", "--set", "pb_rsx=3",
                                              "--set", "pb_rsy=5"};
    const Image localByCount = render("local-count", with(with({kBox}, kBuckets), byCount), "32x32");
    // Four servers; then two and one of them, by disabling the others in the list.
    struct Case {
        int servers;
        std::vector<std::string> sets;
    };
    const std::vector<Case> cases = {
        {4, {"--set", "pb_rsseqtype=0"}},
        {4, {"--set", "pb_rsseqtype=1"}},
        {2, {"--set", "pb_rsseqtype=2"}},
        {2, {"--set", "pb_rsseqtype=3"}},
        {1, {"--set", "pb_rsreverse=1"}},
        {2, byCount},
    };
    for (const Case& c : cases) {
        std::ofstream ini(managerRoot() / "OrvoNet.ini");
        for (int i = 0; i < 4; i++)
            ini << "[Server" << i << "]\nName=" << servers_[std::size_t(i)].name
                << "\nLocalName=" << servers_[std::size_t(i)].name
                << "\nIP=" << servers_[std::size_t(i)].address
                << "\nEnabled=" << (i < c.servers ? 1 : 0) << "\n";
        ini.close();
        std::string what = std::to_string(c.servers) + " servers";
        for (const std::string& s : c.sets)
            what += " " + s;
        const Image dist = render("dist", with(net, c.sets), "32x32");
        expectEqual(c.sets == byCount ? localByCount : local, dist, what);
        const auto [sum, total] = lastStats(managerLog());
        EXPECT_EQ(sum, total) << what;
        EXPECT_EQ(total, c.sets == byCount ? 15 : 16) << what;
    }
    int begun = 0;
    for (const Case& c : cases)
        begun += c.servers;
    EXPECT_EQ(expectServersLoadedTheSubmittedScene(), begun);
    // Every server took part.
    for (const Server& s : servers_)
        EXPECT_GT(count(serverLog(s), "CMD_RENDERREGION"), 0)
            << s.name;
}

TEST_F(Distributed, LaterFramesBeginWithoutSendingTheSceneAgain) {
    const std::vector<std::string> frames = {"--frames", "0-2"};
    const Run l = run("local", with(with({"render", kTextured, "--size", "40x30", "--out",
                                          "local.exr"},
                                         frames),
                                    kBuckets));
    ASSERT_EQ(l.status, 0) << l.err;
    startServers(2);
    const Run r = run("dist", with(with({"render", kTextured, "--set", "system_networkRender=1",
                                         "--size", "40x30", "--out", "dist.exr"},
                                        frames),
                                   kBuckets));
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f = 0; f < 3; f++) {
        const std::string n = "000" + std::to_string(f) + ".exr";
        expectEqual(readImage("local" + n), readImage("dist" + n), "frame " + std::to_string(f));
    }
    for (const Server& s : servers_) {
        const std::string log = serverLog(s);
        EXPECT_EQ(count(log, "->GetCodeText::CODE(53), CMD_SENDSCENE"), 1) << s.name;
        EXPECT_EQ(count(log, "->GetCodeText::CODE(101), CMD_BEGINFRAME"), 3) << s.name;
    }
    // The project file is gone at the end.
    EXPECT_EQ(count(managerLog(), "Can't delete project file"), 0);
}

TEST_F(Distributed, AKilledServersBucketsGoToTheOthers) {
    const Image local = render("local", with({kBox}, kBuckets), "48x48");
    startServers(2);
    const pid_t manager = start("dist", {ORVO_PROGRAM, "render", kBox, "--set",
                                         "system_networkRender=1", "--set", "pb_rsx=8", "--set",
                                         "pb_rsy=8", "--size", "48x48", "--out", "dist.exr"});
    ASSERT_GT(manager, 0);
    // About half of the first server's share (36 buckets, 18 each) is in when it dies.
    for (int i = 0; i < 2400 && count(serverLog(servers_[0]), "WM_RENDERREGIONDONE") < 9; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(servers_[0].pid, SIGKILL);
    waitFor(servers_[0].pid, 10);
    servers_[0].pid = -1;
    ASSERT_EQ(waitFor(manager, 300), 0) << orvotest::readText(dir_ / "dist.err");
    const Image img = readImage("dist.exr");
    expectEqual(local, img, "after the kill");
    EXPECT_EQ(count(managerLog(), "NetManagerCmd::FailServer; Disconnection Detected; Server: srv1"), 1);
}

TEST_F(Distributed, AStoppedServerFailsByThePingRuleAndTheFrameCompletes) {
    const Image local = render("local", with({kBox}, kBuckets), "32x32");
    startServers(2);
    const pid_t manager = start("dist", {ORVO_PROGRAM, "render", kBox, "--set",
                                         "system_networkRender=1", "--set", "pb_rsx=8", "--set",
                                         "pb_rsy=8", "--size", "32x32", "--out", "dist.exr"});
    ASSERT_GT(manager, 0);
    for (int i = 0; i < 2400 && count(serverLog(servers_[0]), "CMD_RENDERREGION") < 1; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(servers_[0].pid, SIGSTOP);
    ASSERT_EQ(waitFor(manager, 300), 0) << orvotest::readText(dir_ / "dist.err");
    const Image img = readImage("dist.exr");
    expectEqual(local, img, "with a stopped server");
    EXPECT_NE(managerLog().find("Server: srv1 answered nothing for 10 polls"), std::string::npos);
}

TEST_F(Distributed, AnEnabledServerThatStartsDuringTheFrameJoinsIt) {
    const Image local = render("local", with({kBox}, kBuckets), "48x48");
    for (const int promote : {1, 0}) {
        startServers(1);
        // A second enabled server that is not up yet.
        {
            std::ofstream ini(managerRoot() / "OrvoNet.ini", std::ios::app);
            ini << "[OrvoSystem]\nPromoteNewServers=" << promote
                << "\n[Server1]\nName=late\nLocalName=late\nIP=127.0.0.15\nEnabled=1\n";
        }
        const pid_t manager = start("dist", {ORVO_PROGRAM, "render", kBox, "--set",
                                             "system_networkRender=1", "--set", "pb_rsx=8",
                                             "--set", "pb_rsy=8", "--size", "48x48", "--out",
                                             "dist.exr"});
        ASSERT_GT(manager, 0);
        for (int i = 0; i < 2400 && count(serverLog(servers_[0]), "WM_RENDERREGIONDONE") < 2; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The frame is held where it is, with buckets left, while the late server boots:
        // the first server is stopped (far less than the ten polls that would fail it), so
        // the frame cannot end before the late server has announced itself, whatever the
        // build's speed.
        ASSERT_EQ(kill(servers_[0].pid, SIGSTOP), 0);
        Server late;
        late.name = "late";
        late.address = "127.0.0.15";
        launch(late);
        servers_.push_back(late);
        waitBooted(servers_.back());
        if (promote) {
            // Promoted, it takes the scene and renders buckets while the first server stands.
            for (int i = 0; i < 400 && count(serverLog(servers_.back()), "WM_RENDERREGIONDONE") < 1;
                 i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else {
            // Not promoted, the announcement it sent at boot is heard and left alone.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        kill(servers_[0].pid, SIGCONT);
        ASSERT_EQ(waitFor(manager, 300), 0) << orvotest::readText(dir_ / "dist.err");
        const std::string pass = "PromoteNewServers=" + std::to_string(promote);
        expectEqual(local, readImage("dist.exr"), "with a late server, " + pass);
        EXPECT_EQ(expectServersLoadedTheSubmittedScene(), promote ? 2 : 1) << pass;
        const std::string log = managerLog();
        // A server that never joined failed at the start and has no STATS line.
        const std::size_t stats = log.rfind("STATS: Server late: ");
        const int regions = stats == std::string::npos ? 0 : std::stoi(log.substr(stats + 20));
        if (promote)
            EXPECT_GT(regions, 0) << "the late server did not join";
        else
            EXPECT_EQ(regions, 0) << "the late server joined without promotion";
        // The second pass runs both servers in the root folders of the first, as servers that
        // are started again do.
        for (Server& s : servers_)
            stopServer(s);
        servers_.clear();
        // The next pass reads its own logs only.
        fs::remove(managerRoot() / "OVNMLOG.TXT");
    }
}

TEST_F(Distributed, WithoutServersOrWithoutASceneNameTheRenderFails) {
    // The built-in box has no file name: it cannot be submitted.
    const Run unnamed = run("unnamed", {"render", "--set", "system_networkRender=1", "--size",
                                        "16x16", "--out", "u.png"});
    EXPECT_EQ(unnamed.status, 1);
    EXPECT_NE(unnamed.err.find("Network management failed to start: -1"), std::string::npos)
        << unnamed.err;
    EXPECT_NE(unnamed.err.find("must have a name"), std::string::npos) << unnamed.err;
    // A listed server that is not there: no black frame is written as done.
    std::ofstream(managerRoot() / "OrvoNet.ini")
        << "[Server0]\nName=gone\nIP=127.0.0.19\nEnabled=1\n";
    const Run gone = run("gone", {"render", kBox, "--set", "system_networkRender=1", "--size",
                                  "16x16", "--out", "g.png"},
                         120);
    EXPECT_EQ(gone.status, 1) << gone.err;
    EXPECT_FALSE(fs::exists(dir_ / "g.png"));
}

} // namespace

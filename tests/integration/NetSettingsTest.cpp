// Server discovery through the settings window: `orvo server --name` processes on loopback
// addresses answer `orvo netsettings search`, which lists and saves them as disabled servers;
// the other netsettings actions change the list as the window does. Where network namespaces
// can be made, a server and a manager in two of them on a bridge find each other through the
// subnet's broadcast address.

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/OrvoRun.h"

namespace {

namespace fs = std::filesystem;

struct Row {
    int image = 0;
    std::string name, server, ip, priority;
};

// The rows `orvo netsettings` prints.
std::vector<Row> rowsOf(const std::string& out) {
    std::vector<Row> rows;
    const std::regex line(R"(^([0-9]+) +([0-9]+) +(\S+) +(\S+) +(\S+) +(\S+( normal)?))");
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line))
            rows.push_back({std::stoi(m[2]), m[3], m[4], m[5], m[6]});
    }
    return rows;
}

// Runs `ip ARGS` quietly: whether it succeeded.
bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ip"};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = spawn::spawnProgram(all, fs::temp_directory_path());
    return pid > 0 && spawn::waitProgram(pid, 30) == 0;
}

// Two network namespaces, "a" and "b", each with an interface eth0 on a bridge in a third:
// 10.77.0.1/24 and 10.77.0.2/24. Names carry this process's id, so that runs side by side do
// not meet; every namespace made is deleted again, whatever happened.
class TwoNamespaces {
public:
    TwoNamespaces() {
        const std::string tag = "orvo-" + std::to_string(getpid()) + "-";
        a_ = tag + "a";
        b_ = tag + "b";
        bridge_ = tag + "br";
        for (const std::string& ns : {bridge_, a_, b_}) {
            if (!ip({"netns", "add", ns}))
                return;
            made_.push_back(ns);
        }
        ready_ = ip({"-n", bridge_, "link", "add", "br0", "type", "bridge"}) &&
                 ip({"-n", bridge_, "link", "set", "br0", "up"}) && join(a_, "va", "10.77.0.1") &&
                 join(b_, "vb", "10.77.0.2");
    }
    ~TwoNamespaces() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            ip({"netns", "delete", *it});
    }
    bool ready() const { return ready_; }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }

private:
    // eth0 in `ns` with `address`/24, its peer `port` on the bridge.
    bool join(const std::string& ns, const std::string& port, const std::string& address) {
        return ip({"-n", bridge_, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                   "netns", ns}) &&
               ip({"-n", bridge_, "link", "set", port, "master", "br0", "up"}) &&
               ip({"-n", ns, "addr", "add", address + "/24", "brd", "+", "dev", "eth0"}) &&
               ip({"-n", ns, "link", "set", "eth0", "up"}) &&
               ip({"-n", ns, "link", "set", "lo", "up"});
    }

    std::string a_, b_, bridge_;
    std::vector<std::string> made_;
    bool ready_ = false;
};

class NetSettings : public orvotest::OrvoRun {
protected:
    void TearDown() override {
        for (pid_t pid : servers_) {
            kill(pid, SIGTERM);
            int ws = 0;
            waitpid(pid, &ws, 0);
        }
        // The namespaces go once nothing runs in them.
        namespaces_.reset();
        OrvoRun::TearDown();
    }

    // Starts `orvo server --bind ADDRESS --name NAME` with a root folder of its own and waits
    // until it has booted; through the command `prefix` when one is given, with the options
    // `more`.
    void startServer(const std::string& name, const std::string& address,
                     std::vector<std::string> prefix = {}, const std::vector<std::string>& more = {}) {
        const fs::path root = dir_ / name;
        fs::create_directories(root / "temp");
        std::ofstream(root / "OrvoSpawner.ini")
            << "[Directories]\nTempDir=" << (root / "temp").string() << "\n";
        prefix.insert(prefix.end(), {ORVO_PROGRAM, "server", "--bind", address, "--name", name,
                                     "--root", root.string(), "--threads", "1"});
        prefix.insert(prefix.end(), more.begin(), more.end());
        const pid_t pid = start(name, prefix);
        ASSERT_GT(pid, 0);
        servers_.push_back(pid);
        bool booted = false;
        for (int i = 0; i < 400 && !booted; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            booted = orvotest::readText(root / "OVSRVLOG.TXT").find("has booted") != std::string::npos;
        }
        ASSERT_TRUE(booted) << name << ": " << orvotest::readText(dir_ / (name + ".err"));
    }

    Run netsettings(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), "netsettings");
        Run r = run(name, args, 120);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }

    std::string ini() { return orvotest::readText(dir_ / "orvo" / "OrvoNet.ini"); }

    std::vector<pid_t> servers_;
    std::optional<TwoNamespaces> namespaces_;
};

TEST_F(NetSettings, SearchListsEachServerOnceDisabledAndResolveNamesFromTheHostTable) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"render-one", "127.0.0.21"}, {"render-two", "127.0.0.22"}, {"render-three", "127.0.0.23"}};
    for (const auto& [name, address] : expected)
        startServer(name, address);
    // The first search already finds every server: the query does not leave before the
    // manager's socket is open.
    const Run first = netsettings("search", {"search"});
    std::vector<Row> rows = rowsOf(first.out);
    ASSERT_EQ(rows.size(), 3u) << first.out << first.err
                               << orvotest::readText(dir_ / "render-one" / "OVSRVLOG.TXT")
                               << orvotest::readText(dir_ / "orvo" / "OVNMLOG.TXT");
    std::set<std::pair<std::string, std::string>> found;
    for (const Row& r : rows) {
        EXPECT_EQ(r.image, 7) << r.name << " is listed disabled";
        EXPECT_EQ(r.name, r.server);
        EXPECT_EQ(r.priority, "Below normal");
        found.insert({r.name, r.ip});
    }
    EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>(expected.begin(), expected.end())));
    const std::string saved = ini();
    for (int i = 0; i < 3; i++)
        EXPECT_NE(saved.find("[Server" + std::to_string(i) + "]"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("[Server3]"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Enabled=1"), std::string::npos) << saved;

    const Run second = netsettings("search2", {"search"});
    EXPECT_EQ(rowsOf(second.out).size(), 3u) << second.out;
    EXPECT_EQ(ini().find("[Server3]"), std::string::npos);

    // 127.0.0.1 named from the host table, as the system resolves it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    char host[NI_MAXHOST];
    ASSERT_EQ(getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                          NI_NAMEREQD),
              0);
    const std::string hostName = std::string(host).substr(0, 19);
    const Run added = netsettings("add", {"add", "127.0.0.1"});
    rows = rowsOf(added.out);
    ASSERT_EQ(rows.size(), 4u) << added.out;
    EXPECT_EQ(rows[3].name, "127.0.0.1");
    const Run resolved = netsettings("resolve", {"resolve", "3"});
    rows = rowsOf(resolved.out);
    ASSERT_EQ(rows.size(), 4u) << resolved.out;
    EXPECT_EQ(rows[3].name, hostName);
    EXPECT_EQ(rows[3].server, "127.0.0.1");
    EXPECT_NE(ini().find("[Server3]\nName=" + hostName + "\nLocalName=127.0.0.1\n"), std::string::npos)
        << ini();
}

TEST_F(NetSettings, AServerBoundToAnyAddressIsFoundThroughItsSubnetsBroadcastAddress) {
    const TwoNamespaces& ns = namespaces_.emplace();
    if (!ns.ready())
        GTEST_SKIP() << "network namespaces cannot be made here (needs root and iproute2)";
    // The server in "a" on every address it has, lo and eth0, taking managers of the subnet.
    startServer("render-far", "0.0.0.0", {"ip", "netns", "exec", ns.a()},
                {"--allow", "10.77.0.0/24"});
    // The manager in "b" searches its eth0 only: the answer crosses the bridge.
    fs::create_directories(dir_ / "orvo");
    std::ofstream(dir_ / "orvo" / "OrvoNet.ini") << "[OrvoSystem]\nDiscoveryInterfaces=eth0\n";
    const pid_t pid = spawn::spawnProgram(
        {"ip", "netns", "exec", ns.b(), ORVO_PROGRAM, "netsettings", "search"}, dir_,
        {(dir_ / "far.out").string(), (dir_ / "far.err").string()}, dir_);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(spawn::waitProgram(pid, 120), 0) << orvotest::readText(dir_ / "far.err");
    const std::string out = orvotest::readText(dir_ / "far.out");
    const std::vector<Row> rows = rowsOf(out);
    ASSERT_EQ(rows.size(), 1u) << out << orvotest::readText(dir_ / "orvo" / "OVNMLOG.TXT");
    EXPECT_EQ(rows[0].name, "render-far");
    EXPECT_EQ(rows[0].ip, "10.77.0.1");
    EXPECT_EQ(rows[0].image, 7);
    EXPECT_NE(ini().find("[Server0]\nName=render-far\nLocalName=render-far\nIP=10.77.0.1\n"),
              std::string::npos)
        << ini();
}

TEST_F(NetSettings, EachActionChangesTheListAsTheWindowDoes) {
    fs::create_directories(dir_ / "orvo");
    std::ofstream(dir_ / "orvo" / "OrvoNet.ini")
        << "[Server0]\nName=alpha\nIP=127.0.0.31\nEnabled=1\n[Server1]\nName=beta\nIP=127.0.0.32\n";
    struct Case {
        std::vector<std::string> args;
        const char* inFile;  // what the saved file then holds
    };
    const std::vector<Case> cases = {
        {{"list"}, "[Server1]\nName=beta"},
        {{"disable", "0"}, "Name=alpha\nLocalName=alpha\nIP=127.0.0.31\nEnabled=0"},
        {{"enable", "1"}, "Name=beta\nLocalName=beta\nIP=127.0.0.32\nEnabled=1"},
        {{"priority", "1", "Above normal"}, "Priority=32768"},
        {{"rename", "0", "first"}, "[Server0]\nName=first\n"},
        {{"rename", "0", ""}, "[Server0]\nName=first\n"},
        {{"add", "10.0.0.5"}, "[Server2]\nName=10.0.0.5"},
        {{"delete", "0"}, "[Server0]\nName=beta"},
        {{"promote", "0"}, "PromoteNewServers=0"},
        {{"label", "1"}, "LeaveBucketLabel=1"},
        {{"projects", (dir_ / "projects").string()}, "ProjectDir="},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args)
            what += a + " ";
        netsettings("case", c.args);
        EXPECT_NE(ini().find(c.inFile), std::string::npos) << what << "\n" << ini();
    }
    const std::vector<Row> rows = rowsOf(netsettings("last", {"list"}).out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "beta");
    EXPECT_EQ(rows[0].image, 1);
    EXPECT_EQ(rows[0].priority, "Above normal");
    EXPECT_EQ(rows[1].ip, "10.0.0.5");
    EXPECT_NE(ini().find("ProjectDir=" + (dir_ / "projects").string() + "\n"), std::string::npos);
    // A row that is not there, and an action the command does not know.
    EXPECT_EQ(run("gone", {"netsettings", "delete", "5"}).status, 1);
    EXPECT_EQ(run("bad", {"netsettings", "explode"}).status, 2);
    EXPECT_EQ(run("badip", {"netsettings", "add", "10.0.0"}).status, 2);
}

} // namespace

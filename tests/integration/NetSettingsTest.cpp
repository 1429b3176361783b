// Server discovery through the settings window: `orvo server --name` processes on loopback
// addresses answer `orvo netsettings search`, which lists and saves them as disabled servers;
// the other netsettings actions change the list as the window does.

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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

class NetSettings : public orvotest::OrvoRun {
protected:
    void TearDown() override {
        for (pid_t pid : servers_) {
            kill(pid, SIGTERM);
            int ws = 0;
            waitpid(pid, &ws, 0);
        }
        OrvoRun::TearDown();
    }

    // Starts `orvo server --bind ADDRESS --name NAME` with a root folder of its own and waits
    // until it has booted.
    void startServer(const std::string& name, const std::string& address) {
        const fs::path root = dir_ / name;
        fs::create_directories(root / "temp");
        std::ofstream(root / "OrvoSpawner.ini")
            << "[Directories]\nTempDir=" << (root / "temp").string() << "\n";
        const pid_t pid = start(name, {ORVO_PROGRAM, "server", "--bind", address, "--name", name,
                                       "--root", root.string(), "--threads", "1"});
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

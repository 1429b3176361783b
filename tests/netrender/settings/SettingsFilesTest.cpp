/*
 * Checks how network settings, spawner settings and the server list pass between memory and ini
 * files, and how the list behaves on its own. The file tests write keys into a temporary folder or
 * build a ServerList, call load or save, then compare the entries, single keys or the whole file
 * text. NetSettings and ServerList travel together through load and save, while the spawner
 * settings have their own read and write pair. Several tests run in stages on one list or folder,
 * so the order of their steps matters: a later expectation relies on what an earlier save, reload
 * or removal left behind.
 */
#include "netrender/settings/ServerList.h"
#include "netrender/settings/SettingsFiles.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/core/HostDebug.h"
#include "platform/IniFile.h"
#include "tests/platform/TestSupport.h"

namespace netrender {
namespace {

using platform::test::readText;

// googletest builds a new fixture object for each test, so the TempDir member gives each one its
// own folder and no ini file carries over.
class SettingsTest : public ::testing::Test {
protected:
    std::string folder() const { return dir.path().string(); }
    std::filesystem::path ini() const { return dir / "OrvoNet.ini"; }
    // The default text "<missing>" is what tells an absent key or section from one that is present
    // with an empty value.
    std::string key(const std::string& section, const std::string& k) const {
        return platform::getPrivateProfileString(section, k, "<missing>", ini());
    }

    platform::test::TempDir dir;
};

// Either kind of slash at the end is accepted, and the folder works without one too. An empty
// folder gives an empty path, because simply joining the name to it would point at the root of the
// filesystem.
TEST_F(SettingsTest, FilePathsDropOneTrailingSeparator) {
    EXPECT_EQ(orvoNetIniPath("/a/b/"), orvoNetIniPath("/a/b"));
    EXPECT_EQ(orvoNetIniPath("/a/b\\"), std::filesystem::path("/a/b/OrvoNet.ini"));
    EXPECT_EQ(spawnerIniPath("/a/b"), std::filesystem::path("/a/b/OrvoSpawner.ini"));
    EXPECT_EQ(rootFilePath("/root/", kServerLogFile), std::filesystem::path("/root/OVSRVLOG.TXT"));
    EXPECT_TRUE(orvoNetIniPath("").empty()) << "nothing at the filesystem's root";
}

TEST_F(SettingsTest, AMissingFileGivesTheDefaults) {
    NetSettings s;
    // Set to a value that is not the default, so the 1 expected below proves that load overwrites
    // the field when the file is absent.
    s.promoteNewServers = 7;
    ServerList list;
    list.load(s, folder());
    EXPECT_EQ(s.projectDir, defaultProjectDir().string());
    EXPECT_NE(s.projectDir.find("projects"), std::string::npos);
    EXPECT_EQ(s.promoteNewServers, 1);
    EXPECT_EQ(s.leaveBucketLabel, 0);
    EXPECT_EQ(s.discoveryInterfaces, "lo"); // also what files of older versions read
    EXPECT_EQ(list.count(), 0);
}

TEST_F(SettingsTest, SaveWritesKeyByKeyInOrderAndLoadsBack) {
    // These two keys are planted before the save. The full text compared below holds neither, so
    // save has to drop them as well as write its own keys.
    platform::writePrivateProfileString("Directories", "NetworkDir", "old", ini());
    platform::writePrivateProfileString("Directories", "MaxDir", "old", ini());
    NetSettings s{"/work/projects", 0, 1, "lo,eth0"};
    ServerList list;
    list.addByAddress(NetAddress::fromOctets(192, 168, 0, 10));
    list.setName(0, "Render A");
    list.setEnabled(0, 1);
    list.addByAddress(NetAddress::fromOctets(10, 0, 0, 2));
    ASSERT_FALSE(list.save(s, folder() + "/"));
    // Comparing the whole text fixes the order of sections and keys. The second server was never
    // named, so its address text fills Name and LocalName; renaming the first changed Name alone.
    // Priority is written in decimal: the default 0x4000 appears as 16384.
    EXPECT_EQ(readText(ini()), "[Directories]\n"
                               "ProjectDir=/work/projects\n"
                               "[OrvoSystem]\n"
                               "PromoteNewServers=0\n"
                               "LeaveBucketLabel=1\n"
                               "DiscoveryInterfaces=lo,eth0\n"
                               "[Server0]\n"
                               "Name=Render A\n"
                               "LocalName=192.168.0.10\n"
                               "IP=192.168.0.10\n"
                               "Enabled=1\n"
                               "Priority=16384\n"
                               "[Server1]\n"
                               "Name=10.0.0.2\n"
                               "LocalName=10.0.0.2\n"
                               "IP=10.0.0.2\n"
                               "Enabled=0\n"
                               "Priority=16384\n");
    auto first = list.entry(0);
    EXPECT_STREQ(first->address.text.data(), "192.168.0.10");

    NetSettings back;
    ServerList loaded;
    loaded.load(back, folder());
    EXPECT_EQ(back.projectDir, "/work/projects");
    EXPECT_EQ(back.promoteNewServers, 0);
    EXPECT_EQ(back.leaveBucketLabel, 1);
    EXPECT_EQ(back.discoveryInterfaces, "lo,eth0");
    ASSERT_EQ(loaded.count(), 2);
    ServerEntry e;
    ASSERT_TRUE(loaded.copyOf(0, e));
    EXPECT_EQ(e.name, "Render A");
    EXPECT_EQ(e.localName, "192.168.0.10");
    EXPECT_EQ(e.address.octets, (std::array<int, 4>{192, 168, 0, 10}));
    EXPECT_EQ(e.enabled, 1);
    EXPECT_EQ(e.priority, 0x4000);
    // The connection number has no key in the file, so a loaded entry starts with -1, which stands
    // for no command connection.
    EXPECT_EQ(e.commandConnection, -1);
}

TEST_F(SettingsTest, ReloadAddsNoDuplicateAndKeepsEnabledFlagsAndRunTimeFields) {
    for (auto [section, name, ip, enabled] :
         {std::tuple{"Server0", "alpha", "10.0.0.1", "1"}, {"Server1", "beta", "10.0.0.2", "0"}}) {
        platform::writePrivateProfileString(section, "Name", name, ini());
        platform::writePrivateProfileString(section, "IP", ip, ini());
        platform::writePrivateProfileString(section, "Enabled", enabled, ini());
    }
    NetSettings s;
    ServerList list;
    list.load(s, folder());
    ASSERT_EQ(list.count(), 2);
    // Memory now says 0 while the file still says 1 for this server, so the reload has to choose
    // between them.
    list.setEnabled(0, 0);
    list.entry(1)->state = kServerConnected;
    list.entry(1)->commandConnection = 4;
    // This third entry has no section in the file. It must survive the reload, which merges into
    // the list and does not replace it.
    list.addByAddress(NetAddress::fromOctets(10, 0, 0, 9));
    platform::writePrivateProfileString("Server1", "Name", std::string(30, 'b'), ini());
    platform::writePrivateProfileString("Server1", "Priority", "128", ini());
    list.load(s, folder());
    ASSERT_EQ(list.count(), 3) << "entries the file does not name stay";
    EXPECT_EQ(list.entry(0)->enabled, 0) << "the enabled flag stays";
    EXPECT_EQ(list.entry(1)->name, std::string(19, 'b'));
    EXPECT_EQ(list.entry(1)->localName, std::string(19, 'b')) << "LocalName defaults to Name";
    EXPECT_EQ(list.entry(1)->priority, 128);
    EXPECT_EQ(list.entry(1)->state, kServerConnected);
    EXPECT_EQ(list.entry(1)->commandConnection, 4);
}

TEST_F(SettingsTest, ASectionWithoutNameOrIpEndsTheListAndBadAddressesAreSkipped) {
    struct Section {
        const char* name;
        const char* ip;
    };
    // Sections 1 and 2 are passed over, one for the octet 256 and one for the broadcast address.
    // Section 4 has a name but no IP and ends the reading, so section 5 is not reached although it
    // is complete. What remains is "a" at index 0 and "d" at index 1.
    const Section sections[] = {{"a", "10.0.0.1"},       {"b", "10.0.0.256"},
                                {"c", "255.255.255.255"}, {"d", "10.0.0.4"},
                                {"e", nullptr},           {"f", "10.0.0.6"}};
    for (int i = 0; i < 6; i++) {
        const std::string section = "Server" + std::to_string(i);
        platform::writePrivateProfileString(section, "Name", sections[i].name, ini());
        if (sections[i].ip)
            platform::writePrivateProfileString(section, "IP", sections[i].ip, ini());
    }
    NetSettings s;
    ServerList list;
    list.load(s, folder());
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.entry(0)->name, "a");
    EXPECT_EQ(list.entry(1)->name, "d");
    // The save writes two sections and clears the old ones behind them, including Server5, which
    // load never saw.
    ASSERT_FALSE(list.save(s, folder()));
    EXPECT_EQ(key("Server5", "Name"), "<missing>") << "sections after the end are deleted";
    EXPECT_EQ(key("Server2", "Name"), "<missing>");
    EXPECT_EQ(key("Server1", "Name"), "d") << "removing renumbers the later sections";
}

TEST_F(SettingsTest, ALongListIsSavedWholeAndAShorterSaveDeletesUpTo127) {
    NetSettings s;
    ServerList list;
    for (int i = 0; i < 130; i++)
        list.addByAddress(NetAddress::fromOctets(10, 1, i / 200, i % 200 + 1));
    ASSERT_FALSE(list.save(s, folder()));
    EXPECT_EQ(key("Server129", "IP"), "10.1.0.130");
    while (list.count() > 1)
        list.remove(list.count() - 1);
    ASSERT_FALSE(list.save(s, folder()));
    EXPECT_EQ(key("Server0", "IP"), "10.1.0.1");
    EXPECT_EQ(key("Server1", "IP"), "<missing>");
    EXPECT_EQ(key("Server127", "IP"), "<missing>");
    // The leftover section does no harm to a later load, since the missing Server1 already ends
    // the list there.
    EXPECT_EQ(key("Server128", "IP"), "10.1.0.129") << "beyond 127 nothing is deleted";
}

TEST_F(SettingsTest, SpawnerSettingsBothWays) {
    SpawnerSettings in;
    readSpawnerSettings(in, folder());
    EXPECT_EQ(in.tempDir, "");
    EXPECT_EQ(in.appName, "");
    SpawnerSettings out{"/srv/orvo/temp", "/opt/host/bin/host"};
    EXPECT_EQ(writeSpawnerSettings(out, folder() + "/"), 0);
    readSpawnerSettings(in, folder());
    EXPECT_EQ(in.tempDir, out.tempDir);
    EXPECT_EQ(in.appName, out.appName);

    platform::test::TempDir other;
    SpawnerSettings bad{"two\nlines", "/opt/host/bin/host"};
    // The line break makes the TempDir write fail with EINVAL. The folder is new, so a missing
    // AppName can only mean that its write was not tried.
    EXPECT_EQ(writeSpawnerSettings(bad, other.path().string()), EINVAL);
    EXPECT_EQ(platform::getPrivateProfileString("Directories", "AppName", "<missing>",
                                                other / "OrvoSpawner.ini"),
              "<missing>")
        << "a failed first write skips the second";
}

TEST_F(SettingsTest, ServerTempFoldersArePrivateAndNewForEachCall) {
    std::string a, b;
    ASSERT_FALSE(makeServerTempDir(a));
    ASSERT_FALSE(makeServerTempDir(b));
    EXPECT_NE(a, b);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The function takes no folder, so these directories are outside the fixture's care and the
    // test removes them itself.
    std::filesystem::remove(a);
    std::filesystem::remove(b);
}

TEST(ServerList, AddFindRemoveAndNames) {
    ServerList list;
    const NetAddress a = NetAddress::fromOctets(192, 168, 1, 5);
    EXPECT_EQ(list.addByAddress(a), 0);
    EXPECT_EQ(list.addByAddress(a), 0) << "adding twice gives the first entry";
    EXPECT_EQ(list.count(), 1);
    list.setName(0, "farm-01");
    // In network order the first octet is the lowest byte here: C0, A8, 01, 06 read from the low
    // end give 192.168.1.6.
    list.addAnnounced(0x0601A8C0, "node-6"); // 192.168.1.6 in network order
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.findByTransportAddress(0x0601A8C0), 1);
    EXPECT_EQ(list.addAnnounced(0x0701A8C0, "NODE-6"), 1) << "found by its name, any case";
    EXPECT_EQ(list.findByName("FARM-01"), 0);
    EXPECT_EQ(list.findByLocalName("192.168.1.5"), 0);

    // A dotted text equal to a name or local name finds that entry.
    list.setName(1, "10.0.0.7");
    EXPECT_EQ(list.addByAddress(NetAddress::fromOctets(10, 0, 0, 7)), 1);
    EXPECT_EQ(list.count(), 2);

    EXPECT_EQ(list.setName(0, std::string(25, 'x')), 0);
    EXPECT_EQ(list.entry(0)->name, std::string(19, 'x'));
    EXPECT_EQ(list.setName(2, "x"), -1);
    EXPECT_EQ(list.setEnabled(-1, 1), -1);
    EXPECT_EQ(list.setAddress(5, a), -1);

    // Entries are shared pointers, so a holder can go on using one after the list has dropped it.
    // Indexes give no such hold: removing entry 0 moves this one from 1 to 0.
    std::shared_ptr<ServerEntry> held = list.entry(1);
    held->commandConnection = 3;
    EXPECT_EQ(list.findByCommandConnection(3), 1);
    EXPECT_EQ(list.countWithoutCommandConnection(), 1);
    EXPECT_EQ(list.remove(2), -1) << "an index equal to the count";
    EXPECT_EQ(list.remove(0), 0);
    EXPECT_EQ(list.removeByAddress(a), -1);
    EXPECT_EQ(held->name, "10.0.0.7") << "a held entry outlives its removal";
    EXPECT_EQ(list.remove(0), 0);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.entry(0), nullptr);
}

TEST(ServerList, CountsPrioritiesAndStateImages) {
    ServerList list;
    for (int i = 0; i < 4; i++)
        list.addByAddress(NetAddress::fromOctets(10, 0, 0, i + 1));
    list.setEnabled(0, 1);
    list.setEnabled(1, 1);
    list.setEnabled(2, 1);
    list.entry(0)->commandConnection = 1;
    list.entry(1)->commandConnection = 2;
    list.entry(1)->state = kServerFailed;
    list.entry(2)->lastResult = 205;
    // Entries 0 and 1 both are enabled and have a connection, but entry 1 has failed, which leaves
    // entry 0. Entry 2 is enabled without a connection, so it is counted by the last check of this
    // group instead.
    EXPECT_EQ(list.countActive(), 1);
    EXPECT_EQ(list.countWithState(kServerFailed), 1);
    EXPECT_EQ(list.countEnabled(1), 3);
    EXPECT_EQ(list.countEnabled(0), 1);
    EXPECT_EQ(list.countWithLastResult(205), 1);
    EXPECT_EQ(list.countWithLastResult(-1), 3);
    EXPECT_EQ(list.countEnabledWithoutCommandConnection(), 1);

    // The values do not rise with the priority they name: 0x8000 lies between 0x80 and 0x20 in
    // rank. Code must not compare them by size.
    const std::pair<int, const char*> names[] = {{0x100, "Realtime"},  {0x80, "High"},
                                                 {0x8000, "Above normal"}, {0x20, "Normal"},
                                                 {0x4000, "Below normal"}, {0x40, "Low"}};
    for (auto [value, name] : names)
        EXPECT_STREQ(priorityName(value), name);
    // Cleared first, so that the one record counted below comes from the unknown value 0x10.
    ClearAssertRecords();
    EXPECT_STREQ(priorityName(0x10), "---");
    EXPECT_EQ(AssertCount(), 1u);

    ServerEntry e;
    EXPECT_EQ(stateImage(e), 7);
    e.enabled = 1;
    // Indexed by state, for an enabled entry. States 2 and 4 share image 3, and state 5 falls to
    // image 0; a disabled entry shows 7, as the fresh one above does.
    const int images[] = {1, 2, 3, 4, 3, 0};
    for (int state = 0; state < 6; state++) {
        e.state = state;
        EXPECT_EQ(stateImage(e), images[state]) << state;
    }
}

} // namespace
} // namespace netrender

#pragma once
// ServerEntry and ServerList: the render servers the manager knows, filled from "OrvoNet.ini",
// grown by discovery, announcements and the user's "Add server", and carrying each server's
// connection state while the manager renders.
//
// Entries are shared objects: entry(i) answers a pointer that stays valid while the caller
// holds it, even when another thread removes the entry or grows the list. "Find" operations
// search from the last entry to the first and answer the first match's index, or -1. Names
// keep 19 characters.
//
// Threads: every operation takes the list's lock for its own work. The manager changes an
// entry's run-time fields under its own engine lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "netrender/transport/NetAddress.h"

namespace netrender {

struct NetSettings;

// Connection states of an entry (set by the manager).
enum ServerState : int {
    kServerIdle = 0,        // not connected: new, reset or disabled
    kServerFailed = 1,      // connections closed, its buckets given back
    kServerConnected = 2,   // connected and idle
    kServerEngaged = 3,     // connecting, or engaged in the current render
    kServerAbortSent = 4,   // abort sent
};

constexpr int kDefaultServerPriority = 0x4000; // below normal
constexpr std::size_t kMaxServerNameChars = 19;
// The server sections a save deletes before writing the list: Server0 to Server127.
constexpr int kSavedServerSections = 128;

struct ServerEntry {
    int enabled = 0;
    NetAddress address;
    std::string localName; // the server's computer name (INI key LocalName)
    std::string name;      // the user's name for it (INI key Name)
    int priority = kDefaultServerPriority;
    std::string status;    // the list's "Status" column
    int state = kServerIdle;
    int commandConnection = -1;
    int dataConnection = -1;
    int lastResult = -1;
    int processors = 0;
    int connectWord2 = 0; // the second and third words of the connect answer
    int connectWord3 = 0;
    int inFlight = 0;
    int frameReady = 0;
    int regionsDone = 0;
};

// The name of a priority class ("Realtime", "High", "Above normal", "Normal", "Below normal",
// "Low"); "---" with an assertion report for any other value.
const char* priorityName(int priorityClass);

// The list view's state image of an entry: 7 when disabled; else 1 to 4 for states 0 to 3, 3
// for state 4, and 0 (no image) above.
int stateImage(const ServerEntry& entry);

class ServerList {
public:
    int count() const;
    std::shared_ptr<ServerEntry> entry(int i) const;
    // A copy of the entry, or false for an index out of range.
    bool copyOf(int i, ServerEntry& out) const;

    int findByAddress(const NetAddress& address) const;
    // A 32-bit address in network order (the lowest byte is the first number).
    int findByTransportAddress(std::uint32_t address) const;
    // Without regard to ASCII case.
    int findByName(std::string_view name) const;
    int findByLocalName(std::string_view name) const;
    int findByCommandConnection(int connection) const;

    // The entry of `address`, else the entry whose name or local name is its dotted text, else
    // a new entry named with the dotted text. Answers its index.
    int addByAddress(const NetAddress& address);
    // For a server that answered discovery or announced its start: the entry of the address,
    // else of the computer name as name or local name, else a new one named with it.
    int addAnnounced(std::uint32_t transportAddress, std::string_view computerName);

    // -1 for an index out of range.
    int setName(int i, std::string_view name);
    int setAddress(int i, const NetAddress& address);
    int setEnabled(int i, int enabled);
    int removeByAddress(const NetAddress& address);
    // Later entries move down one place.
    int remove(int i);

    int countWithLastResult(int result) const;
    // Enabled, not failed, with a command connection.
    int countActive() const;
    int countWithState(int state) const;
    int countEnabled(int enabled) const;
    int countWithoutCommandConnection() const;
    int countEnabledWithoutCommandConnection() const;

    // Reads the settings and the server sections of "OrvoNet.ini" in `folder`: a section
    // without Name or IP ends the list, one whose IP is not a dotted IPv4 address is skipped.
    // An address already listed takes the file's name, local name and priority and keeps its
    // enabled flag and run-time fields; entries the file does not name stay.
    void load(NetSettings& settings, std::string_view folder);
    // Writes the settings, deletes the sections Server0 to Server127 and writes every entry
    // as "Server<i>" in list order. The first failing write's error, or success.
    std::error_code save(const NetSettings& settings, std::string_view folder);

private:
    template <class Pred> int findLast(Pred pred) const;
    template <class Pred> int countIf(Pred pred) const;
    int appendLocked(const NetAddress& address, std::string_view name);
    int addMatching(const NetAddress& address, std::string_view text);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ServerEntry>> entries_;
};

} // namespace netrender

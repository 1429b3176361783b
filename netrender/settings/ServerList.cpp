/*
 * Keeps the render servers in a mutex-guarded vector of shared entries, searches it by address,
 * name or connection, and stores it in the INI file. Adding searches and appends under one lock,
 * so two threads reporting the same server cannot both append it. An index is only a position: a
 * removal shifts the later ones, so it may name another entry by the next call. load merges the
 * file's sections into the list, and save writes the list back as sections numbered from zero.
 */
#include "netrender/settings/ServerList.h"

#include <algorithm>
#include <optional>

#include "host/core/HostDebug.h"
#include "netrender/settings/SettingsFiles.h"
#include "platform/IniFile.h"

namespace netrender {

namespace {

std::string cutName(std::string_view name) {
    return std::string(name.substr(0, kMaxServerNameChars));
}

bool sameText(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters of b as a has. Only A
    // to Z are folded, whatever the locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string sectionName(int i) { return "Server" + std::to_string(i); }

// A 32-bit address in network order: the lowest byte is the first number.
NetAddress fromTransportAddress(std::uint32_t a) {
    // For example 0x0100007F splits into 127, 0, 0, 1.
    return NetAddress::fromOctets(int(a & 0xFF), int((a >> 8) & 0xFF), int((a >> 16) & 0xFF),
                                  int(a >> 24));
}

} // namespace

const char* priorityName(int priorityClass) {
    switch (priorityClass) {
    case 0x100: return "Realtime";
    case 0x80: return "High";
    case 0x8000: return "Above normal";
    case 0x20: return "Normal";
    case 0x4000: return "Below normal";
    case 0x40: return "Low";
    default:
        assert1(__LINE__, __FILE__, "priorityName: unknown priority class");
        return "---";
    }
}

int stateImage(const ServerEntry& entry) {
    // Disabled wins over the connection state: an entry that is disabled while connected shows 7,
    // not 3.
    if (!entry.enabled)
        return 7;
    switch (entry.state) {
    case kServerIdle: return 1;
    case kServerFailed: return 2;
    case kServerConnected: return 3;
    case kServerEngaged: return 4;
    case kServerAbortSent: return 3;
    default: return 0;
    }
}

int ServerList::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(entries_.size());
}

std::shared_ptr<ServerEntry> ServerList::entry(int i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index out of range gives a null pointer, so callers must test the result.
    return i >= 0 && size_t(i) < entries_.size() ? entries_[size_t(i)] : nullptr;
}

bool ServerList::copyOf(int i, ServerEntry& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || size_t(i) >= entries_.size())
        return false;
    // Copied while the lock is held, so setName, setAddress and setEnabled cannot change the entry
    // halfway through.
    out = *entries_[size_t(i)];
    return true;
}

// The caller must hold mutex_; this does not lock, so that a search can be combined with an
// append. The loop tests i before lowering it: three entries are visited as 2, 1, 0, and an empty
// list answers -1 at once.
template <class Pred> int ServerList::findLast(Pred pred) const {
    for (size_t i = entries_.size(); i-- > 0;)
        if (pred(*entries_[i]))
            return int(i);
    return -1;
}

// Takes the lock itself, unlike findLast, so it must not be called with mutex_ held, and pred must
// not call a list method that locks.
template <class Pred> int ServerList::countIf(Pred pred) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(std::count_if(entries_.begin(), entries_.end(),
                             [&](const auto& e) { return pred(*e); }));
}

int ServerList::findByAddress(const NetAddress& address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLast([&](const ServerEntry& e) { return e.address.sameAddress(address); });
}

int ServerList::findByTransportAddress(std::uint32_t address) const {
    return findByAddress(fromTransportAddress(address));
}

int ServerList::findByName(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLast([&](const ServerEntry& e) { return sameText(e.name, name); });
}

int ServerList::findByLocalName(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLast([&](const ServerEntry& e) { return sameText(e.localName, name); });
}

int ServerList::findByCommandConnection(int connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLast([&](const ServerEntry& e) { return e.commandConnection == connection; });
}

// The caller must hold mutex_. The new entry starts disabled and not connected, with the same text
// as name and local name, and its index is the last one.
int ServerList::appendLocked(const NetAddress& address, std::string_view name) {
    auto e = std::make_shared<ServerEntry>();
    e->address = address;
    // The address text starts empty; save refreshes it for each entry before writing.
    e->address.text.fill('\0');
    e->name = e->localName = cutName(name);
    entries_.push_back(std::move(e));
    return int(entries_.size() - 1);
}

// Runs up to three full searches, so an address match anywhere in the list beats a name match
// nearer the end. It calls findLast directly because findByAddress and findByName would lock the
// non-recursive mutex a second time. A match is returned unchanged; address and text are stored
// only when a new entry is appended.
int ServerList::addMatching(const NetAddress& address, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int i = findLast([&](const ServerEntry& e) { return e.address.sameAddress(address); });
    if (i < 0)
        i = findLast([&](const ServerEntry& e) { return sameText(e.name, text); });
    if (i < 0)
        i = findLast([&](const ServerEntry& e) { return sameText(e.localName, text); });
    return i >= 0 ? i : appendLocked(address, text);
}

int ServerList::addByAddress(const NetAddress& address) {
    // Dotted IPv4 text has at most 15 characters, so it fits the 19-character name limit uncut.
    return addMatching(address, address.dotted());
}

int ServerList::addAnnounced(std::uint32_t transportAddress, std::string_view computerName) {
    return addMatching(fromTransportAddress(transportAddress), computerName);
}

int ServerList::setName(int i, std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || size_t(i) >= entries_.size())
        return -1;
    entries_[size_t(i)]->name = cutName(name);
    return 0;
}

int ServerList::setAddress(int i, const NetAddress& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || size_t(i) >= entries_.size())
        return -1;
    entries_[size_t(i)]->address = address;
    return 0;
}

int ServerList::setEnabled(int i, int enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || size_t(i) >= entries_.size())
        return -1;
    entries_[size_t(i)]->enabled = enabled;
    return 0;
}

int ServerList::removeByAddress(const NetAddress& address) {
    const int i = findByAddress(address);
    return i < 0 ? -1 : remove(i);
}

int ServerList::remove(int i) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || size_t(i) >= entries_.size())
        return -1;
    // Drops only the list's reference: a caller still holding the pointer from entry() keeps the
    // object alive.
    entries_.erase(entries_.begin() + i);
    return 0;
}

int ServerList::countWithLastResult(int result) const {
    // New entries carry -1 here, so asking for -1 also counts those whose result was never set.
    return countIf([&](const ServerEntry& e) { return e.lastResult == result; });
}

int ServerList::countActive() const {
    return countIf([](const ServerEntry& e) {
        return e.enabled && e.state != kServerFailed && e.commandConnection >= 0;
    });
}

int ServerList::countWithState(int state) const {
    return countIf([&](const ServerEntry& e) { return e.state == state; });
}

int ServerList::countEnabled(int enabled) const {
    return countIf([&](const ServerEntry& e) { return e.enabled == enabled; });
}

int ServerList::countWithoutCommandConnection() const {
    return countIf([](const ServerEntry& e) { return e.commandConnection < 0; });
}

int ServerList::countEnabledWithoutCommandConnection() const {
    return countIf([](const ServerEntry& e) { return e.enabled && e.commandConnection < 0; });
}

void ServerList::load(NetSettings& settings, std::string_view folder) {
    // Runs before the path test, so an empty folder skips only the server sections.
    loadNetSettings(settings, folder);
    const std::filesystem::path file = orvoNetIniPath(folder);
    if (file.empty())
        return;
    // Sections must be numbered without gaps: with Server0 and Server2 but no Server1, reading
    // stops after Server0. save numbers them in that way.
    for (int i = 0;; i++) {
        const std::string section = sectionName(i);
        const std::string name = platform::getPrivateProfileString(section, "Name", "", file);
        const std::string ip = platform::getPrivateProfileString(section, "IP", "", file);
        if (name.empty() || ip.empty())
            break;
        const std::string localName =
            platform::getPrivateProfileString(section, "LocalName", name, file);
        const int priority =
            platform::getPrivateProfileInt(section, "Priority", kDefaultServerPriority, file);
        const int enabled = platform::getPrivateProfileInt(section, "Enabled", 0, file);
        NetAddress address;
        if (!parseDottedAddress(ip, address) || address.toHostOrder() == 0xFFFFFFFFu)
            continue;
        // Locked for each section only after its keys are read, so other threads do not wait for
        // file access.
        std::lock_guard<std::mutex> lock(mutex_);
        int at = findLast([&](const ServerEntry& e) { return e.address.sameAddress(address); });
        if (at < 0) {
            at = appendLocked(address, name);
            entries_[size_t(at)]->enabled = enabled;
        }
        ServerEntry& e = *entries_[size_t(at)];
        e.name = cutName(name);
        e.localName = cutName(localName);
        e.priority = priority;
    }
}

std::error_code ServerList::save(const NetSettings& settings, std::string_view folder) {
    std::error_code first = saveNetSettings(settings, folder);
    const std::filesystem::path file = orvoNetIniPath(folder);
    // saveNetSettings has already reported an error for an empty folder, so first is set here.
    if (file.empty())
        return first;
    // Remembers the first error but lets the later writes go on, so one failed key does not stop
    // the rest.
    auto keep = [&first](std::error_code e) {
        if (e && !first)
            first = e;
    };
    // Passing no key deletes the whole section. Without this, a list shrunk from five servers to
    // three would leave Server3 and Server4 behind, and the next load would bring them back.
    for (int i = 0; i < kSavedServerSections; i++)
        keep(platform::writePrivateProfileString(sectionName(i), std::nullopt, std::nullopt, file));
    std::vector<std::shared_ptr<ServerEntry>> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& e : entries_)
            e->address.refreshText();
        // Copies the pointers, not the entries. The slow file writes then run without the lock,
        // and a removal by another thread can neither shift the numbering nor destroy an entry
        // being written.
        entries = entries_;
    }
    for (size_t i = 0; i < entries.size(); i++) {
        const ServerEntry& e = *entries[i];
        const std::string section = sectionName(int(i));
        keep(platform::writePrivateProfileString(section, "Name", std::string_view(e.name), file));
        keep(platform::writePrivateProfileString(section, "LocalName",
                                                 std::string_view(e.localName), file));
        const std::string ip = e.address.dotted();
        keep(platform::writePrivateProfileString(section, "IP", std::string_view(ip), file));
        keep(writeIniInt(section, "Enabled", e.enabled, file));
        keep(writeIniInt(section, "Priority", e.priority, file));
    }
    return first;
}

} // namespace netrender

/*
 * Gives each submission a file of its own and keeps its stream in a map under a fresh id until it
 * is closed. create claims a name and opens the stream, write passes data on by id, and close
 * moves the finished record into the single current-project slot, replacing the one before it.
 */
#include "netrender/manager/ProjectStore.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "netrender/settings/SettingsFiles.h"
#include "platform/SafeFile.h"

namespace netrender {

std::string ProjectStore::fileName(std::time_t seconds, int number, const std::string& name) {
    char head[40];
    std::snprintf(head, sizeof head, "%010ld_%04d_", static_cast<long>(seconds), number);
    return head + name + ".orvo.max";
}

int ProjectStore::create(const std::string& dir, const std::string& name, int& id) {
    // The clock is read once, so the numbers run through one second's names: if 0000 and 0001
    // exist, the third try makes 0002.
    const std::time_t now = clock_ ? clock_() : std::time(nullptr);
    for (int number = 0; number <= 9999; number++) {
        const std::string path = rootFilePath(dir, fileName(now, number, name)).string();
        std::error_code error;
        platform::UniqueFd fd =
            platform::openNoFollow(path, O_WRONLY | O_CREAT | O_EXCL, error, 0600);
        if (!fd.isValid()) {
            if (error == std::errc::file_exists)
                continue;
            return error.value() ? error.value() : -1;
        }
        // The exclusive open only claims the name; the stream opens the path again for the data.
        fd.reset();
        auto p = std::make_unique<Open>();
        if (int e = p->stream.openWrite(path, 0); e != 0)
            return e;
        p->record.id = nextId_++;
        p->record.name = name;
        p->record.path = path;
        id = p->record.id;
        open_[id] = std::move(p);
        return 0;
    }
    return 1;
}

int ProjectStore::write(int id, const void* data, std::size_t length, std::size_t& written) {
    auto it = open_.find(id);
    if (it == open_.end())
        return -1;
    return it->second->stream.write(data, length, written);
}

int ProjectStore::close(int id) {
    auto it = open_.find(id);
    if (it == open_.end())
        return -1;
    it->second->stream.close();
    // The record is copied before erase destroys it, and the size is read after the stream is
    // closed.
    current_ = it->second->record;
    current_.size = FileStream::sizeOf(current_.path);
    open_.erase(it);
    return 0;
}

} // namespace netrender

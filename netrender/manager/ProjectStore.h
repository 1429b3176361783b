#pragma once
// ProjectStore: the scene files the manager submits, each copied into a project file of the
// projects directory named "%010ld_NNNN_<name>.orvo.max" (the clock time in seconds, the first
// free four-digit number). A name is taken by creating the file exclusively, so two managers
// never write one file; a number that is taken moves on to the next. Closing a project makes
// it the current project, with its path and 64-bit size.

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "netrender/transport/NetStream.h"

namespace netrender {

struct ProjectRecord {
    int id = 0;
    std::string name;
    std::string path;
    std::int64_t size = -1; // -1: no current project
};

class ProjectStore {
public:
    // The clock the file names are made from (seconds); the system clock by default.
    void setClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

    // Makes the project file in `dir`: 0 with the new id, 1 when all 10000 names are taken, -1
    // or the system error code when the file cannot be made.
    int create(const std::string& dir, const std::string& name, int& id);
    // 0, or the stream's error; an unknown id answers -1.
    int write(int id, const void* data, std::size_t length, std::size_t& written);
    // Closes the file and makes it the current project: 0, or -1 for an unknown id.
    int close(int id);
    const ProjectRecord& current() const { return current_; }
    // Forgets the current project (after its file was deleted).
    void clearCurrent() { current_ = ProjectRecord{}; }

    // "%010ld_%04d_%s.orvo.max".
    static std::string fileName(std::time_t seconds, int number, const std::string& name);

private:
    struct Open {
        ProjectRecord record;
        FileStream stream;
    };
    std::function<std::time_t()> clock_;
    std::map<int, std::unique_ptr<Open>> open_;
    int nextId_ = 1;
    ProjectRecord current_;
};

} // namespace netrender

/*
 * Passes log calls on to a list of member logs; open, close and clear walk a copy of the list, so
 * the mutex is free while the members work.
 */
#include "netrender/log/MultiLog.h"

namespace netrender {

void MultiLog::add(Log* member) {
    if (!member)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    members_.push_back(member);
}

std::vector<Log*> MultiLog::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return members_;
}

std::size_t MultiLog::memberCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return members_.size();
}

int MultiLog::open(const std::string& name, int mode) {
    for (Log* m : snapshot())
        m->open(name, mode);
    return -1;
}

int MultiLog::close() {
    for (Log* m : snapshot())
        m->close();
    return -1;
}

void MultiLog::clear() {
    for (Log* m : snapshot())
        m->clear();
}

void MultiLog::write(const char* text, std::size_t length) {
    // Held across the whole loop, so the writes of two threads reach the members in the same
    // order.
    std::lock_guard<std::mutex> lock(mutex_);
    for (Log* m : members_)
        m->write(text, length);
}

} // namespace netrender

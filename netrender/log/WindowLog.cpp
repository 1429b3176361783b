/*
 * Collects written bytes in a string under a mutex; readers get a copy, and closing just empties
 * the string.
 */
#include "netrender/log/WindowLog.h"

namespace netrender {

void WindowLog::write(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(text, length);
}

void WindowLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}

int WindowLog::close() {
    // clear takes the mutex itself, so it must not be held here.
    clear();
    return -1;
}

std::string WindowLog::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

} // namespace netrender

#pragma once
// Helpers of the wizard tests: a folder of their own, files in it, a wizard driven by the
// terminal front end from a text of lines, and the message boxes it showed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "drwizard/TerminalFrontEnd.h"
#include "host/core/MessageBox.h"

namespace wiztest {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/orvo-wizard-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline void writeFile(const std::string& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The terminal front end over a text of lines, with the boxes recorded (pressed by default).
struct Driven {
    explicit Driven(const std::string& lines) : in(lines), terminal(in, out) {
        previous = SetMessageBoxResponder(&boxes);
    }
    ~Driven() { SetMessageBoxResponder(previous); }
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> t;
        for (const MessageBoxRequest& b : boxes.boxes())
            t.push_back(b.text);
        return t;
    }
    std::istringstream in;
    std::ostringstream out;
    TerminalFrontEnd terminal;
    ScriptedMessageBoxResponder boxes;
    MessageBoxResponder* previous = nullptr;
};

} // namespace wiztest

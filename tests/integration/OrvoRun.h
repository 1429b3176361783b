#pragma once
// Running the program `orvo` on a scene in a test's own folder and reading the image back.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "tools/spawn/SpawnProgram.h"

namespace orvotest {

namespace fs = std::filesystem;

struct Pixel {
    int x, y;
};

inline std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A rendered image read back as floats, with its channel names.
struct Image {
    int width = 0, height = 0;
    std::vector<std::string> channels;
    std::vector<float> values;

    int channel(const std::string& name) const {
        for (size_t c = 0; c < channels.size(); c++)
            if (channels[c] == name)
                return int(c);
        ADD_FAILURE() << "no channel " << name;
        return 0;
    }
    float at(Pixel p, const std::string& name) const {
        return values[(size_t(p.y) * size_t(width) + size_t(p.x)) * channels.size() +
                      size_t(channel(name))];
    }
    // The mean of one channel over the rectangle [x0, x1] x [y0, y1].
    float mean(int x0, int y0, int x1, int y1, const std::string& name) const {
        double sum = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                sum += at({x, y}, name);
        return float(sum / ((x1 - x0 + 1) * (y1 - y0 + 1)));
    }
};

class OrvoRun : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-run-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    struct Run {
        int status = -1;  // exit status, 128 + signal when killed
        std::string out;  // standard output
        std::string err;  // standard error
    };

    // Runs `orvo ARGS` in the test's folder with its output to NAME.out and NAME.err and the
    // renderer's log in the folder too (orvo/OrvoLog.txt). A run that has not ended after
    // `limit` seconds is killed (status 128 + SIGKILL), so that a hang fails the test.
    Run run(const std::string& name, std::vector<std::string> args, int limit = 300) {
        args.insert(args.begin(), ORVO_PROGRAM);
        const std::string outFile = (dir_ / (name + ".out")).string();
        const std::string errFile = (dir_ / (name + ".err")).string();
        Run r;
        if (const pid_t pid = spawn::spawnProgram(std::move(args), dir_, {outFile, errFile}, dir_);
            pid > 0)
            r.status = spawn::waitProgram(pid, limit);
        r.out = readText(outFile);
        r.err = readText(errFile);
        return r;
    }

    // Starts the program `args` in the test's folder, with the user's state folder there and
    // its output to NAME.out and NAME.err, and does not wait: the process id, or -1.
    pid_t start(const std::string& name, std::vector<std::string> args) {
        return spawn::spawnProgram(
            std::move(args), dir_,
            {(dir_ / (name + ".out")).string(), (dir_ / (name + ".err")).string()}, dir_);
    }

    // Reads an image of the test's folder as floats.
    Image readImage(const std::string& file) {
        Image img;
        auto in = OIIO::ImageInput::open((dir_ / file).string());
        EXPECT_TRUE(in) << "no image " << file;
        if (!in)
            return img;
        const OIIO::ImageSpec& spec = in->spec();
        img.width = spec.width;
        img.height = spec.height;
        img.channels = spec.channelnames;
        img.values.resize(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
        EXPECT_TRUE(
            in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, img.values.data()));
        return img;
    }

    // Runs `orvo render ARGS --size SIZE --out NAME.exr` and reads the image back.
    Image render(const std::string& name, std::vector<std::string> args,
                 const std::string& size = "64x64", int limit = 300) {
        const std::string out = name + ".exr";
        args.insert(args.begin(), "render");
        args.insert(args.end(), {"--size", size, "--out", out});
        const Run r = run(name, args, limit);
        EXPECT_EQ(r.status, 0) << r.err;
        return readImage(out);
    }

    // Writes a scene file into the test's folder and answers its path.
    std::string writeScene(const std::string& name, const std::string& json) {
        const fs::path p = dir_ / name;
        std::ofstream(p) << json;
        return p.string();
    }

    fs::path dir_;
};

} // namespace orvotest

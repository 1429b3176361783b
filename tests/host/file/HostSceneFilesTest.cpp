/*
 * Installs a HostSceneFiles into the global host interface and checks that loading and saving
 * through that interface reach its document. The handler lives in an inner block, so the last
 * checks see the interface after its destruction. Root node, current file name and document have
 * to agree while it exists.
 */
#include "host/file/HostSceneFiles.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(HostSceneFiles, LoadsAndSavesThroughTheHostInterface) {
    char tmpl[] = "/tmp/orvo-hostscene-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    std::ofstream(dir / "a.json") << R"({"orvoScene": 1, "nodes": [{"name": "first"}]})";
    std::ofstream(dir / "bad.json") << R"({"orvoScene": 1, "nodes": [{"name": 1}]})";
    Interface& ip = *GetCOREInterface();
    {
        HostSceneFiles files;
        files.install();
        ASSERT_TRUE(ip.LoadFromFile((dir / "a.json").c_str()));
        ASSERT_TRUE(files.document());
        EXPECT_EQ(ip.GetRootNode(), files.document()->root());
        EXPECT_EQ(ip.GetRootNode()->GetChildNode(0)->Name(), "first");
        EXPECT_EQ(ip.GetCurFileName(), (dir / "a.json").string());

        // A failed load keeps the scene there was.
        SceneDocument* before = files.document();
        EXPECT_FALSE(ip.LoadFromFile((dir / "bad.json").c_str()));
        EXPECT_EQ(files.document(), before);
        EXPECT_EQ(files.lastError(), (dir / "bad.json").string() +
                                         ": /nodes/0/name: expected a string, found a number");

        ASSERT_TRUE(ip.SaveToFile((dir / "b.json").c_str()));
        EXPECT_TRUE(ip.LoadFromFile((dir / "b.json").c_str()));
        EXPECT_EQ(ip.GetRootNode()->GetChildNode(0)->Name(), "first");
    }
    // Gone with the handler: no dangling root node or handler.
    EXPECT_EQ(ip.GetRootNode(), nullptr);
    // The file is still on disk here, so the load can fail only for want of a handler.
    EXPECT_FALSE(ip.LoadFromFile((dir / "a.json").c_str()));
    fs::remove_all(dir);
    // The interface is global, so resetting it keeps this test's state out of later ones.
    ResetCOREInterface();
}

} // namespace

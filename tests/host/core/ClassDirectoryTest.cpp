/*
 * Runs the class directory against real plug-in libraries, copied into a scratch folder, and
 * against descriptors built in the test. Both sources feed one directory, which is then queried by
 * superclass and class ID, asked to create instances, and checked for the messages it collects
 * about refused libraries and duplicate classes. The last two tests need no folder: they check the
 * version rule and the file name rule that decide whether a library is loaded.
 */
#include "host/core/ClassDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/core/Animatable.h"
#include "host/core/Interface.h"
#include "host/core/PluginApi.h"

namespace fs = std::filesystem;

namespace {

// These IDs must stay equal to kMtlID and kUtilID in TestPlugin.cpp. The library is loaded at run
// time, so the compiler can't notice a mismatch.
constexpr Class_ID kPluginMtlID(0x51a70001, 0x2);
constexpr Class_ID kPluginUtilID(0x51a70002, 0x3);

class BuiltinDesc : public ClassDesc2 {
public:
    // Only the name pointer is kept, so the string must outlive the descriptor. The tests pass
    // string literals.
    BuiltinDesc(const char* name, SClass_ID sid, Class_ID id, int isPublic = 1)
        : name_(name), sid_(sid), id_(id), public_(isPublic) {}
    int IsPublic() override { return public_; }
    void* Create(BOOL) override { return nullptr; }
    const char* ClassName() override { return name_; }
    SClass_ID SuperClassID() override { return sid_; }
    Class_ID ClassID() override { return id_; }
    const char* Category() override { return ""; }

private:
    const char* name_;
    SClass_ID sid_;
    Class_ID id_;
    int public_;
};

std::vector<std::string> names(const std::vector<ClassDesc*>& descs) {
    std::vector<std::string> out;
    for (ClassDesc* cd : descs)
        out.push_back(cd->ClassName());
    return out;
}

// A fresh plug-in folder per test, with copies of the built test libraries in it.
class ClassDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Naming the folder after the running test keeps two tests of this fixture from sharing
        // it, even when they run at the same time.
        folder = fs::path(ORVO_BUILD_DIR) / "tests" / "host" / "core" /
                 ("plugin-folder-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what a run that ended before TearDown may have left behind; an old library here
        // would change the counts.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path put(const char* built, const char* as) {
        fs::copy_file(built, folder / as, fs::copy_options::overwrite_existing);
        return folder / as;
    }
    void write(const char* name, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the directory looks at it.
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }

    fs::path folder;
};

TEST_F(ClassDirectoryTest, PluginFromAFolderListsItsClassesAndCreatesInstances) {
    put(TEST_PLUGIN_GOOD, "testplugin.dlo");
    // A file without a plug-in extension is passed over silently: it adds neither to the count nor
    // to errors().
    write("notes.txt", "not a plug-in");

    ClassDirectory dir;
    BuiltinDesc builtin("BuiltinMtl", MATERIAL_CLASS_ID, Class_ID(2, 0));
    ASSERT_TRUE(dir.addBuiltin(&builtin));
    EXPECT_EQ(dir.loadPluginFolder(folder), 1);
    EXPECT_TRUE(dir.errors().empty());

    ASSERT_EQ(dir.plugins().size(), 1u);
    EXPECT_EQ(dir.plugins()[0].description, "Classes for the host tests");
    EXPECT_EQ(dir.plugins()[0].classCount, 2);  // the null slot is skipped

    EXPECT_EQ(names(dir.classes(MATERIAL_CLASS_ID)),
              (std::vector<std::string>{"BuiltinMtl", "TestMtl"}));
    EXPECT_TRUE(dir.classes(UTILITY_CLASS_ID).empty());  // not public
    // Passing false drops the public-only filter, which is how the hidden utility becomes visible.
    EXPECT_EQ(names(dir.classes(UTILITY_CLASS_ID, false)),
              (std::vector<std::string>{"HiddenUtil"}));

    ClassDesc* mtl = dir.find(MATERIAL_CLASS_ID, kPluginMtlID);
    ASSERT_NE(mtl, nullptr);
    EXPECT_STREQ(mtl->Category(), "Test");
    EXPECT_EQ(dir.find(TEXMAP_CLASS_ID, kPluginMtlID), nullptr);  // the superclass counts

    // The loading flag must reach the plug-in's Create unchanged; TestMtl reports it back through
    // its class name.
    for (bool loading : {false, true}) {
        auto* obj = static_cast<ReferenceTarget*>(dir.create(MATERIAL_CLASS_ID, kPluginMtlID, loading));
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->ClassID(), kPluginMtlID);
        std::string name;
        obj->GetClassName(name);
        EXPECT_EQ(name, loading ? "TestMtl(loading)" : "TestMtl");
        // The instance was allocated inside the library, so it is released through its own method
        // and not with delete here.
        obj->DeleteThis();
    }
    // HiddenUtilDesc hands out the address of one of its own members, so there is nothing to
    // release.
    EXPECT_NE(dir.create(UTILITY_CLASS_ID, kPluginUtilID), nullptr);  // hidden, still creatable
    EXPECT_EQ(dir.create(MATERIAL_CLASS_ID, Class_ID(9, 9)), nullptr);

    // Loading the folder again adds nothing.
    EXPECT_EQ(dir.loadPluginFolder(folder), 1);
    // Still BuiltinMtl and TestMtl. The 1 returned by the second load therefore counts a library
    // that was already loaded.
    EXPECT_EQ(dir.classes(MATERIAL_CLASS_ID).size(), 2u);
    EXPECT_EQ(dir.plugins().size(), 1u);
}

TEST_F(ClassDirectoryTest, PluginFoldersOfTheHostInterfaceAreSearchedInOrder) {
    fs::path second = folder / "second";
    fs::create_directories(second);
    // The first folder holds only this subfolder and no library of its own, so the one plug-in
    // counted below comes from the second entry.
    fs::copy_file(TEST_PLUGIN_GOOD, second / "testplugin.dlm");

    Interface ip;
    ip.AddPlugInDir(folder.string());
    ip.AddPlugInDir(second.string());
    ClassDirectory dir;
    EXPECT_EQ(dir.loadPluginFolders(ip), 1);
    ASSERT_EQ(dir.plugins().size(), 1u);
    EXPECT_EQ(dir.plugins()[0].file.filename(), "testplugin.dlm");
}

TEST_F(ClassDirectoryTest, BrokenPluginsAreRefusedWithAClearMessageAndOthersStillLoad) {
    put(TEST_PLUGIN_BADVERSION, "badversion.dlu");
    put(TEST_PLUGIN_GOOD, "good.DLR");  // the extension's case does not matter
    put(TEST_PLUGIN_NOVERSION, "noversion.gup");
    write("garbage.dlt", "this is not a library");

    ClassDirectory dir;
    EXPECT_EQ(dir.loadPluginFolder(folder), 1);
    // The indices below rely on messages in file name order: badversion, garbage, noversion. The
    // file system promises no order when a folder is listed, so the directory has to provide it.
    ASSERT_EQ(dir.errors().size(), 3u);
    EXPECT_NE(dir.errors()[0].find("badversion.dlu\" was built for host API 7"), std::string::npos)
        << dir.errors()[0];
    EXPECT_NE(dir.errors()[0].find("It is not loaded"), std::string::npos);
    EXPECT_NE(dir.errors()[1].find("Cannot load plug-in \"" + (folder / "garbage.dlt").string()),
              std::string::npos)
        << dir.errors()[1];
    EXPECT_NE(dir.errors()[2].find("noversion.gup\" has no entry point LibVersion"),
              std::string::npos)
        << dir.errors()[2];
    EXPECT_EQ(names(dir.classes(MATERIAL_CLASS_ID)), (std::vector<std::string>{"TestMtl"}));

    EXPECT_FALSE(dir.loadPlugin(folder / "missing.dlo"));
    EXPECT_EQ(dir.loadPluginFolder(folder / "no-such-folder"), 0);
    // The calls just above may add messages of their own, so only the newest one is checked.
    EXPECT_NE(dir.errors().back().find("Cannot read the plug-in folder"), std::string::npos);
}

TEST_F(ClassDirectoryTest, SecondClassWithTheSameIdsIsIgnored) {
    put(TEST_PLUGIN_GOOD, "testplugin.dlo");
    ClassDirectory dir;
    BuiltinDesc first("First", MATERIAL_CLASS_ID, kPluginMtlID);
    // A class is identified by superclass and class ID together, so the same class ID under
    // another superclass is no duplicate.
    BuiltinDesc sameIdOtherSuper("OtherSuper", TEXMAP_CLASS_ID, kPluginMtlID);
    ASSERT_TRUE(dir.addBuiltin(&first));
    EXPECT_TRUE(dir.addBuiltin(&sameIdOtherSuper));
    EXPECT_FALSE(dir.addBuiltin(&first));  // the same descriptor twice: no message
    EXPECT_FALSE(dir.addBuiltin(nullptr));
    EXPECT_TRUE(dir.errors().empty());

    // One clashing class doesn't refuse the whole library. TestMtl is dropped with a message and
    // HiddenUtil stays, which gives a classCount of 1.
    EXPECT_TRUE(dir.loadPlugin(folder / "testplugin.dlo"));
    EXPECT_EQ(dir.plugins()[0].classCount, 1);
    ASSERT_EQ(dir.errors().size(), 1u);
    EXPECT_NE(dir.errors()[0].find("\"TestMtl\""), std::string::npos);
    EXPECT_NE(dir.errors()[0].find("already known"), std::string::npos);
    // The first registration wins, so the pointer held before the load stays the answer.
    EXPECT_EQ(dir.find(MATERIAL_CLASS_ID, kPluginMtlID), &first);
}

TEST(PluginVersion, OnlyTheApiNumberMustMatch) {
    struct Case {
        // The release is in the upper 16 bits, the API number in bits 8 to 15 and the SDK revision
        // in the low byte. 0x13EC0800 splits into 0x13EC = 5100, 8 and 0; only the 8 decides.
        ULONG stamp;
        bool loads;
    } cases[] = {
        {ORVO_HOST_API_VERSION, true},
        {0x13EC0800, true},   // release 5100, API 8
        {0x13880800, true},   // an earlier release of the same API
        {0x13EC0801, true},   // another SDK revision
        {0x13EC0700, false},  // API 7
        {0x13EC0900, false},  // API 9
        {0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsCompatiblePluginVersion(c.stamp), c.loads) << std::hex << c.stamp;
}

TEST(PluginFiles, ExtensionsOfPluginLibraries) {
    for (const char* f : {"a.dlr", "a.dlu", "a.dlm", "a.dlo", "a.dle", "a.dlt", "a.dlc", "a.dlk",
                          "a.bmi", "a.flt", "a.gup", "dir/A.GUP"})
        EXPECT_TRUE(ClassDirectory::isPluginFile(f)) << f;
    // Only the last extension counts, so "a.dlr.txt" is a .txt file, and a bare "dlr" has no
    // extension at all.
    for (const char* f : {"a.so", "a.dll", "dlr", "a.dlr.txt", "a"})
        EXPECT_FALSE(ClassDirectory::isPluginFile(f)) << f;
}

}  // namespace

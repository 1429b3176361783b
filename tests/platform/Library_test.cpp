/*
 * Loads a small test module at run time and looks up a function and a variable in it by name.
 * Failures come back as false or null, with the text kept in error() until a later successful call
 * empties it.
 */
#include "platform/Library.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The build passes in the module's path as a macro.
const std::filesystem::path kModule = ORVO_TEST_MODULE;

TEST(LibraryTest, LoadsAFileAndFindsFunctionsAndData) {
    Library library;
    ASSERT_TRUE(library.load(kModule)) << library.error();
    EXPECT_TRUE(library.isLoaded());
    auto answer = library.function<int()>("orvoTestAnswer");
    ASSERT_NE(answer, nullptr) << library.error();
    EXPECT_EQ(answer(), 42);
    auto value = static_cast<int*>(library.symbol("orvoTestValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);
    EXPECT_EQ(library.error(), "");

    // Moving hands the loaded module over; the moved-from object holds nothing.
    Library moved = std::move(library);
    EXPECT_TRUE(moved.isLoaded());
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(moved.function<int()>("orvoTestAnswer")(), 42);
}

TEST(LibraryTest, MissingFileIsAClearError) {
    Library library;
    // The directory exists and only the file is missing, so the error has to name the file.
    std::filesystem::path missing = kModule.parent_path() / "NoSuchModule.dlu";
    EXPECT_FALSE(library.load(missing));
    EXPECT_FALSE(library.isLoaded());
    EXPECT_NE(library.error().find("NoSuchModule.dlu"), std::string::npos) << library.error();
    // A lookup with nothing loaded returns null and replaces the load error with its own.
    EXPECT_EQ(library.symbol("orvoTestAnswer"), nullptr);
    EXPECT_NE(library.error().find("no library loaded"), std::string::npos) << library.error();

    EXPECT_FALSE(library.load(""));
    EXPECT_FALSE(library.error().empty());
}

TEST(LibraryTest, MissingSymbolIsAClearErrorAndKeepsTheLibrary) {
    Library library;
    ASSERT_TRUE(library.load(kModule)) << library.error();
    EXPECT_EQ(library.symbol("NetSave"), nullptr);
    EXPECT_NE(library.error().find("'NetSave'"), std::string::npos) << library.error();
    // A failed lookup does not unload the module, so the next symbol is still found and the error
    // text is cleared.
    EXPECT_TRUE(library.isLoaded());
    EXPECT_NE(library.symbol("orvoTestAnswer"), nullptr);
    EXPECT_EQ(library.error(), "");
    EXPECT_EQ(library.symbol(""), nullptr);
}

} // namespace
} // namespace platform

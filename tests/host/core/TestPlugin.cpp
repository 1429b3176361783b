// A plug-in library for the class-directory tests. It offers three descriptor slots: a
// public material, a null slot (to be skipped) and a hidden utility class.

#include "host/core/Animatable.h"
#include "host/core/PluginApi.h"

#ifndef TEST_PLUGIN_API_NUMBER
// The build can define another number to get a library whose version stamp the host refuses.
#define TEST_PLUGIN_API_NUMBER ORVO_HOST_API_NUMBER
#endif

namespace {

constexpr Class_ID kMtlID(0x51a70001, 0x2);
constexpr Class_ID kUtilID(0x51a70002, 0x3);

class TestMtl : public ReferenceTarget {
public:
    explicit TestMtl(bool loading) : loading(loading) {}
    Class_ID ClassID() override { return kMtlID; }
    SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
    void GetClassName(std::string& s) override { s = loading ? "TestMtl(loading)" : "TestMtl"; }

    bool loading;
};

class TestMtlDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    // Each call allocates a new object that the caller has to release. The flag is kept only so
    // that GetClassName can show it.
    void* Create(BOOL loading) override { return new TestMtl(loading != FALSE); }
    const char* ClassName() override { return "TestMtl"; }
    SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
    Class_ID ClassID() override { return kMtlID; }
    const char* Category() override { return "Test"; }
};

class HiddenUtilDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    // Gives the address of a member and not a new object, so the caller must not free it.
    void* Create(BOOL) override { return &created; }
    const char* ClassName() override { return "HiddenUtil"; }
    SClass_ID SuperClassID() override { return UTILITY_CLASS_ID; }
    Class_ID ClassID() override { return kUtilID; }
    const char* Category() override { return nullptr; }

    int created = 0;
};

// LibClassDesc hands out pointers to these, so they are static and live as long as the library
// stays loaded.
TestMtlDesc mtlDesc;
HiddenUtilDesc utilDesc;

}  // namespace

ORVO_PLUGIN_EXPORT const char* LibDescription() { return "Classes for the host tests"; }

// Counts slots and not classes: slot 1 is null, so the host has to check each pointer it gets.
ORVO_PLUGIN_EXPORT int LibNumberClasses() { return 3; }

ORVO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
    switch (i) {
    case 0: return &mtlDesc;
    case 2: return &utilDesc;
    default: return nullptr;
    }
}

#ifndef TEST_PLUGIN_NO_VERSION
// Left out on request of the build, to get a library without this entry point.
ORVO_PLUGIN_EXPORT ULONG LibVersion() {
    // Release 5100 with API 8 gives 0x13EC0000 | 0x0800 = 0x13EC0800; the low byte, the revision,
    // stays 0.
    return (ORVO_HOST_RELEASE << 16) | (ULONG(TEST_PLUGIN_API_NUMBER) << 8);
}
#endif

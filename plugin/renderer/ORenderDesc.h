#pragma once
// The renderer's class descriptor: one static object, entry 0 of the plug-in's class list. It
// creates ORender objects and holds the renderer's sixteen parameter-block descriptors (built
// with it), which is how the host and `orvo params` find the renderer's settings.

#include "host/core/ClassDesc.h"

inline constexpr Class_ID ORENDER_CLASS_ID{0x73bab286, 0x77f8fd0c};

// The renderer's class name, as the descriptor and the object answer it.
inline constexpr const char* kORenderClassName = "Orvo Kux 1.09.02u";

class ORenderClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return kORenderClassName; }
    SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
    Class_ID ClassID() override { return ORENDER_CLASS_ID; }
    // String-table text 2, which the table does not hold: null.
    const char* Category() override;
    const char* InternalName() override { return "Orvo"; }
    HINSTANCE HInstance() override;
};

// The descriptor, with its parameter blocks declared.
ORenderClassDesc& GetORenderDesc();

#pragma once
// The plug-in's class list: nine slots in the order the host asks for them. Each plug-in
// class's descriptor takes its slot with a PluginClassEntry at static initialisation; a class
// that is not built has no entry, LibClassDesc answers null for its slot and the host skips
// it.
//
//     static PluginClassEntry entry(kClassOrvoShadow, &shadowDesc);

class ClassDesc;

enum PluginClassSlot : int {
    kClassRenderer = 0,
    kClassOrvoMap = 1,
    kClassOrvoShadow = 2,
    kClassOrvoEdgesTex = 3,
    kClassOrvoMtlWrapper = 4,
    kClassOrvoMtl = 5,
    kClassOrvoDisplacementMod = 6,
    kClassOrvoLight = 7,
    kClassOrvoHDRI = 8,
};
constexpr int kPluginClassCount = 9;

// Takes a slot for a descriptor (which must outlive the library's use). A slot out of range
// or already taken is left as it was.
class PluginClassEntry {
public:
    PluginClassEntry(PluginClassSlot slot, ClassDesc* desc);
};

// The descriptor in a slot; null for an empty slot or an index out of range.
ClassDesc* pluginClassDesc(int i);

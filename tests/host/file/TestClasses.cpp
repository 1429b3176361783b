/*
 * Defines the classes with their descriptors and enters them into the class directory. A
 * descriptor carries a name, super class and ID and creates instances; the constructors of the
 * material, modifier and renderer ask their descriptor for the parameter block held as reference
 * 0. Descriptors, blocks and parameters are set up in that order during static initialisation,
 * which must be over before an instance is made.
 */
#include "tests/host/file/TestClasses.h"

#include "host/core/ChunkIO.h"
#include "host/core/ClassDirectory.h"
#include "host/filter/AreaFilter.h"
#include "host/scene/ShadowType.h"

namespace {

// Each ID goes both to a descriptor and to the object's own ClassID(), so the two agree.
constexpr Class_ID kMtlID(0x7e57f001, 1);
constexpr Class_ID kModID(0x7e57f002, 1);
constexpr Class_ID kRendererID(0x7e57f003, 1);
constexpr Class_ID kShadowID(0x7e57f004, 1);
constexpr unsigned short kPayloadChunk = 0x10;

// Stands in for the renderer plug-in's shadow type, which the example scenes' lights carry.
class StandInShadow : public ShadowType {
public:
    Class_ID ClassID() override { return kShadowID; }
    ShadowGenerator* CreateShadowGenerator(LightObject*, ObjLightDesc*, ULONG) override {
        return nullptr;
    }
};

template <class T> class Desc : public ClassDesc2 {
public:
    Desc(const char* name, SClass_ID sc, Class_ID id) : name_(name), sc_(sc), id_(id) {}
    int IsPublic() override { return 1; }
    // The cast to Animatable* comes before the change to void*, since a void* can only be cast
    // back to the type it came from, and a T* might hold another address.
    void* Create(BOOL) override { return static_cast<Animatable*>(new T()); }
    const char* ClassName() override { return name_; }
    SClass_ID SuperClassID() override { return sc_; }
    Class_ID ClassID() override { return id_; }
    const char* Category() override { return "Test"; }

private:
    const char* name_;
    SClass_ID sc_;
    Class_ID id_;
};

Desc<TestPluginMtl> mtlDesc("TestPluginMtl", MATERIAL_CLASS_ID, kMtlID);
Desc<TestModifier> modDesc("TestModifier", OSM_CLASS_ID, kModID);
Desc<TestFileRenderer> rendererDesc("TestFileRenderer", RENDERER_CLASS_ID, kRendererID);
Desc<StandInShadow> shadowDesc("OrvoShadow", SHADOW_TYPE_CLASS_ID, kShadowID);

ParamBlockDesc2 mtlBlock(0, "Main", LocalName(), &mtlDesc, P_AUTO_CONSTRUCT, 0);
ParamBlockDesc2 modBlock(0, "Modifier", LocalName(), &modDesc, P_AUTO_CONSTRUCT, 0);
ParamBlockDesc2 rendererBlock(0, "Settings", LocalName(), &rendererDesc, P_AUTO_CONSTRUCT, 0);

// Initialising this bool runs the statements at namespace scope, after the blocks, as objects in
// one file are initialised in order of definition. The two "dup" entries differ in ID and type,
// not in name.
[[maybe_unused]] const bool declared = [] {
    mtlBlock.addParam(ParamDef::Float(kStrength, "strength").animatable().def(1.0).range(0, 10))
        .addParam(ParamDef::Int(kCount, "count").def(3).range(0, 10))
        .addParam(ParamDef::Bool(kOn, "on").def(1))
        .addParam(ParamDef::Rgb(kTint, "tint").animatable().def(Color(1, 1, 1)))
        .addParam(ParamDef::String(kLabel, "label").def(""))
        .addParam(ParamDef::Texmap(kMap, "map"))
        .addParam(ParamDef::Node(kOther, "other"))
        .addParam(ParamDef::Int(kDupInt, "dup").def(0))
        .addParam(ParamDef::Float(kDupFloat, "dup").def(0.0));
    modBlock.addParam(ParamDef::Float(kAmount, "amount").def(0.5));
    rendererBlock.addParam(ParamDef::Int(kQuality, "quality").def(1).range(1, 5));
    return true;
}();

} // namespace

TestPluginMtl::TestPluginMtl() {
    mtlDesc.MakeAutoParamBlocks(this);
}
Class_ID TestPluginMtl::ClassID() {
    return kMtlID;
}

IOResult TestPluginMtl::Save(ISave* isave) {
    isave->BeginChunk(kPayloadChunk);
    const IOResult r = isave->WriteCString(payload);
    return r == IO_OK ? isave->EndChunk() : r;
}

IOResult TestPluginMtl::Load(ILoad* iload) {
    IOResult r;
    // Chunks with another ID are opened and closed unread, and without a payload chunk the text
    // stays as it was. IO_END is the normal way out and becomes IO_OK; any other code ending the
    // loop is an error.
    while ((r = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kPayloadChunk && iload->ReadCStringChunk(payload) != IO_OK)
            return IO_ERROR;
        if (iload->CloseChunk() != IO_OK)
            return IO_ERROR;
    }
    return r == IO_END ? IO_OK : IO_ERROR;
}

TestModifier::TestModifier() {
    modDesc.MakeAutoParamBlocks(this);
}
Class_ID TestModifier::ClassID() {
    return kModID;
}

TestFileRenderer::TestFileRenderer() {
    rendererDesc.MakeAutoParamBlocks(this);
    auto* area = new AreaFilter();
    area->SetAutoDelete(true);
    ReplaceReference(1, area);
}
Class_ID TestFileRenderer::ClassID() {
    return kRendererID;
}

RefTargetHandle TestFileRenderer::GetReference(int i) {
    return i == 0 ? block : i == 1 ? filter : nullptr;
}

// The cast is unchecked, so slot 0 must only be given a parameter block or null. Other indices are
// ignored.
void TestFileRenderer::SetReference(int i, RefTargetHandle t) {
    if (i == 0)
        block = static_cast<IParamBlock2*>(t);
    else if (i == 1)
        filter = t;
}

void RegisterTestClasses() {
    // The static's initialiser runs on the first call only, so repeated calls add nothing twice.
    // The directory gets addresses of objects in this file, which therefore have to be constructed
    // already.
    static const bool once = [] {
        ClassDirectory& dir = ClassDirectory::instance();
        dir.addBuiltin(&mtlDesc);
        dir.addBuiltin(&modDesc);
        dir.addBuiltin(&rendererDesc);
        dir.addBuiltin(&shadowDesc);
        return true;
    }();
    (void)once;
}

// The chunk loader and every class that loads itself from chunks. The first byte picks the
// class (from all classes the host and its plug-ins offer, in a fixed order); the rest is
// the stream handed to the object's Load, and then to each of its parameter blocks, as a
// scene's data block is. The post-load callbacks run as after a scene load. Finally the
// bare stream is walked through every chunk.

#include <cstdint>
#include <vector>

#include "host/core/ChunkIO.h"
#include "host/core/ClassDirectory.h"
#include "host/core/ParamBlock2.h"
#include "host/file/HostStartup.h"
#include "host/file/ParamAccess.h"

namespace {

std::vector<ClassDesc*> loadableClasses;

// Opens, reads and closes every chunk of the current level and below.
void walk(ILoad& l, int depth) {
    while (l.OpenChunk() == IO_OK) {
        if (l.CurChunkIsContainer()) {
            if (depth < 64)
                walk(l, depth + 1);
        } else {
            std::string s;
            l.ReadCStringChunk(s);
            uint32_t v = 0;
            l.ReadUInt32(v);
        }
        l.CloseChunk();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartHost({ORVO_PLUGIN_DIR});
    for (SClass_ID sc :
         {RENDERER_CLASS_ID, MATERIAL_CLASS_ID, TEXMAP_CLASS_ID, FILTER_KERNEL_CLASS_ID,
          SHADOW_TYPE_CLASS_ID, ATMOSPHERIC_CLASS_ID, RENDER_EFFECT_CLASS_ID, GEOMOBJECT_CLASS_ID,
          LIGHT_CLASS_ID, CAMERA_CLASS_ID, OSM_CLASS_ID})
        for (ClassDesc* cd : ClassDirectory::instance().classes(sc, false))
            loadableClasses.push_back(cd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || loadableClasses.empty())
        return 0;
    ClassDesc* cd = loadableClasses[data[0] % loadableClasses.size()];
    const std::vector<uint8_t> stream(data + 1, data + size);

    auto* a = static_cast<Animatable*>(cd->Create(FALSE));
    if (auto* m = dynamic_cast<ReferenceMaker*>(a)) {
        MemoryLoad l(stream);
        m->Load(&l);
        l.RunPostLoadCallbacks();
        for (IParamBlock2* pb : ObjectParamBlocks(m)) {
            MemoryLoad pl(stream);
            pb->Load(&pl);
            pl.RunPostLoadCallbacks();
        }
    }
    if (a)
        a->DeleteThis();

    MemoryLoad bare(stream);
    walk(bare, 0);
    return 0;
}

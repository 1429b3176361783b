/*
 * Publishes the built-in kernels to the class directory through static descriptors. One table
 * lists them, and both the lookup by index and the registration walk it, so an added entry reaches
 * both.
 */
#include "host/filter/FilterKernels.h"

#include "host/core/ClassDirectory.h"
#include "host/mtl/BuiltinClassDesc.h"
#include "host/filter/AreaFilter.h"
#include "host/filter/CatmullRomFilter.h"
#include "host/filter/ConeFilter.h"
#include "host/filter/MitchellNetravaliFilter.h"

namespace {
const char* const kCategory = "Filters";
BuiltinClassDesc<AreaFilter> areaDesc("Area", FILTER_KERNEL_CLASS_ID, AREA_FILTER_CLASS_ID,
                                      kCategory);
BuiltinClassDesc<ConeFilter> coneDesc("Cone", FILTER_KERNEL_CLASS_ID, CONE_FILTER_CLASS_ID,
                                      kCategory);
BuiltinClassDesc<CatmullRomFilter> catmullRomDesc("Catmull-Rom", FILTER_KERNEL_CLASS_ID,
                                                  CATMULLROM_FILTER_CLASS_ID, kCategory);
BuiltinClassDesc<MitchellNetravaliFilter> mitchellDesc("Mitchell-Netravali",
                                                       FILTER_KERNEL_CLASS_ID,
                                                       MITCHELL_FILTER_CLASS_ID, kCategory);
// The order here is the index order and the order of registration. The descriptors have static
// storage, so the pointers handed out outlive the calls.
ClassDesc* const kDescs[] = {&areaDesc, &coneDesc, &catmullRomDesc, &mitchellDesc};
}  // namespace

ClassDesc* BuiltinFilterKernelDesc(int i) {
    // Index 3 gives the last descriptor; -1 and 4 give null.
    return i >= 0 && i < int(sizeof(kDescs) / sizeof(kDescs[0])) ? kDescs[i] : nullptr;
}

void RegisterBuiltinFilterKernels() {
    ClassDirectory& dir = ClassDirectory::instance();
    // The lookup by superclass and class ID makes a repeated call harmless: a pair already present
    // is left as it is.
    for (ClassDesc* cd : kDescs)
        if (!dir.find(cd->SuperClassID(), cd->ClassID()))
            dir.addBuiltin(cd);
}

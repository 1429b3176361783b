/*
 * Hands the descriptors of the host's four material and map classes to the class directory from
 * the initialiser of a function-local static, which C++ runs on the first call only.
 */
#include "host/mtl/BuiltinMtls.h"

#include "host/core/ClassDirectory.h"
#include "host/mtl/BitmapTex.h"
#include "host/mtl/Checker.h"
#include "host/mtl/MultiMtl.h"
#include "host/mtl/StdMat.h"

void RegisterBuiltinMtlClasses() {
    static const bool registered = [] {
        ClassDirectory& dir = ClassDirectory::instance();
        dir.addBuiltin(GetStdMatDesc());
        dir.addBuiltin(GetMultiMtlDesc());
        dir.addBuiltin(GetBitmapTexDesc());
        dir.addBuiltin(GetCheckerDesc());
        return true;
    }();
    (void)registered;
}

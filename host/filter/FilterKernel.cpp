/*
 * Moves a kernel's settings between objects and files through the virtual getters and setters, so
 * derived kernels need no persistence code of their own. Save writes a chunk for what the kernel
 * has, a size or parameters or both. Load passes the values it reads to the setters, whose range
 * checks thereby also judge file contents.
 */
#include "host/filter/FilterKernel.h"

#include "host/core/ChunkIO.h"
#include "host/render/ReadChunks.h"

namespace {
constexpr unsigned short kSizeChunk = 0x0100;    // x size, y size (floats)
constexpr unsigned short kParamsChunk = 0x0110;  // count (int32), then the values (floats)
constexpr int32_t kMaxSavedParams = 64;
}  // namespace

void FilterKernel::CopyKernelSettings(FilterKernel& to) {
    double x = 0, y = 0;
    GetKernelSz(x, y);
    if (IsVariableSz())
        to.SetKernelSz(x, y);
    // Parameters are copied by index, which relies on both kernels numbering them alike.
    for (int i = 0; i < GetNFilterParams(); i++)
        to.SetFilterParam(i, GetFilterParam(i));
}

IOResult FilterKernel::Save(ISave* isave) {
    IOResult res = IO_OK;
    if (IsVariableSz()) {
        double x = 0, y = 0;
        GetKernelSz(x, y);
        isave->BeginChunk(kSizeChunk);
        isave->WriteFloat(float(x));
        isave->WriteFloat(float(y));
        res = isave->EndChunk();
        if (res != IO_OK)
            return res;
    }
    if (GetNFilterParams() > 0) {
        isave->BeginChunk(kParamsChunk);
        isave->WriteInt32(GetNFilterParams());
        for (int i = 0; i < GetNFilterParams(); i++)
            isave->WriteFloat(float(GetFilterParam(i)));
        res = isave->EndChunk();
    }
    return res;
}

IOResult FilterKernel::Load(ILoad* iload) {
    return ReadChunks(iload, [&](unsigned short id) {
        IOResult r = IO_OK;
        if (id == kSizeChunk) {
            float x = 0, y = 0;
            r = iload->ReadFloat(x);
            if (r == IO_OK)
                r = iload->ReadFloat(y);
            // A variable-size kernel refuses a size out of range: the file is damaged.
            if (r == IO_OK && IsVariableSz() && !SetKernelSz(x, y))
                r = IO_ERROR;
        } else if (id == kParamsChunk) {
            int32_t n = 0;
            r = iload->ReadInt32(n);
            // Bounds the count before the loop trusts it; a negative or huge one ends the load.
            if (r == IO_OK && (n < 0 || n > kMaxSavedParams))
                r = IO_ERROR;
            for (int32_t i = 0; r == IO_OK && i < n; i++) {
                float v = 0;
                r = iload->ReadFloat(v);
                // Values beyond the kernel's own parameter count are read and dropped, while a
                // refused value for an existing parameter fails the load.
                if (r == IO_OK && i < GetNFilterParams() && !SetFilterParam(i, v))
                    r = IO_ERROR;
            }
        }
        return r;
    });
}

bool SizedFilterKernel::SetKernelSz(double x, double) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(x >= kMinSize && x <= kMaxSize))
        return false;
    size_ = x;
    return true;
}

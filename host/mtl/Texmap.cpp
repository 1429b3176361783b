/*
 * Default map behaviour: the mono value ignores alpha, and a map without a generator requests no
 * channel.
 */
#include "host/mtl/Texmap.h"

#include "host/mtl/UVGen.h"

float Texmap::EvalMono(ShadeContext& sc) {
    AColor c = EvalColor(sc);
    return (c.r + c.g + c.b) * (1.0f / 3.0f);
}

void Texmap::LocalMappingsRequired(int, BitArray& mapreq, BitArray&) {
    if (UVGen* uv = GetTheUVGen())
        mapreq.Set(size_t(uv->GetMapChannel()));
}

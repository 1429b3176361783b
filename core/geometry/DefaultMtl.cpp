/*
 * Sums, light by light, a diffuse term scaled by dotNL and a specular term from the reflected ray,
 * then writes the total to the context. The material's colours are set at construction and only
 * read here.
 */
#include "core/geometry/DefaultMtl.h"

#include <cmath>

#include "host/render/ShadeContext.h"
#include "host/scene/INode.h"
#include "host/scene/LightDesc.h"

// The lowest byte is red and the top byte is ignored: 0x000080FF gives (1, 0.502, 0).
Color colorFromRGB(DWORD rgb) {
    return Color(static_cast<float>(rgb & 0xFF) / 255.0f,
                 static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                 static_cast<float>((rgb >> 16) & 0xFF) / 255.0f);
}

DefaultMtl::DefaultMtl(const INode& node) : diffuse_(colorFromRGB(node.GetWireColor())) {}

void DefaultMtl::Shade(ShadeContext& sc) {
    sc.out.t = Color(0, 0, 0);
    // Answered before the light loop, so a shadow query evaluates no lights.
    if (sc.mode == SCMODE_SHADOW) {
        sc.out.c = Color(0, 0, 0);
        return;
    }
    Point3 n = sc.Normal();
    const Point3 r = sc.ReflectVector();
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < sc.nLights; i++) {
        LightDesc* light = sc.Light(i);
        if (!light)
            continue;
        Color color;
        Point3 dir;
        float dotNL = 0.0f, diffuseCoef = 0.0f;
        if (!light->Illuminate(sc, n, color, dir, dotNL, diffuseCoef))
            continue;
        if (dotNL > 0.0f) {
            sum[0] += double(dotNL) * diffuse_.r * color.r;
            sum[1] += double(dotNL) * diffuse_.g * color.g;
            sum[2] += double(dotNL) * diffuse_.b * color.b;
        }
        const float c = r % dir;
        // A negative c to the power 25 would stay negative and subtract light; c = 0.9 gives s of
        // about 0.072.
        if (light->affectSpecular && c > 0.0f) {
            const double s = std::pow(double(c), double(exponent_));
            sum[0] += s * specular_.r * color.r;
            sum[1] += s * specular_.g * color.g;
            sum[2] += s * specular_.b * color.b;
        }
    }
    sc.out.c = Color(float(sum[0]), float(sum[1]), float(sum[2]));
}

/*
 * Puts host light nodes, default lights and the GI descriptor behind one interface for shading and
 * photon emission. One of the three init calls fixes the kind and the descriptor. After that,
 * update has to run for each frame before eval or emitPhoton, because it evaluates the light state
 * and fills the photon settings, power, emission factor and light matrix. Area and GI lights hand
 * eval on to their own descriptors, while other lights combine the host's Illuminate with the
 * BRDF. freeData ends the cycle and nulls the pointers, so the destructor can call it again
 * without a second release.
 */
#include "core/scene/ORenderLight.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "common/ConsoleRef.h"
#include "common/records/NodePropertyKeys.h"
#include "core/geometry/ReferenceWalk.h"
#include "core/gi/BRDF.h"
#include "core/gi/GlobalIllumLightDesc.h"
#include "core/scene/AreaLightDesc.h"
#include "core/scene/DefaultLightDesc.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/SurfaceHit.h"
#include "host/scene/DefaultLight.h"
#include "host/scene/INode.h"
#include "host/scene/Light.h"
#include "host/scene/LightDesc.h"

namespace {

constexpr const char* kSource = "RenderLight";
constexpr float kPi = 3.14159265358979f;

// The render context handed to descriptor updates: always go on, white light level.
class CoreRendContext final : public RendContext {
public:
    int Progress(int, int) const override { return 1; }
    Color GlobalLightLevel() const override { return {1, 1, 1}; }
};

// Photon settings from the light node's user properties (missing keys keep the defaults).
struct PhotonSettings {
    // These initial values do not survive readPhotonSettings, which assigns every field from the
    // key table.
    bool causticsOn = false;
    int causticSubdivs = 1500;
    float causticMult = 1.0f;
    bool diffuseOn = true;
    int diffuseSubdivs = 150;
    float diffuseMult = 1.0f;
};

// Read through the light key table: a missing key gives its default, a hand-edited value is
// clamped into the range the light properties dialog allows.
PhotonSettings readPhotonSettings(const INode& node) {
    // The result is dereferenced at once, so each key named below has to be a row of the table
    // letter for letter, "Multipier" included.
    const auto row = [](const char* key) -> const NodePropertyKey& {
        return *findLightPropertyKey(key);
    };
    PhotonSettings s;
    s.causticsOn = readNodeBool(node, row("Orvo_Caustics_Generate"));
    s.causticSubdivs = readNodeInt(node, row("Orvo_Caustics_Subdivs"));
    s.causticMult = readNodeFloat(node, row("Orvo_Caustics_Multipier"));
    s.diffuseOn = readNodeBool(node, row("Orvo_Diffuse_Generate"));
    s.diffuseSubdivs = readNodeInt(node, row("Orvo_Diffuse_Subdivs"));
    s.diffuseMult = readNodeFloat(node, row("Orvo_Diffuse_Multipier"));
    return s;
}

} // namespace

ORenderLight::~ORenderLight() {
    freeData();
}

// ---------------------------------------------------------------------------------------------
// Creation and release

int ORenderLight::init(INode* node, Orvo& core) {
    core_ = &core;
    node_ = node;
    isDefault_ = isGI_ = false;
    if (!node)
        return 0;
    ConsoleRef::setMarkerf(__LINE__, kSource, "ORenderLight::init(), node name is %s",
                           node->GetName());
    Object* base = node->GetBaseObject();
    // The superclass check is what makes the cast below valid. node_ is already set, so a light
    // refused here still passes renderBegin and renderEnd on to its node.
    if (!base || base->SuperClassID() != LIGHT_CLASS_ID)
        return 0;
    lightObject_ = static_cast<LightObject*>(base);
    try {
        desc_ = lightObject_->CreateLightDesc(node);
    } catch (...) {
        // The exception stops here and init still returns 1, so the light stays in the scene with
        // a null descriptor, which the later methods test for.
        desc_ = nullptr;
        char text[320];
        std::snprintf(text, sizeof text, "Creating ObjLightDesc for node %s", node->GetName());
        core.console().unhandledException(LOG_ORVO, text);
    }
    owned_ = desc_;
    node->SetRenderData(desc_);
    isAreaLight_ = lightObject_->ClassID() == kAreaLightClassID;
    // Only a descriptor of the core's area-light kind can be reached as one; anything else
    // that claims the class lights nothing.
    area_ = isAreaLight_ ? dynamic_cast<AreaLightDesc*>(desc_) : nullptr;
    return 1;
}

// With no node, update skips the light object's evaluation and zeroes the photon settings, so a
// default light lights surfaces but is set up for no photons.
int ORenderLight::initDefault(const DefaultLight& light, Orvo& core) {
    core_ = &core;
    node_ = nullptr;
    lightObject_ = nullptr;
    desc_ = owned_ = new DefaultLightDesc(light);
    isDefault_ = true;
    isAreaLight_ = isGI_ = false;
    return 1;
}

int ORenderLight::initGI(GlobalIllumLightDesc* desc, Orvo& core) {
    core_ = &core;
    node_ = nullptr;
    lightObject_ = nullptr;
    desc_ = desc;
    // Leaving owned_ null keeps freeData from deleting a descriptor that the GI manager still
    // holds.
    owned_ = nullptr;
    isGI_ = true;
    isDefault_ = isAreaLight_ = false;
    return 1;
}

void ORenderLight::freeData() {
    if (node_) {
        ConsoleRef::setMarkerf(__LINE__, kSource, "ORenderLight::freeData(), node name is %s",
                               node_->GetName());
        // The node lets go of the descriptor before it is deleted, so it never keeps a dangling
        // pointer. Render data that someone else has put on the node since init is left alone.
        if (node_->GetRenderData() == owned_)
            node_->SetRenderData(nullptr);
    } else if (isDefault_) {
        ConsoleRef::setMarker(__LINE__, kSource, "ORenderLight::freeData(), default light");
    }
    // A light whose descriptor could not be made has nothing to release.
    if (owned_)
        owned_->DeleteThis();
    owned_ = nullptr;
    desc_ = nullptr;
    area_ = nullptr;
    node_ = nullptr;
    lightObject_ = nullptr;
}

void ORenderLight::renderBegin(TimeValue t, ReferenceWalk& pass) {
    // Default and GI lights have no host node to notify, so they leave only a marker; renderEnd
    // mirrors this.
    if (!node_) {
        ConsoleRef::setMarker(__LINE__, kSource, "ORenderLight::renderBegin()");
        return;
    }
    ConsoleRef::setMarkerf(__LINE__, kSource, "ORenderLight::renderBegin(), node name is %s",
                           node_->GetName());
    sendRenderBegin(pass, node_, t);
}

void ORenderLight::renderEnd(TimeValue t, ReferenceWalk& pass) {
    if (!node_) {
        ConsoleRef::setMarker(__LINE__, kSource, "ORenderLight::renderEnd()");
        return;
    }
    ConsoleRef::setMarkerf(__LINE__, kSource, "ORenderLight::renderEnd(), node name is %s",
                           node_->GetName());
    sendRenderEnd(pass, node_, t);
}

// ---------------------------------------------------------------------------------------------
// Per frame

void ORenderLight::update(TimeValue t) {
    ConsoleRef con = core_->console();
    if (node_) {
        ConsoleRef::setMarkerf(__LINE__, kSource, "ORenderLight::update(), node name is %s",
                               node_->GetName());
        char title[320];
        std::snprintf(title, sizeof title, "Preparing lights (%s)", node_->GetName());
        con.setTitle(title);
    } else {
        ConsoleRef::setMarker(__LINE__, kSource, "ORenderLight::update()");
        con.setTitle("Preparing lights");
    }

    // Starts as wide as possible so that EvalLightState can narrow it to the span in which the
    // state holds. Lights without a light object keep FOREVER.
    validity_ = FOREVER;
    if (lightObject_ && desc_)
        lightObject_->EvalLightState(t, validity_, &desc_->ls);

    if (desc_ && desc_->ls.on) {
        CoreRendContext rc;
        desc_->UpdateGlobalLightLevel(Color(1, 1, 1));
        desc_->Update(t, rc, core_, TRUE, TRUE);
        desc_->UpdateViewDepParams(core_->params().WorkInCameraSpace ? core_->worldToCam
                                                                     : Matrix3());
    }

    storeWithIrradMap = area_ && area_->storeWithIrradMap() ? 1 : 0;

    if (isDefault_ && desc_) {
        // The cast holds because isDefault_ is set only in initDefault, together with a
        // DefaultLightDesc.
        auto* def = static_cast<DefaultLightDesc*>(desc_);
        if (def->followView)
            def->position = core_->frame().cameraToWorld.GetTrans();
    }

    if (node_ && desc_) {
        const PhotonSettings s = readPhotonSettings(*node_);
        causticsOn = s.causticsOn ? 1 : 0;
        causticSubdivs = clampPhotonSubdivs(s.causticSubdivs);
        causticMult = s.causticMult;
        diffuseOn = s.diffuseOn ? 1 : 0;
        diffuseSubdivs = clampPhotonSubdivs(s.diffuseSubdivs);
        diffuseMult = s.diffuseMult;
    } else {
        causticsOn = causticSubdivs = diffuseOn = diffuseSubdivs = 0;
        causticMult = diffuseMult = 0.0f;
    }
    // Power, emission factor and matrix serve photon emission only, so a light that emits none
    // leaves them as they were; eval does not read them.
    if ((!causticsOn && !diffuseOn) || !desc_)
        return;

    lightToWorld = desc_->lightToWorld;
    const LightState& ls = desc_->ls;
    // The factor is the solid angle or area over which photons are spread, and must match the
    // sampling in emitPhoton. fallsize is a full cone angle in degrees for a spot: 90 gives 2 pi *
    // (1 - cos 45°), about 1.84. For a direct light it is a disc radius: 10 gives about 314.
    switch (ls.type) {
    case OMNI_LGT:
        emissionFactor = 4.0f * kPi;
        break;
    case SPOT_LGT:
        emissionFactor = 2.0f * kPi * (1.0f - std::cos(ls.fallsize * kPi / 180.0f * 0.5f));
        break;
    case DIRECT_LGT:
        emissionFactor = kPi * ls.fallsize * ls.fallsize;
        break;
    default:
        emissionFactor = 0.0f;
        break;
    }
    powerColour = ls.color * ls.intens;
}

// 46340 squared is 2147395600, which still fits, while 46341 squared is 2147488281 and does not.
// The caustic and diffuse settings share the warning flag, so if both are too large only the first
// is reported, though both are clamped.
int ORenderLight::clampPhotonSubdivs(int subdivs) {
    if (subdivs <= kMaxPhotonSubdivs)
        return subdivs;
    if (!photonSubdivsWarned_) {
        photonSubdivsWarned_ = true;
        core_->console().log(LOG_GIMAP, 0,
                             "Photon subdivs %i of light %s exceed %i (the photon count would "
                             "overflow); %i is used\r\n",
                             subdivs, node_ ? node_->GetName() : "", kMaxPhotonSubdivs,
                             kMaxPhotonSubdivs);
    }
    return kMaxPhotonSubdivs;
}

// ---------------------------------------------------------------------------------------------
// Shading

Color& ORenderLight::eval(Color& out, RayContext& rc, BRDF* brdf, IrradianceSample* sample) {
    // Black is set first, so each early return below means no contribution.
    out = Color(0, 0, 0);
    if (isAreaLight_) {
        ConsoleRef::setMarker(__LINE__, kSource,
                              "ORenderLight::eval(), calling OrvoLightObjLightDesc::eval()");
        if (area_)
            area_->eval(out, rc, brdf, sample);
        return out;
    }
    if (isGI_) {
        ConsoleRef::setMarker(__LINE__, kSource,
                              "ORenderLight::eval(), calling GlobalIllumLightDesc::eval()");
        return static_cast<GlobalIllumLightDesc*>(desc_)->eval(out, rc, brdf);
    }
    if (!desc_ || !desc_->ls.on || !brdf)
        return out;
    Point3 n = rc.Normal();
    Color colour(0, 0, 0);
    Point3 dir(0, 0, 0);
    float dotNL = 0.0f, diffuseCoef = 0.0f;
    ConsoleRef::setMarker(__LINE__, kSource,
                          "ORenderLight::eval(), calling LightDesc::Illuminate()");
    if (!desc_->Illuminate(rc, n, colour, dir, dotNL, diffuseCoef))
        return out;
    // The direction is converted to world space for the BRDF. dotNL and diffuseCoef do not enter
    // the result: the light's colour is weighted by the BRDF value alone.
    const Point3 worldDir = rc.VectorTo(dir, REF_WORLD);
    Color value(0, 0, 0);
    brdf->eval(value, worldDir, desc_->affectDiffuse != 0, desc_->affectSpecular != 0);
    out = colour * value;
    return out;
}

void ORenderLight::emitPhoton(RayContext& rc, float u, float v) {
    if (!desc_)
        return;
    // The ray flag picks which settings apply, so the caller must set it before the call; without
    // it the caustic values are used.
    const bool global = (rc.ray.rayFlags & kGlobalPhotonPass) != 0;
    const int s = global ? diffuseSubdivs : causticSubdivs;
    const float m = global ? diffuseMult : causticMult;
    // s x s in 32-bit arithmetic, wrapping like the photon job's counters.
    const auto n =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(s) * static_cast<std::uint32_t>(s));
    // The area light gets the photon count and multiplier to scale the energy itself, and the
    // camera-motion blend below is not applied to it here.
    if (isAreaLight_) {
        if (area_)
            area_->emitPhoton(rc, u, v, n, m);
        return;
    }

    const Point3 x = lightToWorld.GetRow(0);
    const Point3 y = lightToWorld.GetRow(1);
    const Point3 z = lightToWorld.GetRow(2);
    const Point3 p = lightToWorld.GetRow(3);
    const float phi = 2.0f * kPi * v;
    const LightState& ls = desc_->ls;
    Point3 origin(0, 0, 0), direction(0, 0, 0);
    switch (ls.type) {
    case OMNI_LGT: {
        // A uniform cz between 1 and -1 spreads directions evenly over the sphere: u = 0 points
        // along +z, u = 0.5 lies on the equator. No light axes are needed, since rotation would
        // not change the distribution. The fmax keeps rounding from giving sqrt a negative value.
        const float cz = 1.0f - 2.0f * u;
        const float r = std::sqrt(std::fmax(0.0f, 1.0f - cz * cz));
        direction = Point3(r * std::cos(phi), r * std::sin(phi), cz);
        origin = p;
        break;
    }
    case SPOT_LGT: {
        // c runs linearly from 1 to the cosine of the half angle, which is uniform over the cone's
        // solid angle. With fallsize 90 and u = 0.5, c is about 0.854, or 31 degrees off the axis.
        // The result is negated because the light shines along its negative z.
        const float c = 1.0f - u + u * std::cos(ls.fallsize * kPi / 180.0f * 0.5f);
        const float r = std::sqrt(std::fmax(0.0f, 1.0f - c * c));
        direction = -(x * (r * std::cos(phi)) + y * (r * std::sin(phi)) + z * c);
        origin = p;
        break;
    }
    case DIRECT_LGT: {
        // The square root keeps the density even over the disc: u = 0.75 gives r = 0.5, and the
        // quarter of samples above that u fall in the inner quarter of the area.
        const float r = std::sqrt(std::fmax(0.0f, 1.0f - u));
        origin = p + (x * (r * std::cos(phi)) + y * (r * std::sin(phi))) * ls.fallsize;
        direction = -z;
        break;
    }
    default:
        break;
    }

    // Blends the start of the photon linearly towards its camera-motion transform by the ray's
    // time: 0 leaves it unchanged, 0.25 moves it a quarter of the way.
    if (core_->params().moblur_on) {
        const float w = rc.ray.timeStart;
        const Matrix3& tm = core_->cameraMotionTM;
        origin = origin * (1.0f - w) + tm.PointTransform(origin) * w;
        direction = direction * (1.0f - w) + tm.VectorTransform(direction) * w;
    }

    rc.setRay(Ray{origin, direction}, 0.0f, 1e18f);
    rc.ray.qmc.pathWeight = powerColour;
    rc.ray.qmc.rayWeight = Color(1, 1, 1);
    // Dividing by the count makes the total independent of the subdivs. An omni light with 150
    // subdivs and multiplier 1 sends 22500 photons of 12.566 / 22500, about 0.00056 each. Zero
    // subdivs give zero energy instead of a division by zero; the colour travels separately in
    // pathWeight.
    rc.ray.photonEnergy = n != 0 ? m * emissionFactor * (1.0f / static_cast<float>(n)) : 0.0f;
    core_->traceSceneRay(rc);
}

void ORenderLight::storeFaces(Orvo& core) {
    if (node_)
        ConsoleRef::setMarkerf(__LINE__, kSource, "ORenderLight::storeFaces(), node name is %s",
                               node_->GetName());
    else
        ConsoleRef::setMarker(__LINE__, kSource, "ORenderLight::storeFaces()");
    // Only the area light has emitter faces.
    if (area_)
        area_->storeFaces(core);
}

void ORenderLight::shade(RayContext& rc) {
    rc.out.c = Color(0, 0, 0);
    rc.out.t = Color(0, 0, 0);
    rc.alphaTransparency = Color(0, 0, 0);
}

// The tree hit alone determines the point, so the primitive set, element and time are ignored.
int ORenderLight::getSurfacePoint(PrimitiveSet*, void*, const TreeHit& treeHit, SurfaceHit& hit,
                                  float) {
    return lightSurfacePoint(treeHit, hit);
}

// Emitter faces are shaded flat: the geometric normal is returned for any barycentric position and
// any time.
Point3& ORenderLight::smoothNormalAtTime(Point3& out, int, const Point3&,
                                         const Point3& geometricNormal, float) {
    out = geometricNormal;
    return out;
}

Point3& ORenderLight::smoothNormal(Point3& out, int, const Point3&, const Point3& geometricNormal) {
    out = geometricNormal;
    return out;
}

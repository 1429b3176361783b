#pragma once
// Fixtures shared by the core's render tests: a console that records what it is told, and a
// render instance with fixed transforms.

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/SilentConsole.h"
#include "core/render/RayContext.h"
#include "core/render/ShadedInstance.h"
#include "host/scene/LightDesc.h"

// Records log lines (tag, indentation and text as the line would read), titles and the steps
// reported as unhandled exceptions, and counts the abort checks. Abort is a sticky flag that
// checkAbort also answers.
class RecordingConsole final : public SilentConsole {
public:
    void setTitle(const char* text) override {
        std::lock_guard<std::mutex> g(lock_);
        titles.push_back(text ? text : "");
    }
    int checkAbort() override {
        checks_++;
        return getAbort();
    }
    void vlog(int channel, int, const char* format, va_list args) override {
        char line[kLogLineSize];
        const std::string prefix = std::string(logChannelTag(channel)) + ": ";
        formatLogLine(line, sizeof line, prefix.c_str(), indentLevel(), format, args);
        std::lock_guard<std::mutex> g(lock_);
        lines.emplace_back(line);
    }
    void unhandledException(int, const char* step) override {
        std::lock_guard<std::mutex> g(lock_);
        unhandled.emplace_back(step);
    }

    // True when some line's text (after its tag and indentation) is exactly `text`.
    bool logged(const std::string& text) const {
        for (const std::string& l : lines)
            if (l.size() >= text.size() &&
                l.compare(l.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    }
    int checks() const { return checks_; }

    std::vector<std::string> lines;
    std::vector<std::string> titles;
    std::vector<std::string> unhandled;

private:
    std::mutex lock_;
    int checks_ = 0;
};

// A render instance with given transforms; its hit point is the context's, moved by `offset`
// (standing in for the motion-blurred position).
class FakeInstance final : public ShadedInstance {
public:
    explicit FakeInstance(const Matrix3& toWorld = Matrix3()) { setObjectToWorld(toWorld); }

    void setObjectToWorld(const Matrix3& toWorld) {
        objToWorld = toWorld;
        toObject_ = Inverse(toWorld);
    }

    const Matrix3& worldToObject() override { return toObject_; }
    Point3 hitPoint(RayContext& rc) override { return rc.hit.point + offset; }
    void frameEnd() override {
        frameEnds++;
        if (onFrameEnd)
            onFrameEnd();
    }

    RenderInstance* Next() override { return nullptr; }
    Interval MeshValidity() override { return FOREVER; }
    int NumLights() override { return static_cast<int>(lights.size()); }
    LightDesc* Light(int n) override {
        return n >= 0 && n < NumLights() ? lights[static_cast<std::size_t>(n)] : nullptr;
    }
    bool CastsShadowsFrom(LightDesc*) override { return true; }
    INode* GetINode() override { return node; }
    Object* GetEvalObject() override { return nullptr; }
    uint32_t MtlRequirements(int, int) override { return 0; }
    Point3 GetFaceNormal(int) override { return {}; }
    Point3 GetFaceVertNormal(int, int) override { return {}; }
    void GetFaceVertNormals(int, Point3[3]) override {}
    Point3 GetCamVert(int) override { return {}; }
    void GetObjVerts(int, Point3[3]) override {}
    void GetCamVerts(int, Point3[3]) override {}
    Mtl* GetMtl(int) override { return nullptr; }

    Point3 offset;
    std::vector<LightDesc*> lights;
    INode* node = nullptr;
    int frameEnds = 0;
    std::function<void()> onFrameEnd;

private:
    Matrix3 toObject_;
};

inline bool near(const Point3& a, const Point3& b, float eps = 1e-5f) {
    return (a - b).Length() <= eps;
}

inline std::string str(const Point3& p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%g, %g, %g)", p.x, p.y, p.z);
    return buf;
}

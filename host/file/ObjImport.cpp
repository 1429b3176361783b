/*
 * Turns an OBJ file into one mesh plus a material. The file is read whole into memory and parsed
 * by tinyobjloader, which calls back into a material reader for each library the OBJ names. The
 * parsed arrays are then checked (face count, finite values, size limits) before the mesh is sized
 * from them, and each face's indices are checked as they are copied. Materials are built last, in
 * the order of the parsed list, because the face material ids are indices into that list. A
 * failure at any stage returns early with the error set.
 */
#include "host/file/ObjImport.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <tiny_obj_loader.h>

#include "host/mtl/BitmapTex.h"
#include "host/mtl/MultiMtl.h"
#include "host/mtl/StdMat.h"
#include "platform/SafeFile.h"

namespace {

namespace fs = std::filesystem;

// Reads the material libraries an OBJ names, relative to the OBJ's folder; remembers the
// first failure so that a missing library fails the import instead of passing unnoticed.
class MtlReader : public tinyobj::MaterialReader {
public:
    explicit MtlReader(fs::path dir) : dir_(std::move(dir)) {}

    // Called by tinyobjloader during LoadObj. LoadMtl adds what it parses to the shared material
    // list and name map, so face ids can refer to it. The reason for a failure goes into the error
    // member and not through warn or err, and once it is set every later call reports failure too.
    bool operator()(const std::string& matId, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* matMap, std::string* warn,
                    std::string* err) override {
        const fs::path file = dir_ / matId;
        std::string bytes;
        if (std::error_code ec = platform::readFile(file, bytes, kMaxObjFileBytes)) {
            if (error.empty())
                error = "material library \"" + file.string() +
                        "\" cannot be read: " + platform::fileErrorText(ec);
            return false;
        }
        std::istringstream in(bytes);
        std::string mtlWarn, mtlErr;
        tinyobj::LoadMtl(matMap, materials, &in, &mtlWarn, &mtlErr);
        if (!mtlErr.empty() && error.empty())
            error = "material library \"" + file.string() + "\": " + mtlErr;
        (void)warn;
        (void)err;
        return error.empty();
    }

    std::string error;

private:
    fs::path dir_;
};

Color toColor(const tinyobj::real_t c[3]) {
    return Color(c[0], c[1], c[2]);
}

bool finite3(const tinyobj::real_t c[3]) {
    return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

// The MTL statement of the first value of `m` that is not a finite number; null when all are.
const char* nonFiniteValue(const tinyobj::material_t& m) {
    // Listed under their MTL statement names, so that the error message can quote the word the
    // user has to look for in the library.
    const std::pair<const char*, const tinyobj::real_t*> colors[] = {
        {"Ka", m.ambient},       {"Kd", m.diffuse},  {"Ks", m.specular},
        {"Tf", m.transmittance}, {"Ke", m.emission},
    };
    for (const auto& [name, c] : colors)
        if (!finite3(c))
            return name;
    const std::pair<const char*, tinyobj::real_t> scalars[] = {
        {"Ns", m.shininess}, {"d", m.dissolve}, {"Ni", m.ior}};
    for (const auto& [name, v] : scalars)
        if (!std::isfinite(v))
            return name;
    return nullptr;
}

// An empty name means that the material has no such map; the null result makes the caller leave
// the slot as it is.
Texmap* bitmapFor(const std::string& name, const fs::path& dir) {
    if (name.empty())
        return nullptr;
    auto* tex = new BitmapTex();
    tex->SetAutoDelete(true);
    tex->SetName(fs::path(name).filename().string());
    tex->SetMapName((dir / name).string());
    return tex;
}

Mtl* standardFrom(const tinyobj::material_t& m, const fs::path& dir) {
    auto* mtl = new StdMat();
    mtl->SetAutoDelete(true);
    mtl->SetName(m.name);
    if (finite3(m.ambient))
        mtl->SetAmbient(toColor(m.ambient), 0);
    if (finite3(m.diffuse))
        mtl->SetDiffuse(toColor(m.diffuse), 0);
    if (finite3(m.specular))
        mtl->SetSpecular(toColor(m.specular), 0);
    if (finite3(m.transmittance))
        mtl->SetFilter(toColor(m.transmittance), 0);
    // Values up to 1 are skipped because their logarithm is zero or negative. Ns 32 gives log2 = 5
    // and so glossiness 0.5; Ns 1024 gives 1.0.
    if (std::isfinite(m.shininess) && m.shininess > 1.0f)
        mtl->SetShininess(std::log2(float(m.shininess)) / 10.0f, 0);
    // One positive component is enough to switch the highlight on at full level; its colour and
    // strength then come from the specular colour set above.
    const bool shiny = m.specular[0] > 0 || m.specular[1] > 0 || m.specular[2] > 0;
    mtl->SetShinStr(shiny ? 1.0f : 0.0f, 0);
    if (std::isfinite(m.dissolve))
        mtl->SetOpacity(float(m.dissolve), 0);
    if (std::isfinite(m.ior) && m.ior > 0)
        mtl->SetIOR(float(m.ior), 0);
    // Self-illumination is a single number here, so the hue of Ke is lost: Ke 0.2 0.5 0.1 becomes
    // 0.5.
    if (finite3(m.emission))
        mtl->SetSelfIllum(float(std::max({m.emission[0], m.emission[1], m.emission[2]})), 0);
    const std::pair<int, const std::string*> slots[] = {
        {ID_DI, &m.diffuse_texname},
        {ID_OP, &m.alpha_texname},
        {ID_BU, &m.bump_texname},
    };
    for (const auto& [slot, name] : slots)
        if (Texmap* tex = bitmapFor(*name, dir))
            mtl->SetSubTexmap(slot, tex);
    return mtl;
}

std::string fail(const fs::path& file, const std::string& what) {
    return file.string() + ": " + what;
}

} // namespace

ObjImportResult ImportObj(const fs::path& file) {
    ObjImportResult result;
    std::string bytes;
    if (std::error_code ec = platform::readFile(file, bytes, kMaxObjFileBytes)) {
        result.error = fail(file, "cannot be read: " + platform::fileErrorText(ec));
        return result;
    }
    const fs::path dir = file.parent_path();
    std::istringstream in(bytes);
    MtlReader mtlReader(dir);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    // The last two arguments ask for triangulation and turn off the white fallback for vertex
    // colours, which nothing here reads.
    const bool ok =
        tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &mtlReader, true, false);
    // Tested before the parser's own result, because LoadObj can succeed with only a warning when
    // a material library could not be loaded.
    if (!mtlReader.error.empty()) {
        result.error = fail(file, mtlReader.error);
        return result;
    }
    if (!ok || !err.empty()) {
        result.error = fail(file, "not a readable OBJ file: " + (err.empty() ? warn : err));
        return result;
    }

    // The parser's arrays are flat: three floats for each position and two for each texture
    // coordinate.
    const size_t nv = attrib.vertices.size() / 3;
    const size_t nt = attrib.texcoords.size() / 2;
    size_t nf = 0;
    for (const auto& s : shapes)
        nf += s.mesh.num_face_vertices.size();
    if (nf == 0) {
        result.error = fail(file, "has no faces (not an OBJ mesh, or an empty one)");
        return result;
    }
    for (const tinyobj::material_t& m : materials)
        if (const char* what = nonFiniteValue(m)) {
            result.error =
                fail(file, "material \"" + m.name + "\": " + what + " is not a finite number");
            return result;
        }
    // This limit has to come before the casts to int below. At most 2^26 (67,108,864) elements fit
    // easily, including the one extra map vertex.
    if (nv > kMaxObjElements || nf > kMaxObjElements || nt > kMaxObjElements) {
        result.error = fail(file, "too many vertices or faces (at most " +
                                      std::to_string(kMaxObjElements) + " each)");
        return result;
    }
    for (float c : attrib.vertices)
        if (!std::isfinite(c)) {
            result.error = fail(file, "a vertex position is not a finite number");
            return result;
        }

    Mesh& mesh = result.mesh;
    mesh.setNumVerts(int(nv));
    for (size_t i = 0; i < nv; i++)
        mesh.setVert(int(i), attrib.vertices[3 * i], attrib.vertices[3 * i + 1],
                     attrib.vertices[3 * i + 2]);
    mesh.setNumFaces(int(nf));
    const bool hasUV = nt > 0;
    if (hasUV) {
        mesh.setMapSupport(1, true);
        // One extra coordinate at the end for corners the file gives none.
        mesh.setNumMapVerts(1, int(nt) + 1);
        UVVert* tv = mesh.mapVerts(1);
        for (size_t i = 0; i < nt; i++) {
            const float u = attrib.texcoords[2 * i], v = attrib.texcoords[2 * i + 1];
            // A bad texture coordinate is replaced by the origin instead of failing the import,
            // unlike a bad position; the entry must stay so that later indices still match.
            tv[i] = std::isfinite(u) && std::isfinite(v) ? UVVert(u, v, 0) : UVVert(0, 0, 0);
        }
        tv[nt] = UVVert(0, 0, 0);
    }
    // f numbers the faces across all shapes and indexes the single mesh, while k and corner start
    // again in each shape because its arrays are its own.
    size_t f = 0;
    for (const auto& s : shapes) {
        size_t corner = 0;
        for (size_t k = 0; k < s.mesh.num_face_vertices.size(); k++, f++) {
            // The corner test keeps the three index reads below inside the shape's array. On this
            // and the next error the mesh is already partly filled, so callers must look at the
            // error before using it.
            if (s.mesh.num_face_vertices[k] != 3 || corner + 3 > s.mesh.indices.size()) {
                result.error = fail(file, "a face could not be triangulated");
                return result;
            }
            Face& face = mesh.faces[f];
            bool hasNormals = true;
            // Index nt is the extra coordinate appended above, so a corner without a texture index
            // maps to (0, 0).
            DWORD t[3] = {DWORD(nt), DWORD(nt), DWORD(nt)};
            for (int c = 0; c < 3; c++) {
                const tinyobj::index_t& idx = s.mesh.indices[corner + size_t(c)];
                // A negative texture index means that the corner has none and is accepted; a
                // position index is required.
                if (idx.vertex_index < 0 || size_t(idx.vertex_index) >= nv ||
                    (idx.texcoord_index >= 0 && size_t(idx.texcoord_index) >= nt)) {
                    // The number counts triangles from 1 over the whole file, so after a quad (two
                    // triangles) it runs ahead of the file's own face count.
                    result.error = fail(file, "face " + std::to_string(f + 1) +
                                                  " names a vertex that does not exist");
                    return result;
                }
                face.v[c] = DWORD(idx.vertex_index);
                if (idx.texcoord_index >= 0)
                    t[c] = DWORD(idx.texcoord_index);
                hasNormals = hasNormals && idx.normal_index >= 0;
            }
            corner += 3;
            if (hasUV)
                mesh.mapFaces(1)[f].setTVerts(t[0], t[1], t[2]);
            const unsigned sg =
                k < s.mesh.smoothing_group_ids.size() ? s.mesh.smoothing_group_ids[k] : 0;
            // Group 1 sets bit 0, group 32 bit 31, and group 33 wraps round to bit 0 again. The
            // fallback to group 1 needs a normal on all three corners.
            face.setSmGroup(sg > 0 ? DWORD(1) << ((sg - 1) % 32) : hasNormals ? 1 : 0);
            const int mat = k < s.mesh.material_ids.size() ? s.mesh.material_ids[k] : -1;
            // Faces without a material carry -1 from the parser and get id 0, the first material
            // if there is one.
            face.setMatID(
                static_cast<unsigned short>(mat >= 0 && size_t(mat) < materials.size() ? mat : 0));
        }
    }

    if (materials.size() == 1) {
        result.material.reset(standardFrom(materials[0], dir));
    } else if (materials.size() > 1) {
        if (materials.size() > size_t(MultiMtl::kMaxSlots)) {
            result.error = fail(file, "too many materials (at most " +
                                          std::to_string(MultiMtl::kMaxSlots) + ")");
            return result;
        }
        auto* multi = new MultiMtl(int(materials.size()));
        multi->SetName(file.stem().string());
        // The result owns the multi-material before the loop fills it, so it is released if
        // building a sub-material throws.
        result.material.reset(multi);
        for (size_t i = 0; i < materials.size(); i++) {
            // Slot i must hold material i, since the faces already store these indices as their
            // material ids.
            multi->SetSubMtl(int(i), standardFrom(materials[i], dir));
            multi->SetSubMtlName(int(i), materials[i].name);
        }
    }
    return result;
}

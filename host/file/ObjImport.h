#pragma once
// Import of Wavefront OBJ meshes with their MTL materials (through tinyobjloader).
//
// Every shape of the file goes into one triangle mesh: polygons are triangulated, vertex
// positions are shared, texture coordinates become map channel 1. A face's smoothing group
// is its "s" group (group n as bit (n - 1) mod 32); faces without one are smooth (group 1)
// when the file gives them normals and faceted (0) otherwise. Face material ids are the
// indices of the file's materials. Coordinates are taken as they stand.
//
// Materials become standard materials: Ka, Kd, Ks, Tf as the ambient, diffuse, specular and
// filter colours, Ns as glossiness (log2(Ns) / 10, the inverse of the standard material's
// exponent 2^(10 g)) with specular level 1 when Ks is not black, d as opacity, Ni as index
// of refraction, the brightest component of Ke as self-illumination; map_Kd, map_d and
// map_bump (or bump) become bitmap maps in the diffuse, opacity and bump slots. With one
// material the mesh gets it directly; with several, a multi/sub-object material holds them
// in file order. Material and image files are found relative to the OBJ file's folder.
//
// Files are read through symbolic links but must be regular files; sizes and indices are
// checked before they are used. Host's thread only.

#include <filesystem>
#include <memory>
#include <string>

#include "host/scene/INode.h"
#include "host/scene/Mesh.h"

class Mtl;

struct ObjImportResult {
    Mesh mesh;
    // The material of the mesh (new, held by nobody yet); null when the file has none.
    std::unique_ptr<Mtl, INodeDeleter> material;
    // Empty on success, else why the import failed (naming the file).
    std::string error;
};

// Largest OBJ or MTL file read, and largest vertex or face count accepted.
constexpr size_t kMaxObjFileBytes = size_t(1) << 30;
constexpr size_t kMaxObjElements = size_t(1) << 26;

ObjImportResult ImportObj(const std::filesystem::path& file);

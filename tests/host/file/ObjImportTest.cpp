/*
 * Writes small OBJ and MTL texts into a temporary folder, imports them and inspects the resulting
 * mesh, material and error text. An import that works has an empty error; a refused one names the
 * file and the reason. The materials come back as one owned object: a MultiMtl for several, the
 * material itself for one, null for none.
 */
#include "host/file/ObjImport.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "host/mtl/BitmapTex.h"
#include "host/mtl/MultiMtl.h"
#include "host/mtl/StdMat.h"

namespace {

namespace fs = std::filesystem;

class ObjImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-obj-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& name, const std::string& text) {
        // The stream is a temporary and closes at the end of this statement, so the text is in the
        // file before the path is handed to ImportObj.
        std::ofstream(dir_ / name) << text;
        return dir_ / name;
    }
    fs::path dir_;
};

TEST_F(ObjImportTest, TriangulatesAndKeepsCoordinatesGroupsAndMaterials) {
    write("two.mtl",
          "newmtl red\nKd 1 0 0\nKs 0.5 0.5 0.5\nNs 32\nd 0.5\nNi 1.4\nmap_Kd img/red.png\n"
          "newmtl plain\nKd 0 0 1\nKe 0.25 0 0\n");
    // The quad becomes faces 0 and 1, the triangle with normals face 2 and the plain triangle face
    // 3. OBJ counts from 1 and the mesh from 0, so corner 4 of the quad is vertex 3.
    const fs::path obj = write("two.obj", "mtllib two.mtl\n"
                                          "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n"
                                          "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                                          "usemtl red\ns 3\nf 1/1 2/2 3/3 4/4\n"
                                          "usemtl plain\ns off\nf 2//1 5//1 3//1\nf 1 2 5\n");
    ObjImportResult r = ImportObj(obj);
    ASSERT_EQ(r.error, "");
    const Mesh& m = r.mesh;
    ASSERT_EQ(m.getNumVerts(), 5);
    ASSERT_EQ(m.getNumFaces(), 4);
    EXPECT_EQ(m.faces[0].v[0], 0u);
    EXPECT_EQ(m.faces[1].v[2], 3u);
    // Smoothing: "s 3" is bit 2; faces with normals but no group are smooth, others faceted.
    EXPECT_EQ(m.faces[0].getSmGroup(), 4u);
    EXPECT_EQ(m.faces[2].getSmGroup(), 1u);
    EXPECT_EQ(m.faces[3].getSmGroup(), 0u);
    EXPECT_EQ(m.faces[0].getMatID(), 0);
    EXPECT_EQ(m.faces[2].getMatID(), 1);
    // Coordinates in channel 1; corners without one use the extra zero coordinate.
    ASSERT_TRUE(m.mapSupport(1));
    // Four vt lines plus the extra zero coordinate, which therefore has index 4.
    ASSERT_EQ(m.getNumMapVerts(1), 5);
    EXPECT_EQ(m.mapVerts(1)[m.mapFaces(1)[1].t[2]], UVVert(0, 1, 0));
    EXPECT_EQ(m.mapFaces(1)[2].t[0], 4u);
    EXPECT_EQ(m.validate(), "");

    auto* multi = dynamic_cast<MultiMtl*>(r.material.get());
    ASSERT_TRUE(multi);
    ASSERT_EQ(multi->NumSubMtls(), 2);
    EXPECT_EQ(multi->GetSubMtlSlotName(0), "red");
    auto* red = dynamic_cast<StdMat*>(multi->GetSubMtl(0));
    ASSERT_TRUE(red);
    EXPECT_EQ(red->GetDiffuse(), Color(1, 0, 0));
    // Ns 32 has the logarithm 5, which gives 0.5.
    EXPECT_FLOAT_EQ(red->GetShininess(), 0.5f); // log2(32) / 10
    // The strength is 1 for "red", which has a Ks line, and 0 for "plain", which has none.
    EXPECT_EQ(red->GetShinStr(), 1.0f);
    EXPECT_EQ(red->GetOpacity(0), 0.5f);
    EXPECT_FLOAT_EQ(red->GetIOR(0), 1.4f);
    auto* tex = dynamic_cast<BitmapTex*>(red->GetSubTexmap(ID_DI));
    ASSERT_TRUE(tex);
    // The relative path is resolved against the temporary folder. No such image was created, so
    // the import records the name without needing the file.
    EXPECT_EQ(tex->GetMapName(), (dir_ / "img/red.png").string());
    auto* plain = dynamic_cast<StdMat*>(multi->GetSubMtl(1));
    EXPECT_EQ(plain->GetShinStr(), 0.0f);
    // Ke 0.25 0 0 becomes the single number 0.25; the mean of its components would be about 0.083.
    EXPECT_EQ(plain->GetSelfIllum(), 0.25f);
}

TEST_F(ObjImportTest, OneMaterialIsGivenDirectlyAndNoneLeavesTheMeshBare) {
    write("one.mtl", "newmtl only\nKd 0.5 0.5 0.5\n");
    ObjImportResult one = ImportObj(write("one.obj", "mtllib one.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                                     "usemtl only\nf 1 2 3\n"));
    ASSERT_EQ(one.error, "");
    ASSERT_TRUE(dynamic_cast<StdMat*>(one.material.get()));
    EXPECT_EQ(one.material->GetName(), "only");
    ObjImportResult none = ImportObj(write("none.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    ASSERT_EQ(none.error, "");
    // No usemtl means no material, and no vt lines mean no channel 1, rather than a default for
    // either.
    EXPECT_FALSE(none.material);
    EXPECT_FALSE(none.mesh.mapSupport(1));
}

TEST_F(ObjImportTest, RefusesFilesItCannotUse) {
    write("bad.mtl", "newmtl x\n");
    // `error` is the part of the message after the file's path, which the loop puts in front.
    const struct {
        const char* name;
        const char* text;
        std::string error;
    } cases[] = {
        {"index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n",
         ": face 1 names a vertex that does not exist"},
        {"lib.obj", "mtllib gone.mtl\nv 0 0 0\nf 1 1 1\n",
         ": material library \"" + (dir_ / "gone.mtl").string() +
             "\" cannot be read: No such file or directory"},
        {"empty.obj", "", ": has no faces (not an OBJ mesh, or an empty one)"},
        {"garbage.obj", "\x89PNG\r\n\x1a\n\x01\x02 not a mesh\n",
         ": has no faces (not an OBJ mesh, or an empty one)"},
        {"huge.obj", "mtllib huge.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl n\nf 1 2 3\n",
         ": material \"n\": Kd is not a finite number"},
        {"inf.obj", "mtllib inf.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl i\nf 1 2 3\n",
         ": material \"i\": Ni is not a finite number"},
    };
    // The libraries have to exist before the loop imports the files that name them. 1e999 exceeds
    // the range of a double, and the import must refuse it rather than pass on an infinity.
    write("huge.mtl", "newmtl n\nKd 0.5 -1e999 0.5\n");
    write("inf.mtl", "newmtl i\nNi 1e999\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImportObj(write(c.name, c.text)).error, (dir_ / c.name).string() + c.error);
    }
    EXPECT_EQ(ImportObj(dir_).error, dir_.string() + ": cannot be read: Is a directory");
    // Reading /dev/zero never reaches an end, so the kind of file has to be checked before its
    // contents are read.
    EXPECT_EQ(ImportObj("/dev/zero").error,
              "/dev/zero: cannot be read: not a regular file (a device, a fifo or a socket cannot "
              "be read as one)");
}

// A mesh named through a link (a linked asset folder) is read like the file itself.
TEST_F(ObjImportTest, ReadsThroughSymbolicLinks) {
    write("real.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // Input links are followed, whereas WriteBitmapFile refuses to write through one.
    fs::create_symlink(dir_ / "real.obj", dir_ / "link.obj");
    ObjImportResult r = ImportObj(dir_ / "link.obj");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.mesh.getNumFaces(), 1);
}

} // namespace

# Builds the Cornell box of an Orvo scene file in Blender and renders it with Cycles on the
# CPU, direct light only, to a linear OpenEXR image. Run by `run` as
#   blender -b --factory-startup --python cornell_cycles.py -- SCENE.json OUT.exr SIZE SAMPLES
# Orvo's y-up coordinates become Blender's z-up ones by a quarter turn about x. The scene's
# OrvoLight plane becomes an emitting rectangle of strength = multiplier and colour = color,
# whose radiance is then color x multiplier, as the area light's (normals ignored) is.
import json
import math
import sys

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
scene_path, out_path, size, samples = args[0], args[1], int(args[2]), int(args[3])
doc = json.load(open(scene_path))


def to_blender(p):
    return (p[0], -p[2], p[1])


bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene
materials = {}
for m in doc.get("materials", []):
    mat = bpy.data.materials.new(m["name"])
    mat.use_nodes = True
    bsdf = mat.node_tree.nodes["Principled BSDF"]
    out = mat.node_tree.nodes["Material Output"]
    diffuse = mat.node_tree.nodes.new("ShaderNodeBsdfDiffuse")
    c = m.get("diffuse", [0.5, 0.5, 0.5])
    diffuse.inputs["Color"].default_value = (c[0], c[1], c[2], 1)
    mat.node_tree.nodes.remove(bsdf)
    mat.node_tree.links.new(diffuse.outputs["BSDF"], out.inputs["Surface"])
    materials[m["name"]] = mat


def add_mesh(name, verts, faces, mat):
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata([to_blender(v) for v in verts], [], faces)
    obj = bpy.data.objects.new(name, mesh)
    scene.collection.objects.link(obj)
    if mat:
        obj.data.materials.append(mat)
    return obj


for n in doc["nodes"]:
    o = n.get("object", {})
    if o.get("type") == "mesh":
        add_mesh(n["name"], o["vertices"], o["faces"], materials.get(n.get("material")))
    elif o.get("type") == "plugin" and o.get("class") == "OrvoLight":
        p = o["params"]["params"]
        s0, s1 = p.get("size0", 10), p.get("size1", 10)
        c = p.get("color", [1, 1, 1])
        cx, cy, cz = n["position"]
        # The light lies in the y = const plane of the box, s0 along x and s1 along z.
        verts = [[cx - s0, cy, cz - s1], [cx + s0, cy, cz - s1], [cx + s0, cy, cz + s1],
                 [cx - s0, cy, cz + s1]]
        mat = bpy.data.materials.new("emitter")
        mat.use_nodes = True
        nodes = mat.node_tree.nodes
        nodes.remove(nodes["Principled BSDF"])
        em = nodes.new("ShaderNodeEmission")
        em.inputs["Color"].default_value = (c[0], c[1], c[2], 1)
        em.inputs["Strength"].default_value = p.get("multiplier", 30)
        mat.node_tree.links.new(em.outputs["Emission"], nodes["Material Output"].inputs["Surface"])
        add_mesh(n["name"], verts, [[0, 1, 2, 3]], mat)
    elif o.get("type") == "camera":
        cam = bpy.data.cameras.new("camera")
        cam.angle = math.radians(o.get("fov", 45))
        cam.clip_start, cam.clip_end = o.get("near", 1), o.get("far", 3000)
        obj = bpy.data.objects.new("camera", cam)
        obj.location = to_blender(n["position"])
        # Orvo's camera turned half about y looks along +z: in Blender along -y, up +z.
        obj.rotation_euler = (math.radians(90), 0, math.radians(180))
        scene.collection.objects.link(obj)
        scene.camera = obj

world = bpy.data.worlds.new("black")
world.use_nodes = True
world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0
scene.world = world
scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = samples
scene.cycles.use_denoising = False
scene.cycles.max_bounces = 0
scene.cycles.diffuse_bounces = 0
scene.cycles.glossy_bounces = 0
scene.cycles.transmission_bounces = 0
scene.render.resolution_x = size
scene.render.resolution_y = size
scene.render.resolution_percentage = 100
scene.render.film_transparent = False
scene.view_settings.view_transform = "Standard"
scene.render.image_settings.file_format = "OPEN_EXR"
scene.render.image_settings.color_depth = "32"
scene.render.filepath = out_path
bpy.ops.render.render(write_still=True)

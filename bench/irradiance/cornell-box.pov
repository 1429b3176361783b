// The Cornell box of examples/cornell-box.json for POV-Ray 3.7: the same geometry, camera and
// reflectances, the omni light as a point light without fall-off, the light quad emitting its
// colour, diffuse surfaces only. Radiosity settings come from the command line (Declare=...).
#version 3.7;
#ifndef (RadCount) #declare RadCount = 200; #end
#ifndef (RadError) #declare RadError = 0.5; #end
#ifndef (RadDepth) #declare RadDepth = 4; #end
global_settings {
  assumed_gamma 1.0
  max_trace_level 10
  ambient_light 0
  radiosity {
    count RadCount
    error_bound RadError
    recursion_limit RadDepth
    nearest_count 10
    low_error_factor 0.5
    gray_threshold 0
    minimum_reuse 0.015
    pretrace_start 0.08
    pretrace_end 0.01
    brightness 1
    adc_bailout 0.005
    normal off
    media off
    always_sample off
  }
}
// The box is right-handed with y up; the camera looks along +z.
camera {
  perspective
  location <278, 273, -800>
  look_at <278, 273, 0>
  right -x
  up y
  angle 39.3076
}
light_source { <278, 540, 279.5> color rgb <1, 0.78, 0.47> }

// floor
mesh {
  triangle { <552.8, 0, 0>, <0, 0, 0>, <0, 0, 559.2> }
  triangle { <552.8, 0, 0>, <0, 0, 559.2>, <549.6, 0, 559.2> }
  texture { pigment { color rgb <0.725, 0.71, 0.68> } finish { diffuse 1 ambient 0 specular 0 phong 0 } }
}

// ceiling
mesh {
  triangle { <556, 548.8, 0>, <556, 548.8, 559.2>, <0, 548.8, 559.2> }
  triangle { <556, 548.8, 0>, <0, 548.8, 559.2>, <0, 548.8, 0> }
  texture { pigment { color rgb <0.725, 0.71, 0.68> } finish { diffuse 1 ambient 0 specular 0 phong 0 } }
}

// back wall
mesh {
  triangle { <549.6, 0, 559.2>, <0, 0, 559.2>, <0, 548.8, 559.2> }
  triangle { <549.6, 0, 559.2>, <0, 548.8, 559.2>, <556, 548.8, 559.2> }
  texture { pigment { color rgb <0.725, 0.71, 0.68> } finish { diffuse 1 ambient 0 specular 0 phong 0 } }
}

// right wall
mesh {
  triangle { <0, 0, 559.2>, <0, 0, 0>, <0, 548.8, 0> }
  triangle { <0, 0, 559.2>, <0, 548.8, 0>, <0, 548.8, 559.2> }
  texture { pigment { color rgb <0.14, 0.45, 0.091> } finish { diffuse 1 ambient 0 specular 0 phong 0 } }
}

// left wall
mesh {
  triangle { <552.8, 0, 0>, <549.6, 0, 559.2>, <556, 548.8, 559.2> }
  triangle { <552.8, 0, 0>, <556, 548.8, 559.2>, <556, 548.8, 0> }
  texture { pigment { color rgb <0.63, 0.065, 0.05> } finish { diffuse 1 ambient 0 specular 0 phong 0 } }
}

// short block
mesh {
  triangle { <130, 165, 65>, <82, 165, 225>, <240, 165, 272> }
  triangle { <130, 165, 65>, <240, 165, 272>, <290, 165, 114> }
  triangle { <290, 0, 114>, <290, 165, 114>, <240, 165, 272> }
  triangle { <290, 0, 114>, <240, 165, 272>, <240, 0, 272> }
  triangle { <130, 0, 65>, <130, 165, 65>, <290, 165, 114> }
  triangle { <130, 0, 65>, <290, 165, 114>, <290, 0, 114> }
  triangle { <82, 0, 225>, <82, 165, 225>, <130, 165, 65> }
  triangle { <82, 0, 225>, <130, 165, 65>, <130, 0, 65> }
  triangle { <240, 0, 272>, <240, 165, 272>, <82, 165, 225> }
  triangle { <240, 0, 272>, <82, 165, 225>, <82, 0, 225> }
  texture { pigment { color rgb <0.725, 0.71, 0.68> } finish { diffuse 1 ambient 0 specular 0 phong 0 } }
}

// tall block
mesh {
  triangle { <423, 330, 247>, <265, 330, 296>, <314, 330, 456> }
  triangle { <423, 330, 247>, <314, 330, 456>, <472, 330, 406> }
  triangle { <423, 0, 247>, <423, 330, 247>, <472, 330, 406> }
  triangle { <423, 0, 247>, <472, 330, 406>, <472, 0, 406> }
  triangle { <472, 0, 406>, <472, 330, 406>, <314, 330, 456> }
  triangle { <472, 0, 406>, <314, 330, 456>, <314, 0, 456> }
  triangle { <314, 0, 456>, <314, 330, 456>, <265, 330, 296> }
  triangle { <314, 0, 456>, <265, 330, 296>, <265, 0, 296> }
  triangle { <265, 0, 296>, <265, 330, 296>, <423, 330, 247> }
  triangle { <265, 0, 296>, <423, 330, 247>, <423, 0, 247> }
  texture { pigment { color rgb <0.725, 0.71, 0.68> } finish { diffuse 1 ambient 0 specular 0 phong 0 } }
}

// light quad
mesh {
  triangle { <343, 548.7, 227>, <343, 548.7, 332>, <213, 548.7, 332> }
  triangle { <343, 548.7, 227>, <213, 548.7, 332>, <213, 548.7, 227> }
  texture { pigment { color rgb <1, 0.78, 0.47> } finish { emission 1 diffuse 0 ambient 0 } }
}

#pragma once
// The example sky and the four panorama layouts of the HDR environment map, for making
// environment images: for each pixel of a layout the direction the map looks up there, and
// the sky's radiance along it. A pixel (x, y) is taken at the image position (x, y), where
// the map's bilinear lookup finds it unblended.
//
// The sky: a blue gradient brightest at the horizon, a warm sun of radiance about 40 at 35
// degrees elevation and a grey-brown ground below the horizon. Z is up.

#include <optional>
#include <string>
#include <vector>

#include "host/core/Point.h"

enum class PanoramaLayout { Angular = 0, Cross = 1, Spherical = 2, MirroredBall = 3 };

// "angular", "cross", "spherical" or "ball".
std::optional<PanoramaLayout> panoramaLayoutNamed(const std::string& name);

// The unit direction at pixel (x, y) of a width × height image of the layout; none where
// the layout holds no direction (outside the cross's faces, the angular disc or the ball).
std::optional<Point3> panoramaDirection(PanoramaLayout layout, int x, int y, int width, int height);

// The example sky's RGB radiance along a unit direction.
Point3 skyRadiance(const Point3& d);

// The whole image: width × height RGB triples, row 0 first; black where no direction.
std::vector<float> renderSkyPanorama(PanoramaLayout layout, int width, int height);

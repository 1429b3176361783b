#pragma once
// The host's built-in pixel filter kernels (AreaFilter, ConeFilter, CatmullRomFilter,
// MitchellNetravaliFilter) as classes of the class directory.

class ClassDesc;

// Adds the descriptors of the four kernels to the class directory (once; later calls do
// nothing). Their order there is area, cone, Catmull-Rom, Mitchell-Netravali, so the area
// filter is the first kernel.
void RegisterBuiltinFilterKernels();
// The descriptor of one built-in kernel in that order; null for another index.
ClassDesc* BuiltinFilterKernelDesc(int i);

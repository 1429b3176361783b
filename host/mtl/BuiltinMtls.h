#pragma once
// The host's own material and map classes (standard, multi/sub-object, bitmap, checker) as
// classes of the class directory.

// Adds their descriptors to the process-wide class directory, once; later calls do
// nothing. Host thread only.
void RegisterBuiltinMtlClasses();

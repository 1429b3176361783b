#pragma once
// The receiver of a file-name enumeration (ReferenceTarget::EnumAuxFiles): every file an
// object reports is handed to RecordName once per report. The name is only valid during the
// call; a receiver that keeps it copies it.

#include "host/core/HostTypes.h"

// Flags of the auxiliary-file enumeration.
constexpr DWORD FILE_ENUM_RENDER = 0x4;            // files needed for rendering
constexpr DWORD FILE_ENUM_MISSING_ONLY = 0x100;    // only files that cannot be found
constexpr DWORD FILE_ENUM_DONT_RECURSE = 0x200;    // the object's own files, no sub-objects
constexpr DWORD FILE_ENUM_CHECK_AWORK1 = 0x400;    // skip objects carrying the A_WORK1 mark

class NameEnumCallback {
public:
    virtual ~NameEnumCallback() = default;
    virtual void RecordName(const char* name) = 0;
};

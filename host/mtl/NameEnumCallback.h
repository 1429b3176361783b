#pragma once
// The receiver of a file-name enumeration (MtlBase::EnumAuxFiles): every file an object
// reports is handed to RecordName once per report. The name is only valid during the call;
// a receiver that keeps it copies it.

class NameEnumCallback {
public:
    virtual ~NameEnumCallback() = default;
    virtual void RecordName(const char* name) = 0;
};

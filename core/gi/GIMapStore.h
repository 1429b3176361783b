#pragma once
// GIMapStore: one of the GI manager's maps (the main and second irradiance map, the caustic
// and the global photon map) as the manager's sequence hooks and the render API's map services
// see it: emptied, loaded from its file, saved to its file, and asked for its size.
//
// The photon maps are stores themselves (PhotonMap, core/gi/photon).
//
// IrradianceMapStore is the store of an irradiance map (the builder's main or second map): it
// clears, loads and saves the map's file and reports the map's samples and bytes. A load that
// found the file incomplete or with unusable records, and a save that failed (the old file
// stays), log one warning each on the store's console, or on the host's debug output while no
// render runs.
//
// The manager's hooks and services run on the thread that drives the render API, never while
// regions render.

#include <cstdint>

#include "common/ConsoleRef.h"

class IrradianceMap;

class GIMapStore {
public:
    virtual ~GIMapStore() = default;
    virtual void clear() = 0;
    // Replaces the records by the file's; a missing, unreadable or foreign file changes nothing.
    virtual void load(const char* fileName) = 0;
    virtual void save(const char* fileName) = 0;
    virtual int count() const = 0;
    virtual unsigned bytes() const = 0;
};

class IrradianceMapStore final : public GIMapStore {
public:
    explicit IrradianceMapStore(IrradianceMap& map) : map_(map) {}

    void clear() override;
    void load(const char* fileName) override;
    void save(const char* fileName) override;
    int count() const override;
    unsigned bytes() const override;

    // Where warnings go: the render's console while a sequence runs, none outside one.
    void setConsole(ConsoleRef console) { console_ = console; }
    IrradianceMap& map() { return map_; }

private:
    void warn(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    IrradianceMap& map_;
    ConsoleRef console_;
};

/*
 * Defines the renderer's settings block from one list: ORVO_PARAMS_WORDS names each word once, and
 * whatever macro is passed as X decides what is generated from it. Here it produces the fields of
 * OrvoParams; the list macro stays defined afterwards, so an including file can expand it again
 * for its own purpose. The position of a line in the list is its word number and so fixes its
 * place in the byte image. SequenceData embeds the block and passes its own writer or reader
 * through encode and decode, so both must move by exactly kByteSize bytes.
 */
#pragma once
// OrvoParams: the renderer's settings as one fixed block of 126 words, one word per setting in
// a fixed order. The renderer fills it from its parameter blocks (or with fixed values for a
// material-editor render); the core, the tree builders and the GI code read it from their
// copy of the SequenceData. A plain value type: copied by value, read by render threads
// without locks once the sequence has started.
//
// Every word has a named field (the parameter names as the renderer's blocks spell them,
// misspellings included, so that a search finds both ends) and is also reachable by its word
// number through kOrvoParamTable, which the renderer's blocks and the settings listing use.
// Booleans are ints holding 0 or 1; the three text words point at texts owned by the
// renderer's parameter blocks and travel as 0 in the byte image.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/records/ByteImage.h"

// The settings in word order: X(type, name). Types: INT, BOOL (an int holding 0 or 1),
// FLOAT, TEXT (a text pointer). The words without a parameter name carry render-parameter
// flags or derived values; their names are ours.
#define ORVO_PARAMS_WORDS(X)                                                                       \
    X(INT, imageSampler_type)                                                                      \
    X(INT, fixedRate_subdivs)                                                                      \
    X(BOOL, fixedRate_rand)                                                                        \
    X(INT, twoLevel_baseSubdivs)                                                                   \
    X(INT, twoLevel_fineSubdivs)                                                                   \
    X(FLOAT, twoLevel_threshold)                                                                   \
    X(BOOL, twoLevel_multipass)                                                                    \
    X(BOOL, twoLevel_rand)                                                                         \
    X(INT, adaptiveSubdivision_minRate)                                                            \
    X(INT, adaptiveSubdivision_maxRate)                                                            \
    X(FLOAT, adaptiveSubdivision_threshold)                                                        \
    X(BOOL, adaptiveSubdivision_multipass)                                                         \
    X(BOOL, adaptiveSubdivision_rand)                                                              \
    X(BOOL, aaOutline)                                                                             \
    X(BOOL, aaMtlID)                                                                               \
    X(BOOL, aaNormal)                                                                              \
    X(FLOAT, aaNormal_threshold)                                                                   \
    X(BOOL, aaZValue)                                                                              \
    X(FLOAT, aaZValue_threshold)                                                                   \
    X(BOOL, filtering)                                                                             \
    X(BOOL, dof_on)                                                                                \
    X(INT, dof_subdivs)                                                                            \
    X(BOOL, gi_on)                                                                                 \
    X(BOOL, gi_refractCaustics)                                                                    \
    X(BOOL, gi_reflectCaustics)                                                                    \
    X(INT, gi_firstDiffuse_type)                                                                   \
    X(INT, gi_direct_subdivs)                                                                      \
    X(FLOAT, gi_primaryMultiplier)                                                                 \
    X(INT, gi_irradmap_minRate)                                                                    \
    X(INT, gi_irradmap_maxRate)                                                                    \
    X(INT, gi_irradmap_subdivs)                                                                    \
    X(INT, gi_imap_interpSamples)                                                                  \
    X(INT, gi_irradmap_calcInterpSamples)                                                          \
    X(FLOAT, gi_irradmap_colorThreshold)                                                           \
    X(FLOAT, gi_irradmap_normalThreshold)                                                          \
    X(FLOAT, gi_irradmap_distThreshold)                                                            \
    X(BOOL, gi_irradmap_showAdaptive)                                                              \
    X(INT, gi_irradmap_interpolationType)                                                          \
    X(INT, gi_irradmap_mode)                                                                       \
    X(BOOL, gi_irradmap_dontDelete)                                                                \
    X(BOOL, gi_irradmap_randomize)                                                                 \
    X(BOOL, gi_irradmap_showCalc)                                                                  \
    X(BOOL, gi_irradmap_showDirectLight)                                                           \
    X(BOOL, gi_irradmap_useCurrentPassSamples)                                                     \
    X(BOOL, gi_irradmap_autoSave)                                                                  \
    X(TEXT, gi_irradmap_autosaveFileName)                                                          \
    X(INT, gi_irradmap_simpleLookup)                                                               \
    X(BOOL, gi_irradmap_checkSampleVisibility)                                                     \
    X(INT, gi_secondDiffuse_type)                                                                  \
    X(INT, gi_secondary_subdivs)                                                                   \
    X(INT, gi_secondary_depth)                                                                     \
    X(FLOAT, gi_secondaryMultiplier)                                                               \
    X(BOOL, caustics_on)                                                                           \
    X(FLOAT, caustics_searchDist)                                                                  \
    X(INT, caustics_maxPhoton)                                                                     \
    X(FLOAT, caustics_multiplier)                                                                  \
    X(INT, caustics_mode)                                                                          \
    X(BOOL, caustics_dontDelete)                                                                   \
    X(BOOL, casutics_autoSave)                                                                     \
    X(TEXT, caustics_autosaveFileName)                                                             \
    X(INT, unused60)                                                                               \
    X(INT, system_raycaster_maxLevels)                                                             \
    X(FLOAT, system_raycaster_minLeafSize)                                                         \
    X(FLOAT, system_raycaster_faceLevelCoeff)                                                      \
    X(INT, pb_rsx)                                                                                 \
    X(INT, pb_rsy)                                                                                 \
    X(INT, pb_rsxymeans)                                                                           \
    X(INT, pb_rsseqtype)                                                                           \
    X(INT, pb_rsreverse)                                                                           \
    X(INT, pb_preshade)                                                                            \
    X(BOOL, forceTwoSided)                                                                         \
    X(BOOL, renderHidden)                                                                          \
    X(BOOL, notUsed6)                                                                              \
    X(INT, alwaysOne)                                                                              \
    X(BOOL, useDisplacement)                                                                       \
    X(BOOL, WorkInCameraSpace)                                                                     \
    X(INT, InstancedObjects)                                                                       \
    X(BOOL, optimizedAtmospherics)                                                                 \
    X(BOOL, moblur_on)                                                                             \
    X(INT, moblur_geomSamples)                                                                     \
    X(INT, moblur_geomTimeStep)                                                                    \
    X(INT, moblur_qmc_minSamples)                                                                  \
    X(INT, moblur_qmc_maxSamples)                                                                  \
    X(FLOAT, moblur_qmc_threhsold)                                                                 \
    X(INT, moblur_type)                                                                            \
    X(INT, moblur_analytic_mtlMinamples)                                                           \
    X(INT, moblur_analytic_mtlMaxSamples)                                                          \
    X(FLOAT, moblur_analytic_mtlThreshold)                                                         \
    X(INT, moblur_lowSamples)                                                                      \
    X(FLOAT, moblur_duration)                                                                      \
    X(FLOAT, moblur_intervalCenter)                                                                \
    X(BOOL, moblur_geometryParticles)                                                              \
    X(INT, regionChannelFlags)                                                                     \
    X(INT, camera_type)                                                                            \
    X(BOOL, qmc_lockToPixels)                                                                      \
    X(FLOAT, qmc_adaptToResult)                                                                    \
    X(FLOAT, qmc_adaptive_amount)                                                                  \
    X(FLOAT, qmc_adaptive_threshold)                                                               \
    X(INT, qmc_adaptive_minSamples)                                                                \
    X(INT, colorMapping_type)                                                                      \
    X(BOOL, colorMapping_affectBackground)                                                         \
    X(INT, photonMap_bounces)                                                                      \
    X(FLOAT, photonMap_searchDist)                                                                 \
    X(INT, photonMap_maxPhotons)                                                                   \
    X(BOOL, photonMap_prefilter)                                                                   \
    X(INT, photonMap_interpSamples)                                                                \
    X(INT, photonMap_mode)                                                                         \
    X(FLOAT, photonMap_multiplier)                                                                 \
    X(BOOL, photonMap_autoDist)                                                                    \
    X(BOOL, photonMap_convexHull)                                                                  \
    X(BOOL, photonMap_dontDelete)                                                                  \
    X(BOOL, photonMap_autoSave)                                                                    \
    X(TEXT, photonMap_autosaveFileName)                                                            \
    X(FLOAT, photonMap_retraceCorners)                                                             \
    X(INT, photonMap_retraceBounces)                                                               \
    X(BOOL, storeDirectLight)                                                                      \
    X(FLOAT, photonMap_maxDensity)                                                                 \
    X(BOOL, options_displacement)                                                                  \
    X(BOOL, options_lights)                                                                        \
    X(BOOL, options_shadows)                                                                       \
    X(BOOL, options_defaultLights)                                                                 \
    X(BOOL, options_reflectionRefraction)                                                          \
    X(BOOL, options_limitDepth)                                                                    \
    X(INT, options_maxDepth)                                                                       \
    X(BOOL, options_maps)                                                                          \
    X(BOOL, options_filterMaps)

// Tells users of the table which accessor suits a word. Int and Bool share the same storage and
// both go through getInt and setInt; Bool is kept apart only to record that the value is a 0 or 1
// switch. Word 2, fixedRate_rand, is a Bool, while word 5, twoLevel_threshold, is a Float.
enum class OrvoParamType { Int, Bool, Float, Text };

// One row of the word table.
struct OrvoParamInfo {
    // Counts from 0 in list order. gi_on is word 22, so its value stands at byte 88 of the block's
    // image, and at byte 56 + 88 = 144 of a SequenceData image.
    int word;              // word number; the byte offset in the block is 4 x word
    // A view that does not own its characters, so the text behind it has to live as long as the
    // row does. The spelling is the lookup key: casutics_autoSave is word 58, and a search for the
    // corrected spelling matches no word.
    std::string_view name; // the field's name
    // Check this before an indexed access when the word number is not a constant, because the
    // accessors refuse a word of the wrong kind instead of converting its value.
    OrvoParamType type;
    // Differs from 4 x word as soon as pointers are wider than four bytes. With 8-byte pointers
    // and 4-byte ints, words 0 to 44 fill bytes 0 to 179 and the text pointer of word 45 is
    // aligned to byte 184. Word 46 then lives at byte 192 in memory but at byte 184 in the image.
    // Use this offset for the struct and the word number for the image, and never one in place of
    // the other.
    std::size_t memberOffset; // where the field lives in the in-memory struct
};

// These four macros turn the type column of the list into a C++ type. A new kind of word needs a
// macro here with the matching suffix, or the pasted name in ORVO_PARAM_MEMBER stays an unknown
// identifier and the struct does not compile.
#define ORVO_PARAM_CTYPE_INT int
// An int and not a bool, so that a switch takes up a full word like its neighbours and the int
// accessors can serve both kinds.
#define ORVO_PARAM_CTYPE_BOOL int
// A setting held as a float keeps its fraction in memory and in the image; reading the same four
// bytes as an int would give an unrelated number, which is why the word's kind is checked on
// indexed access.
#define ORVO_PARAM_CTYPE_FLOAT float
// A bare pointer in a struct without a destructor: copying the block copies the address and not
// the characters, so all copies refer to the same text and none of them frees it. The text must
// therefore outlive each copy that is still read, including those inside copies of a SequenceData.
#define ORVO_PARAM_CTYPE_TEXT const char*
// X(FLOAT, dof) would become "float dof = {};". The type argument is used only beside the ##
// operator, so it is pasted as written, even where some other header defines a macro with the same
// name. The empty braces make numbers start at 0 and text pointers at null, so a block nobody has
// filled holds zeros and not leftover memory.
#define ORVO_PARAM_MEMBER(type, name) ORVO_PARAM_CTYPE_##type name = {};

// Holds the settings as ordinary public fields, with indexed accessors for code that works from
// the word table. A new block is all zeros, which means every switch is off and every multiplier
// is 0, so it has to be filled before it describes a usable render. Nothing here guards against
// concurrent changes: writes must be finished before other threads start reading.
struct OrvoParams {
    // Written out by hand and not derived from the list, so it has to be changed together with it.
    // The list runs from word 0, imageSampler_type, to word 125, options_filterMaps. Inserting a
    // line in the middle moves every later word number and image offset, which breaks callers that
    // use fixed numbers and images written earlier.
    static constexpr int kWordCount = 126;
    // The size of the byte image and not sizeof(OrvoParams), which is larger where pointers take
    // eight bytes. SequenceData depends on it: the block starts at byte 56 and the renderer slot
    // follows at 56 + 504 = 560, so a change here also changes SequenceData::kByteSize.
    static constexpr std::size_t kByteSize = 4 * kWordCount; // 504

    // Expands to 126 member declarations in list order, so the order of the list is also the order
    // of the fields in memory and of their initialisation.
    ORVO_PARAMS_WORDS(ORVO_PARAM_MEMBER)

    // Indexed access by word number. A word number outside 0..125 throws std::out_of_range;
    // asking a word for the wrong kind of value throws std::invalid_argument. Int access serves
    // both INT and BOOL words.
    int getInt(int word) const;
    // Serves FLOAT words only. Word 27, gi_primaryMultiplier, can be read this way, while word 26,
    // gi_direct_subdivs, is an INT and has to go through getInt.
    float getFloat(int word) const;
    // Only words 45, 59 and 112, the three autosave file names, hold text. The pointer is null in
    // a block nobody has filled, so check it before use.
    const char* getText(int word) const;
    // Also sets BOOL words, for which the value should be 0 or 1, since that is what readers of a
    // switch expect to find.
    void setInt(int word, int value);
    // Word 5 takes a value such as 0.1 through this call; passing the same word to setInt is an
    // error and not a rounding conversion.
    void setFloat(int word, float value);
    // The caller keeps ownership of the text and must keep it alive while this block or a copy of
    // it may still be read.
    void setText(int word, const char* value);

    // Byte image: 126 little-endian words, text words as 0.
    void encode(ByteImageWriter& out) const;
    // Reads 504 bytes. Non-finite floats are refused: they would poison every threshold and
    // multiplier they reach. On failure the block is left as it was.
    static DecodeStatus decode(ByteImageReader& in, OrvoParams& out);
    // The length is part of the return type, so a caller can send or compare the image without
    // carrying a separate size. Inside a larger record use the writer form, which appends at the
    // writer's current position.
    std::array<std::uint8_t, kByteSize> encode() const;
    // For a buffer that begins with the block. When the block sits inside another record, as at
    // byte 56 of a SequenceData, use the reader form, which continues from where the reader stands
    // and leaves it at the word after the block.
    static DecodeStatus decode(std::span<const std::uint8_t> bytes, OrvoParams& out);
};

#undef ORVO_PARAM_MEMBER

// Row i is expected to describe word i, so the table can be indexed directly by word number. The
// array type fixes the number of rows at kWordCount: a longer initialiser does not compile, but a
// shorter one does and leaves the last rows with an empty name and word 0.
extern const std::array<OrvoParamInfo, OrvoParams::kWordCount> kOrvoParamTable;

// The row of a word by its name, or null when no word has that name.
const OrvoParamInfo* findOrvoParam(std::string_view name);

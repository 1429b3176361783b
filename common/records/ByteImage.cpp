/*
 * Builds the message for short buffers, like "FrameData image too short: 10 of 448 bytes".
 */
#include "common/records/ByteImage.h"

std::string shortImageMessage(const char* record, std::size_t have, std::size_t need) {
    return std::string(record) + " image too short: " + std::to_string(have) + " of " +
           std::to_string(need) + " bytes";
}

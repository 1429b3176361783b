#pragma once
// Base64 (RFC 4648, standard alphabet, with padding): how scene files carry the bytes that
// objects save through ISave.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

std::string EncodeBase64(const std::vector<uint8_t>& bytes);
// The bytes, or nothing when the text is not canonical base64 (wrong characters, missing
// or misplaced padding, non-zero padding bits).
std::optional<std::vector<uint8_t>> DecodeBase64(const std::string& text);

#pragma once
// Just enough PNG for avatars: an encoder for the drawn default picture and a
// structural check of uploaded files.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvexd {

std::string encode_png_rgba(int width, int height, const std::vector<uint8_t>& rgba);
// The picture served for users without an avatar: a grey head-and-shoulders
// silhouette on a light disc, 64 x 64.
const std::string& default_avatar_png();

constexpr size_t kMaxAvatarBytes = 256 * 1024;
constexpr int kMaxAvatarSide = 1024;
// Checks the signature, that IHDR comes first with sane sizes, that every
// chunk's CRC is right and that the file ends with IEND.
bool valid_avatar_png(std::string_view data, std::string* why);

}  // namespace tarvexd

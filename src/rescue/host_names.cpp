/*
 * Replaces bytes that could leave the folder or upset a terminal, then settles clashes within one
 * folder by numbering.
 */
#include "rescue/host_names.h"

namespace rescue {

namespace {

// Cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte dropped; while it continues a sequence, the cut moves back. A
  // three-byte character at 254 to 256 is dropped whole, leaving 254 bytes.
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

}  // namespace

std::string host_name(std::string_view disc_name) {
  std::string name;
  for (std::size_t i = 0; i < disc_name.size(); ++i) {
    const auto u = static_cast<unsigned char>(disc_name[i]);
    const auto next = i + 1 < disc_name.size() ? static_cast<unsigned char>(disc_name[i + 1]) : 0;
    if (u == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
      name.push_back('_');
      ++i;
      continue;
    }
    name.push_back(u < 0x20 || u == 0x7F || u == '/' ? '_' : disc_name[i]);
  }
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return cut_utf8(std::move(name), MAX_HOST_NAME_BYTES);
}

std::string unique_host_name(std::string_view disc_name, std::set<std::string>& taken) {
  const std::string name = host_name(disc_name);
  if (taken.insert(name).second) return name;
  const std::size_t dot = name.rfind('.');
  // The extension is a dot and 1 to 15 bytes; a leading dot starts none, so .profile becomes
  // .profile~2.
  const bool has_ext = dot != std::string::npos && dot > 0 && name.size() - dot >= 2 && name.size() - dot <= 16;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  for (unsigned n = 2;; ++n) {
    const std::string tail = "~" + std::to_string(n) + ext;
    // Only the stem is shortened, so number and extension survive at full length.
    std::string candidate = cut_utf8(stem, MAX_HOST_NAME_BYTES - tail.size()) + tail;
    if (taken.insert(candidate).second) return candidate;
  }
}

}  // namespace rescue

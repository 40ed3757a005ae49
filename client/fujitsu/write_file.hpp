// The request and response dump files of the Digital Annealer clients.
#pragma once

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace libkavit::client::fujitsu {

// Replaces the file's content by `text`, unchanged. Throws
// std::runtime_error "Failed to write file: <path>" when it cannot.
inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (file) file.close();
  if (!file) throw std::runtime_error("Failed to write file: " + path);
}

// A dump path that is set and not empty asks for a dump.
inline bool DumpWanted(const std::optional<std::string>& path) { return path && !path->empty(); }

}  // namespace libkavit::client::fujitsu

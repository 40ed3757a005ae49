// The request and answer dump files of the web clients: the text the user
// asked to keep, written to the path named in `write_request_data` or
// `write_response_data`.
#pragma once

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace libkavit::client {

// A dump path that is set and not empty asks for a dump; an empty path is a
// setting that names no file.
inline bool DumpWanted(const std::optional<std::string>& path) { return path && !path->empty(); }

// Replaces the file's content by `text`, byte for byte (no line ending added,
// nothing translated). Throws std::runtime_error "Failed to write file: " and
// the path when the file cannot be opened, written or closed: the close is
// checked because a full disk may show only when the buffer is flushed.
inline void WriteDumpFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (file) file.close();
  if (!file) throw std::runtime_error("Failed to write file: " + path);
}

// Writes the dump when `path` asks for one.
inline void WriteDumpFileIfWanted(const std::optional<std::string>& path, const std::string& text) {
  if (DumpWanted(path)) WriteDumpFile(*path, text);
}

}  // namespace libkavit::client

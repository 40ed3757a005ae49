#pragma once

namespace libkavit {

inline constexpr const char* kVersion = "0.7.0";

}  // namespace libkavit

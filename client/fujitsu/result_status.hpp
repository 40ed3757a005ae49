// The status of a Digital Annealer solve result, shared by every generation
// of the service's clients.
#pragma once

#include <cstdint>

#include "client/fujitsu/text_table.hpp"

namespace libkavit::client::fujitsu {

enum class ResultStatus : std::int32_t { Done = 0, Deleted = 1 };

inline constexpr TextTable<ResultStatus, 2> ResultStatusTable{{"Done", "Deleted"}};

}  // namespace libkavit::client::fujitsu

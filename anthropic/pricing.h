// Token prices of the known models and the cost of a call, in exact integer arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "anthropic/types.h"

namespace anthropic::pricing {

// Nano-dollars (1e-9 USD) per token.
struct Rates {
  std::uint64_t input;
  std::uint64_t cache_write_5m;
  std::uint64_t cache_write_1h;
  std::uint64_t cache_read;
  std::uint64_t output;
};

// The price of the usage in micro-dollars (half a micro-dollar rounds up); nothing for a model id
// not in the table (compared whole, byte for byte) or an amount beyond 64 bits.
std::optional<std::uint64_t> cost(std::string_view model, const types::Usage& usage);
// cost() in US dollars.
std::optional<double> estimate_cost(std::string_view model, const types::Usage& usage);

}  // namespace anthropic::pricing

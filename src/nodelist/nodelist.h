// The nodelist scanner: choosing the file, positioning it, and the entries.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvens {

void process_nodelist(std::string_view nl_spec, std::int16_t zone, std::int16_t region,
                      std::int16_t net);

}  // namespace talvens

// Placeholder until the nodelist scanner lands.
#include "nodelist/nodelist.h"
#include "talvens/globals.h"
namespace talvens {
void process_nodelist(std::string_view, std::int16_t, std::int16_t, std::int16_t) {}
}  // namespace talvens
namespace talvens {
char proc_nl_zone[NL_NUMBER_MAX + 1];
char proc_nl_net[NL_NUMBER_MAX + 1];
}  // namespace talvens

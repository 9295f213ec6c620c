// Placeholder until the Squish scanner lands.
#include "msgbase/msgbase.h"
namespace talvens {
void process_squish(std::string_view) {}
void process_fido(std::string_view) {}
}  // namespace talvens

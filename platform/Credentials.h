#pragma once

#include <string>
#include <string_view>

namespace gardivo {

// A text with the secrets of the addresses in it hidden: the "user:password@" of every
// "scheme://user:password@host" becomes "***@", and the value of every "...pw=", "password=" or
// "passwd=" property of a pipeline line becomes "***". Source lines carry camera passwords;
// nothing the programs show or write may repeat them.
std::string withoutCredentials(std::string_view text);

} // namespace gardivo

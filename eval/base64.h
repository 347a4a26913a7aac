// Base64 (RFC 4648, with padding), for the page's pictures as data URLs.
#pragma once

#include <string>
#include <string_view>

namespace qor4::eval {

std::string base64(std::string_view bytes);

}  // namespace qor4::eval

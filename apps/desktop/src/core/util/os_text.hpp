// The system's words for a failed call, as the program's users read them in its dialogs and
// messages: Indonesian for the failures a shop's PC meets (a disk full or read-only, a folder
// without rights or locks), the system's own words for the rest.
#pragma once

#include <string>
#include <system_error>

namespace kv {

// "izin ditolak", "sistem berkas tidak mendukung penguncian file", ...; strerror otherwise.
std::string errno_text(int err);

// errno_text and the number: "izin ditolak (os error 13)".
std::string os_error_text(int err);

// A file-system error code: errno_text of its value when it is a system error, else its message.
std::string error_code_text(const std::error_code& ec);

}  // namespace kv

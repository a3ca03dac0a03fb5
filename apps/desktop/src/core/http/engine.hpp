// The HTTP engine under the router: a few I/O threads accept, read and write every connection
// asynchronously; handlers, which block on the database, run on a fixed worker pool. The only
// user of the HTTP library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/http/app.hpp"
#include "core/http/router.hpp"
#include "core/util/result.hpp"

namespace kv::http {

// Bodies of upload routes are written to "<data folder>/.upload-XXXXXX" as they arrive.
inline constexpr std::string_view kUploadPrefix = ".upload-";
// An upload whose scratch file found no room on the disk (507), or that the disk failed to
// write (500, the system's words follow).
inline constexpr std::string_view kUploadNoSpaceText =
    "Ruang disk PC server tidak cukup untuk menyimpan unggahan ini. Kosongkan ruang disk, lalu "
    "unggah lagi.";
inline constexpr std::string_view kUploadWriteFailedText =
    "Gagal menyimpan unggahan ke disk PC server: ";

// Removes the upload files a process that ended mid-request left in `dir`.
void remove_upload_leftovers(const std::filesystem::path& dir);

// Binds the first address of host:port that takes a listener (port 0: a free one), runs
// `on_bound` with the bound port before any engine thread starts, then serves `router` for
// the rest of the process. The error: "could not resolve to any address", or the last bind
// failure's text.
Result<std::uint16_t> run_engine(Router router, App app, const std::string& host,
                                 std::uint16_t port,
                                 const std::function<void(std::uint16_t)>& on_bound);

}  // namespace kv::http

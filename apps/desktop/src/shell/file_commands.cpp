/*
 * Does the file side of the page's commands: exports and backups go through a save dialog to disk,
 * picked files come back as paths, file contents as base64, and transfers move a file to or from a
 * URL. Both transfers share run_transfer, which lets the desktop run the work and then reports its
 * answer and whether the user cancelled. Paths go to the file calls unchanged and are turned into
 * valid UTF-8 only for text that is shown or returned.
 */
#include "shell/file_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "core/util/base64.hpp"
#include "core/util/os_text.hpp"
#include "shell/base64.hpp"
#include "shell/text.hpp"

namespace kv::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Creates or truncates the file and writes every byte.
Status write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return internal_error(os_error_text(errno));
  // Empty input skips the loop and leaves an empty file.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return internal_error(os_error_text(err));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A close error can be the first report of a failed write, so success waits for it.
  if (::close(fd) != 0) return internal_error(os_error_text(errno));
  return Ok{};
}

Result<std::string> save_with_dialog(Desktop& desktop, const std::string& filename,
                                     const std::optional<FileFilter>& filter,
                                     std::string_view bytes) {
  auto path = desktop.choose_save_path(filename, filter);
  // Cancelling is an error with a fixed text, and nothing has been opened or written by then.
  if (!path) return bad_request(kSaveCancelledText);
  KV_TRY(write_file(*path, bytes));
  return to_valid_utf8(*path);
}

}  // namespace

std::optional<FileFilter> report_filter(const std::string& filename) {
  if (ends_with(filename, ".csv")) return FileFilter{"CSV", {"csv"}};
  if (ends_with(filename, ".html")) return FileFilter{"HTML", {"html"}};
  if (ends_with(filename, ".pdf")) return FileFilter{"PDF", {"pdf"}};
  return std::nullopt;
}

Result<std::string> save_report_file(Desktop& desktop, const std::string& filename,
                                     const std::string& content) {
  return save_with_dialog(desktop, filename, report_filter(filename), content);
}

Result<std::string> save_binary_file(Desktop& desktop, BinaryKind kind, const std::string& filename,
                                     const std::string& base64_data) {
  const char* prefix = nullptr;
  FileFilter filter;
  // prefix is null until a case sets it, so a new BinaryKind needs its own case here before an
  // error text can be built from it.
  switch (kind) {
    case BinaryKind::Pdf:
      prefix = "Data PDF tidak valid: ";
      filter = {"PDF", {"pdf"}};
      break;
    case BinaryKind::Excel:
      prefix = "Data Excel tidak valid: ";
      filter = {"Excel", {"xlsx"}};
      break;
    case BinaryKind::Zip:
      prefix = "Data ZIP tidak valid: ";
      filter = {"ZIP", {"zip"}};
      break;
  }
  // Surrounding white space is cut first because the strict decoder would reject it.
  auto bytes = base64_decode(trim_unicode(base64_data));
  if (!bytes) return bad_request(prefix + bytes.error().message);
  return save_with_dialog(desktop, filename, filter, *bytes);
}

std::optional<std::string> pick_file(Desktop& desktop, PickKind kind) {
  FileFilter filter = kind == PickKind::Excel ? FileFilter{"Excel", {"xlsx", "xls"}}
                                              : FileFilter{"ZIP Backup", {"zip"}};
  auto path = desktop.choose_open_path(filter);
  if (!path) return std::nullopt;
  return to_valid_utf8(*path);
}

Result<std::string> read_file_base64(const std::string& path) {
  auto fail = [](int err) { return bad_request("Gagal membaca file: " + os_error_text(err)); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string bytes;
  char buf[65536];
  // Reads until end of file instead of relying on a size taken beforehand; an interrupted read is
  // tried again, and any other error drops what was gathered.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return kv::base64_encode(bytes);
}

namespace {

std::string file_name_of(const std::string& path) {
  // "/tmp/x.zip" gives "x.zip"; a path that ends in a slash has an empty file name, so the whole
  // path stands in.
  std::string name = std::filesystem::path(path).filename().string();
  return to_valid_utf8(name.empty() ? path : name);
}

struct TransferEnd {
  // Stands as the result if the desktop returns without having run the work.
  Result<HttpAnswer> answer = internal_error("Pengiriman tidak berjalan");
  bool cancelled = false;  // the user pressed "Batal" (or closed the dialog) at some moment
};

// The work of a transfer run by the window: its answer, or the failure it ended with.
template <class Work>
TransferEnd run_transfer(Desktop& desktop, const std::string& title, Work work) {
  TransferProgress progress;
  TransferEnd end;
  // The lambda holds references to these locals, so Desktop::run_transfer must come back only
  // after the work has ended; an implementation that returned sooner would leave the work writing
  // to dead objects.
  desktop.run_transfer(title, progress, [&] { end.answer = work(progress); });
  // Read after the run, so it also catches a cancel that came too late to stop the work.
  end.cancelled = progress.cancelled();
  return end;
}

// The page's answer to the user's cancel: it words it, and takes back what the server may have
// kept of it.
json::Value cancelled_answer() {
  json::Value out = json::Value::object();
  out["cancelled"] = true;
  out["status"] = 0;
  return out;
}

}  // namespace

Result<json::Value> save_url_to_file(Desktop& desktop, const std::string& url,
                                     const HeaderPairs& headers, const std::string& filename) {
  std::optional<FileFilter> filter;
  if (ends_with(filename, ".zip")) filter = FileFilter{"ZIP", {"zip"}};
  auto path = desktop.choose_save_path(filename, filter);
  if (!path) return bad_request(kSaveCancelledText);
  auto end = run_transfer(desktop, "Menyimpan " + file_name_of(*path), [&](auto& progress) {
    return download_to_file(url, headers, *path, progress);
  });
  auto& answer = end.answer;
  // A file kept whole is the answer, even if the cancel came as the dialog closed.
  if (!answer && end.cancelled) return cancelled_answer();
  if (!answer) return std::move(answer).error();
  json::Value out = json::Value::object();
  out["status"] = answer->status;
  // A 2xx status means the body went to the file, so its path and size are answered. Another
  // status, say 404, is still a result and not an error, with the server's text in body.
  if (answer->status >= 200 && answer->status <= 299) {
    out["path"] = to_valid_utf8(*path);
    out["size_bytes"] = static_cast<std::int64_t>(answer->size);
  } else {
    out["body"] = to_valid_utf8(answer->body);
  }
  return out;
}

// Opens no dialog, since the caller supplies the path, and reports 2xx and other statuses in the
// same form, leaving the page to tell them apart.
Result<json::Value> post_file_to_url(Desktop& desktop, const std::string& url,
                                     const HeaderPairs& headers, const std::string& path) {
  auto end = run_transfer(desktop, "Mengirim " + file_name_of(path), [&](auto& progress) {
    return upload_file(url, headers, path, progress);
  });
  auto& answer = end.answer;
  // Whatever the server answered: a cancel at any moment is the user's word.
  if (end.cancelled) return cancelled_answer();
  if (!answer) return std::move(answer).error();
  json::Value out = json::Value::object();
  out["status"] = answer->status;
  out["body"] = to_valid_utf8(answer->body);
  return out;
}

}  // namespace kv::shell

/*
 * Maps errno values to phrases through one switch. The other two functions build on it: one
 * appends the number, the other first decides from the category whether the value of an error_code
 * is an errno at all.
 */
#include "core/util/os_text.hpp"

#include <cerrno>
#include <cstring>

namespace kv {

std::string errno_text(int err) {
  switch (err) {
    case EPERM:
      return "operasi tidak diizinkan";
    case ENOENT:
      return "file atau folder tidak ada";
    case EIO:
      return "kesalahan baca/tulis disk";
    case EACCES:
      return "izin ditolak";
    case EEXIST:
      return "file sudah ada";
    case ENOTDIR:
      return "bukan folder";
    case EISDIR:
      return "itu sebuah folder, bukan file";
    case EMFILE:
      return "terlalu banyak file terbuka di program ini";
    case ENFILE:
      return "terlalu banyak file terbuka di sistem";
    case ENOSPC:
      return "ruang disk tidak cukup";
    case EROFS:
      return "sistem berkas hanya bisa dibaca";
    case EBUSY:
      return "file atau perangkat sedang dipakai";
    case ENAMETOOLONG:
      return "nama file terlalu panjang";
    case ENOLCK:
      return "sistem berkas tidak mendukung penguncian file";
    case ENOSYS:
      return "fungsi tidak didukung sistem";
    // On Linux ENOTSUP has this same value, so it is covered here and a case of its own would not
    // compile.
    case EOPNOTSUPP:
      return "operasi tidak didukung sistem berkas";
    case EDQUOT:
      return "kuota disk habis";
    case ELOOP:
      return "terlalu banyak tautan simbolik";
    case EXDEV:
      return "tidak bisa dipindah ke disk lain";
    case ENOMEM:
      return "memori tidak cukup";
    case ESTALE:
      return "file di folder jaringan tidak berlaku lagi";
    default:
      // The returned std::string copies the text at once, before a later strerror call can
      // overwrite it.
      return std::strerror(err);
  }
}

std::string os_error_text(int err) {
  return errno_text(err) + " (os error " + std::to_string(err) + ")";
}

std::string error_code_text(const std::error_code& ec) {
  // Both categories carry errno values on POSIX systems. Another category numbers its errors in
  // its own way, so its 2 must not be read as ENOENT.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return errno_text(ec.value());
  }
  return ec.message();
}

}  // namespace kv

// The database restore that the user asked for before the last restart.
#pragma once

#include <filesystem>

#include "core/util/result.hpp"

namespace kv::startup {

// Applies restore_pending.zip from the data folder before the pool opens, so that the shop is
// never left worse than it was.
//
// Nothing live changes until the archive has passed the same check as the upload, its entries
// have been unpacked within the free space into "_restore_tmp" and its database found to be a
// shop of this program. A failure up to there removes the work folder and moves the pending
// file aside as restore_failed-<date>.zip, so it is not tried again at every start. Then
// kelvarind.db.bak receives the live database, the old pictures are kept aside, and the new
// database and pictures go in by renames. The start-up then opens the restored shop: `confirm`
// when it opened, migrated and seeded, `undo` when it did not, which puts the old shop back.
class PendingRestore {
 public:
  // Nothing to do when there is no pending file. Leftover scratch files of earlier backups,
  // checks and uploads are removed here too.
  Status apply();
  // The archive's shop is in place and waits for `confirm` or `undo`.
  bool applied() const { return applied_; }
  // The restored shop opened: the pending file, the old pictures and the work folder go.
  Status confirm();
  // The restored shop did not open: the old database and pictures are put back and the pending
  // file is moved aside. The pool must be closed.
  Status undo();

 private:
  Status apply_archive(const std::filesystem::path& pending);
  Status put_back();

  bool applied_ = false;
  bool had_database_ = false;  // kelvarind.db.bak holds the database from before
  bool images_swapped_ = false;
  bool had_images_ = false;  // the old picture folder waits as images.restore-old
  std::filesystem::path pending_;
  std::filesystem::path data_dir_;
  std::filesystem::path db_path_;
  std::filesystem::path images_;
};

}  // namespace kv::startup

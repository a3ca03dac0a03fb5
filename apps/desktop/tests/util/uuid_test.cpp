// Ids: random version-4 UUIDs in their text form, never handed out twice, not even by a forked
// child and its parent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core/util/uuid.hpp"

namespace {

// 8-4-4-4-12 lower-case hex digits, version 4, the RFC 4122 variant.
bool version_four_text(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(Uuid, RandomVersionFourIdsNeverRepeatAcrossAFork) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = kv::new_uuid();
    ASSERT_TRUE(version_four_text(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << id;
  }
  // The child's next ids and the parent's next ids share nothing.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    std::string ids;
    for (int i = 0; i < 4; ++i) ids += kv::new_uuid();
    (void)!write(out[1], ids.data(), ids.size());
    _exit(0);
  }
  close(out[1]);
  std::string from_child(4 * 36, '\0');
  std::size_t got = 0;
  while (got < from_child.size()) {
    ssize_t n = read(out[0], from_child.data() + got, from_child.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(out[0]);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(got, from_child.size());
  for (int i = 0; i < 4; ++i) seen.insert(kv::new_uuid());
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(seen.insert(from_child.substr(static_cast<std::size_t>(i) * 36, 36)).second) << i;
  }
}

}  // namespace

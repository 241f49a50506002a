/*
 * Decides whether two paths name one file: by device and inode when either path exists, and, when
 * neither exists, by an equal last name inside folders that themselves share device and inode.
 */
#include "engine/FileIdentity.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

namespace {

struct TFileId {
  dev_t device;
  ino_t inode;
  bool operator==(const TFileId&) const = default;
};

std::optional<TFileId> IdOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return TFileId{st.st_dev, st.st_ino};
}

// The folder and the name of a path: "a/b/c" -> {"a/b", "c"}, "c" -> {".", "c"}.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return {".", path};
  // A path such as "/c" cuts at 0, so its folder is "/" rather than empty.
  return {cut == 0 ? std::string("/") : path.substr(0, cut), path.substr(cut + 1)};
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  const auto idA = IdOf(a);
  const auto idB = IdOf(b);
  // When only one path exists the two optionals differ, so the result is false.
  if (idA || idB) return idA == idB;
  const auto [folderA, nameA] = SplitPath(a);
  const auto [folderB, nameB] = SplitPath(b);
  if (nameA.empty() || nameA != nameB) return false;
  const auto folderIdA = IdOf(folderA);
  // Two missing folders compare equal as empty optionals, so the folder must exist.
  return folderIdA && folderIdA == IdOf(folderB);
}

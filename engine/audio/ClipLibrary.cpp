/*
 * Finds the clip library and reads the clip bank it carries, in place. InstalledClipLibrary walks
 * the dynamic loader's search folders, as ClipLibraryFolders reports them, and loads the first
 * file of the library's name, once for the run. LoadClipLibrary checks the ELF file with plain
 * reads before the loader maps it, then opens it, takes the bank between two symbols, checks that
 * it lies in one load segment's file bytes and parses its index. Each failure leaves no clips and
 * a text asking for a reinstall.
 */
#include "engine/audio/ClipLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef PARPBOX_CLIP_LIBRARY
#error "PARPBOX_CLIP_LIBRARY, the clip library's file name, is set by engine/CMakeLists.txt"
#endif

namespace {

// The bank's first byte and the byte after its last (resources/CMakeLists.txt).
constexpr const char* kBankSymbol = "parpbox_clip_bank";
constexpr const char* kBankEndSymbol = "parpbox_clip_bank_end";

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kElfClass = ELFCLASS64;
#else
constexpr unsigned char kElfClass = ELFCLASS32;
#endif

// Closes the descriptor on every return from LoadClipLibrary; a failed open's negative value is
// never closed, and the class cannot be copied, so nothing closes it twice.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The segments the dynamic loader would map from the file, each checked to lie
// within the file (a segment past the end would be mapped all the same, and the
// first read of it end the program with a bus error); or why the file is none.
std::string LoadSegments(int fd, std::vector<ElfW(Phdr)>& loads) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a file";
  const uint64_t size = uint64_t(st.st_size);
  ElfW(Ehdr) header{};
  if (pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return "it is no shared library";
  // At most 64 program headers keeps the read below small, and e_phentsize must match the struct
  // so the table can be read straight into it.
  if (header.e_ident[EI_CLASS] != kElfClass || header.e_type != ET_DYN ||
      header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phnum > 64)
    return "it is no shared library of this machine";
  std::vector<ElfW(Phdr)> headers(header.e_phnum);
  const size_t bytes = sizeof(ElfW(Phdr)) * headers.size();
  if (pread(fd, headers.data(), bytes, off_t(header.e_phoff)) != ssize_t(bytes))
    return "it is cut short at " + std::to_string(size) + " bytes";
  for (const ElfW(Phdr) & segment : headers) {
    if (segment.p_type != PT_LOAD) continue;
    // Only the bytes the file supplies are checked: a segment at offset 0x1000 with 0x2000 bytes
    // ends at 0x3000, so a file of 0x2800 bytes is refused.
    const uint64_t end = uint64_t(segment.p_offset) + segment.p_filesz;
    if (end > size)
      return "it is cut short at " + std::to_string(size) + " bytes; its contents need " +
             std::to_string(end);
    loads.push_back(segment);
  }
  if (loads.empty()) return "it is no shared library";
  return {};
}

std::string Reinstall(const std::string& path, const std::string& why) {
  return "The clips cannot be read from " + path + ": " + why + ". Reinstall PARPBOX.";
}

}  // namespace

const clip_bank_file::TEntry* TClipLibrary::Find(std::string_view clipPath) const {
  for (const clip_bank_file::TEntry& clip : clips)
    if (clip.path == clipPath) return &clip;
  return nullptr;
}

const char* ClipLibraryFileName() {
  return PARPBOX_CLIP_LIBRARY;
}

// Asks the loader twice, first for the size and count of the search list, then for the list
// itself. The folders come in the loader's search order; any failure leaves the list empty.
std::vector<std::string> ClipLibraryFolders() {
  std::vector<std::string> folders;
  void* self = dlopen(nullptr, RTLD_LAZY);
  if (self == nullptr) return folders;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    // The buffer is counted in whole Dl_serinfo structs, rounded up and aligned for one; 100 bytes
    // with a 32-byte struct would take 4 of them.
    std::vector<Dl_serinfo> room((size.dls_size + sizeof(Dl_serinfo) - 1) / sizeof(Dl_serinfo));
    Dl_serinfo* list = room.data();
    list->dls_size = size.dls_size;  // how much room the list has
    list->dls_cnt = size.dls_cnt;
    if (dlinfo(self, RTLD_DI_SERINFO, list) == 0) {
      for (unsigned i = 0; i < list->dls_cnt; ++i)
        folders.emplace_back(list->dls_serpath[i].dls_name);
    }
  }
  dlclose(self);
  return folders;
}

TClipLibrary LoadClipLibrary(const std::string& path) {
  TClipLibrary library;
  library.path = path;
  const TFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    library.error = Reinstall(path, std::strerror(errno));
    return library;
  }
  std::vector<ElfW(Phdr)> loads;
  if (std::string why = LoadSegments(fd.get(), loads); !why.empty()) {
    library.error = Reinstall(path, why);
    return library;
  }
  // Never closed once its clips are read: they are read in place.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    library.error = Reinstall(
        path, std::string("the loader refuses it (") + (why ? why : "no reason given") + ")");
    return library;
  }
  const auto* begin = static_cast<const uint8_t*>(dlsym(handle, kBankSymbol));
  const auto* end = static_cast<const uint8_t*>(dlsym(handle, kBankEndSymbol));
  link_map* map = nullptr;
  std::string why;
  // Both symbols must exist and end may not come before begin, since the bank's size is end minus
  // begin.
  if (begin == nullptr || end == nullptr || end < begin) {
    why = "it holds no clip bank";
  } else if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    why = "the loader does not say where it lies";
  } else {
    // The bank lies within the file's part of one segment, which was checked above.
    bool inside = false;
    for (const ElfW(Phdr) & segment : loads) {
      // l_addr is where the loader placed the file: with l_addr 0x7f0000000000, p_vaddr 0x4000 and
      // p_filesz 0x10000 the bank must lie within 0x7f0000004000 to 0x7f0000014000, end being one
      // past the last byte.
      const uintptr_t first = map->l_addr + segment.p_vaddr;
      if (uintptr_t(begin) >= first && uintptr_t(end) <= first + segment.p_filesz) inside = true;
    }
    if (!inside) why = "its clip bank lies outside the file";
  }
  if (why.empty()) {
    clip_bank_file::TParse parse = clip_bank_file::Parse(begin, size_t(end - begin));
    if (parse.ok) {
      library.clips = std::move(parse.entries);
      return library;
    }
    why = parse.error + " (byte " + std::to_string(parse.offset) + " of the clip bank)";
  }
  // Reached on every failure after the open, so the handle stays open only when clips were read.
  dlclose(handle);
  library.error = Reinstall(path, why);
  return library;
}

const TClipLibrary& InstalledClipLibrary() {
  // A function-local static: built once, by whichever thread calls first, and kept for the run, an
  // error included; it is never tried again.
  static const TClipLibrary library = [] {
    // The first one there, as the dynamic loader would take it.
    for (const std::string& folder : ClipLibraryFolders()) {
      const std::string path = folder + "/" + ClipLibraryFileName();
      struct stat st {};
      // Only existence is tested: the first file of that name is loaded even if it then fails, and
      // later folders are not tried.
      if (stat(path.c_str(), &st) == 0) return LoadClipLibrary(path);
    }
    std::error_code ignored;
    const std::string program =
        std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path().string();
    TClipLibrary none;
    none.error = "The clips are missing: " + std::string(ClipLibraryFileName()) +
                 " is neither in the program's folder " + program +
                 " nor in any other folder of its library path. Reinstall PARPBOX.";
    return none;
  }();
  return library;
}

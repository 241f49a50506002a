#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/audio/ClipBankFile.h"

// The clip library: a shared library that holds nothing but the clip bank
// (engine/audio/ClipBankFile.h) as read-only data, installed beside the programs
// (PREFIX/lib/parpbox/libparpbox-clips.so) so that PARPBOX and parpbox-tool carry one
// copy of the clips between them, and every process of theirs shares its pages.
//
// It is found where the dynamic loader looks for the program's own libraries: through
// the program's run path, which is its own folder ($ORIGIN) once installed and the build
// folder while it runs from a build (or from a copy of a built program). It is loaded
// by the program itself after it has checked the file, so that a missing or damaged
// library is said in words instead of stopping the program in the loader, or with a
// bus error where a file cut short would be read.
struct TClipLibrary {
  std::string path;   // the file the clips come from; empty when none was found
  std::string error;  // why there are no clips; empty when there are
  std::vector<clip_bank_file::TEntry> clips;

  // The clip at a path in the bank (":/clips/F01.wav"), or nullptr.
  const clip_bank_file::TEntry* Find(std::string_view clipPath) const;
};

// The file name of the clip library.
const char* ClipLibraryFileName();

// The folders searched for the clip library, in the dynamic loader's own order for a
// library of this program: LD_LIBRARY_PATH, the program's run path, the system's folders.
std::vector<std::string> ClipLibraryFolders();

// The clip library of this file: checked, loaded (it stays loaded for the life of the
// process: the clips are read in place) and its clip bank read. Any thread.
TClipLibrary LoadClipLibrary(const std::string& path);

// The clip library of this process, found in ClipLibraryFolders() and loaded on the
// first call. Any thread.
const TClipLibrary& InstalledClipLibrary();

#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

// A table of a sound library's functions, found by name in the library once it is
// loaded: each field of the table set from dlsym, and what is missing said once.
// problem: empty while everything was found; else why the table cannot be used (the
// first text set stays).
struct TLibraryTable {
  void* lib = nullptr;
  std::string problem;

  // Loads library (flags as dlopen's); an error names the library as what.
  void Load(const char* library, int flags, const char* what) {
    lib = dlopen(library, flags);
    if (lib == nullptr && problem.empty()) {
      const char* text = dlerror();
      problem = std::string("the ") + what + " library could not be loaded (" +
                (text ? text : library) + ")";
    }
  }
  template <typename F>
  void Find(F& function, const char* name, const char* library) {
    if (lib == nullptr) return;
    function = reinterpret_cast<std::remove_reference_t<F>>(dlsym(lib, name));
    if (function == nullptr && problem.empty()) problem = std::string(library) + " lacks " + name;
  }
};

// A table of the functions of Api, with what was missing.
template <typename Api>
struct TLoadedTable : TLibraryTable {
  Api api;
  // The functions, or null with why the table cannot be used.
  const Api* Get(std::string* why) const {
    if (problem.empty()) return &api;
    if (why != nullptr) *why = problem;
    return nullptr;
  }
};
